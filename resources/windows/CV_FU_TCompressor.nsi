; The installer of the Windows program. scripts/package-windows.sh runs makensis with:
;   VERSION, VERSION_QUAD  the program's version (1.0.0 and 1.0.0.0)
;   DIST                   what is installed: CV_FU_TCompressor.exe, CV_FU_TCompressor-cli.exe,
;                          hidapi.dll, licences/
;   FILES_NSH              the INSTALL_LICENCES and UNINSTALL_LICENCES macros: the files
;                          under licences/, written and deleted one by one; FOR_EACH_FILE:
;                          every file of DIST, by its path under the install folder
;   RESOURCES              the repository's resources/ (the icon)
;   LICENSE_FILE           the program's licence (GPL-3.0), shown before installing
;   OUTFILE                the installer to write
;   SIGN_SCRIPT            (signed builds) scripts/sign-windows.sh, run on the uninstaller
;                          and on the installer as makensis writes them
;
; Installs for all users, by default under Program Files, with a Start-menu entry and one
; entry in "Apps" / "Add or remove programs". A second run installs over the first, in the
; same folder. /S installs or uninstalls silently; a silent run that cannot do its work ends
; with exit status 2 and says why on its standard error.
;
; Nothing is written over, or later deleted, that an install of the program did not put
; there: a first install refuses a folder that already holds a file of the same name as one
; of its own (another program's hidapi.dll, say). Each install records the files it wrote;
; an upgrade removes those of the replaced install that it no longer ships.

Unicode true
; A warning is an error: a message missing in one of the languages among them.
!pragma warning error all
; 64-bit stubs: the program is 64-bit only, and so is everything it installs.
Target amd64-unicode
SetCompressor /SOLID lzma
; A file that cannot be written stops the install (in a silent one at once) instead of being
; skipped, so that an install never ends with old files and success.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${FILES_NSH}"

!define PRODUCT "CV_FU_TCompressor"
!define PUBLISHER "Corvella"
!define EXE "${PRODUCT}.exe"
!define CLI_EXE "${PRODUCT}-cli.exe"
!define HOMEPAGE "https://corvella.example/cv-fu-tcompressor/"
; Where the install is recorded: the folder (read by the next installer), and the entry in
; "Apps". There is one entry, under the product's name, whichever folder holds the program.
!define PRODUCT_KEY "Software\${PUBLISHER}\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The files the install wrote, one value each, by their path under its folder.
!define FILES_KEY "${PRODUCT_KEY}\Files"

!ifdef SIGN_SCRIPT
    !uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
    !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0"

!define MUI_ICON "${RESOURCES}/icon.ico"
!define MUI_UNICON "${RESOURCES}/icon.ico"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION startAsUser

!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
; An upgrade goes into the folder of the earlier install: no folder to choose.
!define MUI_PAGE_CUSTOMFUNCTION_PRE skipFolderOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE refuseForeignFiles
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the one for a user whose language is none of these; NSIS picks the user's own
; interface language where it is one of them, the uninstaller as well.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Japanese"

Var earlier   ; the folder of an earlier install, or ""
Var earlierRecorded   ; "1" when that install recorded the files it wrote
Var foreign   ; a file in $INSTDIR that this install would write over and did not put there

!include "${__FILEDIR__}\installer-texts.nsh"

; ---- shared by the installer and the uninstaller -------------------------------------------

!macro DEFINE_SHARED un who
    ; The message on the stack, written to standard error (where a silent run's caller reads
    ; it; a console or a redirected stream) and to the details list.
    Function ${un}report
        Exch $0
        Push $1
        DetailPrint "$0"
        System::Call 'kernel32::GetStdHandle(i -12) p .r1'
        ${If} $1 != 0
        ${AndIf} $1 != -1
            FileWrite $1 "${PRODUCT} ${who}: $0$\r$\n"
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd

    ; A path on the stack, replaced by its full form (no "..", no trailing "\"), so that two
    ; spellings of one folder compare equal (StrCmp ignores case, as Windows does).
    Function ${un}fullPath
        Exch $0
        Push $1
        Push $2
        System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
        ${If} $2 > 0
            StrCpy $0 $1
        ${EndIf}
        StrCpy $1 $0 1 -1
        StrLen $2 $0
        ${If} $1 == "\"
        ${AndIf} $2 > 3
            StrCpy $0 $0 -1
        ${EndIf}
        Pop $2
        Pop $1
        Exch $0
    FunctionEnd

    ; A path on the stack, replaced by itself if the file is there and cannot be opened for
    ; writing, else by "". Writing is what replacing needs, and what Windows refuses for a
    ; program or DLL that is loaded; a file that is not there is not created.
    Function ${un}inUse
        Exch $0
        Push $1
        ${If} ${FileExists} "$0"
            ClearErrors
            FileOpen $1 "$0" a
            ${IfNot} ${Errors}
                FileClose $1
                StrCpy $0 ""
            ${EndIf}
        ${Else}
            StrCpy $0 ""
        ${EndIf}
        Pop $1
        Exch $0
    FunctionEnd

    ; The folder on the stack: while its window or console program runs, neither that
    ; program nor hidapi.dll can be replaced or deleted. Found before anything is written:
    ; the user is asked to close the program (Retry); a silent run stops with a message.
    Function ${un}ensureNotRunning
        Exch $0
        Push $1
        retry:
        Push "$0\${EXE}"
        Call ${un}inUse
        Pop $1
        ${If} $1 == ""
            Push "$0\${CLI_EXE}"
            Call ${un}inUse
            Pop $1
        ${EndIf}
        ${If} $1 == ""
            Push "$0\hidapi.dll"
            Call ${un}inUse
            Pop $1
        ${EndIf}
        ${If} $1 != ""
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(runningAsk)" /SD IDCANCEL IDRETRY retry
            Push "$(runningReport)"
            Call ${un}report
            SetErrorLevel 2
            Abort
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd
!macroend
!insertmacro DEFINE_SHARED "" "setup"
!insertmacro DEFINE_SHARED "un." "uninstall"

; ---- the installer --------------------------------------------------------------------------

; $earlier: the folder of an earlier install that is still there (the key this installer
; writes, or the entry in "Apps" of an installer that wrote no key).
Function findEarlierInstall
    ReadRegStr $earlier HKLM "${PRODUCT_KEY}" "InstallDir"
    ${If} $earlier == ""
        ReadRegStr $earlier HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${EndIf}
    ${If} $earlier != ""
        ${IfNot} ${FileExists} "$earlier\${EXE}"
        ${AndIfNot} ${FileExists} "$earlier\Uninstall.exe"
            StrCpy $earlier ""
        ${EndIf}
    ${EndIf}
    ${If} $earlier != ""
        Push $earlier
        Call fullPath
        Pop $earlier
    ${EndIf}
FunctionEnd

Function .onInit
    ; The 64-bit view of the registry and of Program Files, and shortcuts for every user.
    SetRegView 64
    SetShellVarContext all
    Call findEarlierInstall
    ${If} $earlier == ""
        Return
    ${EndIf}
    EnumRegValue $0 HKLM "${FILES_KEY}" 0
    ${If} $0 != ""
        StrCpy $earlierRecorded 1
    ${EndIf}
    ; An upgrade: into the earlier folder, unless another one was asked for with /D, which
    ; would leave two copies behind one entry.
    Push $INSTDIR
    Call fullPath
    Pop $0
    Push "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
    Call fullPath
    Pop $1
    ${If} $0 == $1
    ${OrIf} $0 == $earlier
        StrCpy $INSTDIR $earlier
        Return
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "$(installedElsewhereAsk)" /SD IDOK
    Push "$(installedElsewhereReport)"
    Call report
    SetErrorLevel 2
    Quit
FunctionEnd

; Stack: a path under the install folder; replaced by "1" if the earlier install recorded
; it as its own, else by "".
Function recordedByEarlier
    Exch $0
    Push $1
    Push $2
    Push $3
    StrCpy $1 0
    StrCpy $3 ""
    ${Do}
        EnumRegValue $2 HKLM "${FILES_KEY}" $1
        ${If} $2 == ""
            ${Break}
        ${EndIf}
        ReadRegStr $2 HKLM "${FILES_KEY}" $2
        ${If} $2 == $0
            StrCpy $3 1
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; A file this install writes that is already in $INSTDIR is another program's (or the
; user's) unless an earlier install recorded it. An earlier install that recorded nothing
; (a version before the record) is taken to own what it has in its folder.
!macro FIND_FOREIGN FILE
    ${If} $foreign == ""
    ${AndIf} ${FileExists} "$INSTDIR\${FILE}"
        ${If} $earlier == ""
            StrCpy $foreign "${FILE}"
        ${ElseIf} $earlierRecorded == 1
            Push "${FILE}"
            Call recordedByEarlier
            Pop $0
            ${If} $0 != 1
                StrCpy $foreign "${FILE}"
            ${EndIf}
        ${EndIf}
    ${EndIf}
!macroend

Function findForeign
    Push $0
    StrCpy $foreign ""
    !insertmacro FOR_EACH_FILE FIND_FOREIGN
    !insertmacro FIND_FOREIGN "Uninstall.exe"
    Pop $0
FunctionEnd

; Leaving the folder page: a folder holding files of another program is refused there.
Function refuseForeignFiles
    Call findForeign
    ${If} $foreign != ""
        MessageBox MB_OK|MB_ICONSTOP "$(foreignFileAsk)" /SD IDOK
        Abort
    ${EndIf}
FunctionEnd

!macro MARK_IF_SHIPPED FILE
    ${If} $2 == "${FILE}"
        StrCpy $3 1
    ${EndIf}
!macroend

; An upgrade: the files the replaced install recorded that this one does not ship are
; deleted, and their folders as far as they are left empty.
Function removeNoLongerShipped
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $1 0
    ${Do}
        EnumRegValue $0 HKLM "${FILES_KEY}" $1
        ${If} $0 == ""
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
        ReadRegStr $2 HKLM "${FILES_KEY}" $0
        ${If} $2 == ""
            ${Continue}
        ${EndIf}
        StrCpy $3 0
        !insertmacro FOR_EACH_FILE MARK_IF_SHIPPED
        !insertmacro MARK_IF_SHIPPED "Uninstall.exe"
        ${If} $3 == 0
            Delete "$INSTDIR\$2"
            ${GetParent} "$INSTDIR\$2" $4
            ${Do}
                ${If} $4 == $INSTDIR
                ${OrIf} $4 == ""
                    ${Break}
                ${EndIf}
                RMDir "$4"
                ${GetParent} "$4" $4
            ${Loop}
        ${EndIf}
    ${Loop}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

!macro RECORD_FILE FILE
    WriteRegStr HKLM "${FILES_KEY}" "$R9" "${FILE}"
    IntOp $R9 $R9 + 1
!macroend

Function skipFolderOnUpgrade
    ${If} $earlier != ""
        Abort
    ${EndIf}
FunctionEnd

; "Run" on the last page. The installer runs elevated; the shell (explorer.exe) runs with
; the signed-in user's own rights. A second explorer.exe handed a file passes it to the
; running shell and ends, and the shell starts the program as the user.
Function startAsUser
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE}"'
FunctionEnd

Section "${PRODUCT}" secProgram
    Push $INSTDIR
    Call ensureNotRunning
    Call findForeign
    ${If} $foreign != ""
        Push "$(foreignFileReport)"
        Call report
        SetErrorLevel 2
        Abort
    ${EndIf}
    ${If} $earlier != ""
        Call removeNoLongerShipped
    ${EndIf}

    SetOutPath "$INSTDIR"
    File "${DIST}/${EXE}"
    File "${DIST}/${CLI_EXE}"
    File "${DIST}/hidapi.dll"
    !insertmacro INSTALL_LICENCES

    SetOutPath "$INSTDIR"
    ; The record of the install this one replaces (it sets the error flag when there is none).
    DeleteRegKey HKLM "${FILES_KEY}"
    ClearErrors
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

    ; What "Apps" shows: the size of the files installed (the section's, in KiB, and the
    ; uninstaller's) and the publisher's pages.
    SectionGetSize ${secProgram} $0
    ${GetSize} "$INSTDIR" "/M=Uninstall.exe /S=0K /G=0" $1 $2 $3
    IntOp $0 $0 + $1

    WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
    StrCpy $R9 0
    !insertmacro FOR_EACH_FILE RECORD_FILE
    !insertmacro RECORD_FILE "Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    ; "_?=" (last, unquoted even with spaces) runs the uninstaller in place instead of through
    ; a copy in the temporary folder that it would hand over to and return at once: a
    ; deployment tool waits for the uninstall itself and gets its exit status.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${HOMEPAGE}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${If} ${Errors}
        Push "$(notRecorded)"
        Call report
        SetErrorLevel 2
        Abort
    ${EndIf}
SectionEnd

; ---- the uninstaller ------------------------------------------------------------------------

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    ; The copy that finishes an uninstall run in place (un.handOverCleanUp).
    ClearErrors
    ${GetOptions} $CMDLINE "/cleanup=" $0
    ${IfNot} ${Errors}
        Push $0
        Call un.cleanUpAfter
        Quit
    ${EndIf}
FunctionEnd

; The program a shortcut (path on the stack) starts, or "" (read through the shell's
; IShellLink, as Windows does).
Function un.shortcutTarget
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $1 ""
    ; CLSID_ShellLink as IShellLinkW; its IPersistFile loads the file; IShellLinkW::GetPath.
    System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r2) i .r4'
    ${If} $4 = 0
        System::Call '$2->0(g "{0000010B-0000-0000-C000-000000000046}", *p .r3) i .r4'
        ${If} $4 = 0
            System::Call '$3->5(w r0, i 0) i .r4'
            ${If} $4 = 0
                System::Call '$2->3(w .r1, i ${NSIS_MAX_STRLEN}, p 0, i 0)'
            ${EndIf}
            System::Call '$3->2()'
        ${EndIf}
        System::Call '$2->2()'
    ${EndIf}
    StrCpy $0 $1
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The install folder, and the publisher's folder under Program Files when this install was
; in it, each if nothing else is left in it.
Function un.removeFolders
    Push $0
    Push $1
    Push $2
    RMDir "$INSTDIR"
    Push "$PROGRAMFILES64\${PUBLISHER}"
    Call un.fullPath
    Pop $0
    Push $INSTDIR
    Call un.fullPath
    Pop $1
    ${GetParent} "$1" $2
    ${If} $2 == $0
        RMDir "$0"
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Started in place (_?=, as QuietUninstallString does), the uninstaller is the program that
; runs from the folder, and Windows deletes neither a running program nor the folder that
; holds it. A copy of it in a folder of its own under the temporary folder finishes the
; work: it waits for this process to end (its exit status is the caller's), deletes
; Uninstall.exe and the folders as far as they are empty, and leaves only itself, to be
; deleted when Windows next starts. Nothing in the install folder waits for a restart, so an
; install made before one keeps its uninstaller.
Function un.handOverCleanUp
    Push $0
    Push $1
    Push $2
    Push $EXEDIR
    Call un.fullPath
    Pop $0
    Push $INSTDIR
    Call un.fullPath
    Pop $1
    ${If} $0 == $1
        ; A folder made now, not one that was there already (as NSIS's own copy is placed).
        GetTempFileName $0
        Delete "$0"
        System::Call 'kernel32::CreateDirectoryW(w r0, p 0) i .r2'
        ${If} $2 != 0
            ClearErrors
            CopyFiles /SILENT "$EXEPATH" "$0\Uninstall.exe"
            ${IfNot} ${Errors}
                System::Call 'kernel32::GetCurrentProcessId() i .r2'
                Exec '"$0\Uninstall.exe" /cleanup=$2 /S _?=$INSTDIR'
            ${EndIf}
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; The copy's work (un.onInit starts it): the process id on the stack is the uninstaller's.
Function un.cleanUpAfter
    Exch $0
    Push $1
    ; SYNCHRONIZE; an uninstaller that has ended already is not there to open.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r0) p .r1'
    ${If} $1 != 0
        System::Call 'kernel32::WaitForSingleObject(p r1, i 60000) i'
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
    Call un.removeFolders
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
    Pop $1
    Pop $0
FunctionEnd

Section "Uninstall"
    Push $INSTDIR
    Call un.ensureNotRunning
    Push $INSTDIR
    Call un.fullPath
    Pop $R0

    ; The Start-menu entry goes only if it starts this folder's program: an uninstaller left
    ; in another folder must not take the installed program's entry with it.
    Push "$SMPROGRAMS\${PRODUCT}.lnk"
    Call un.shortcutTarget
    Pop $0
    ${If} $0 != ""
        Push $0
        Call un.fullPath
        Pop $0
        ${If} $0 == "$R0\${EXE}"
            Delete "$SMPROGRAMS\${PRODUCT}.lnk"
        ${EndIf}
    ${EndIf}

    ; Exactly the files the installer wrote, then their folders if nothing else is in them:
    ; whatever else the user keeps there stays.
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\${CLI_EXE}"
    Delete "$INSTDIR\hidapi.dll"
    ${If} ${Errors}
        Push "$(notRemoved)"
        Call un.report
        SetErrorLevel 2
        Abort
    ${EndIf}
    !insertmacro UNINSTALL_LICENCES
    Delete "$INSTDIR\Uninstall.exe"
    Call un.removeFolders

    ; The entry in "Apps" and the install's key, when they name this folder.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        Push $0
        Call un.fullPath
        Pop $0
        ${If} $0 == $R0
            DeleteRegKey HKLM "${UNINSTALL_KEY}"
        ${EndIf}
    ${EndIf}
    ReadRegStr $0 HKLM "${PRODUCT_KEY}" "InstallDir"
    ${If} $0 != ""
        Push $0
        Call un.fullPath
        Pop $0
        ${If} $0 == $R0
            DeleteRegKey HKLM "${PRODUCT_KEY}"
            DeleteRegKey /ifempty HKLM "Software\${PUBLISHER}"
        ${EndIf}
    ${EndIf}

    Call un.handOverCleanUp
SectionEnd
