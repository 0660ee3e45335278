# Shared by the installer tests: running the installer and the uninstaller under Wine, and
# what an install leaves on drive C: and in the registry. Sourced after wine-common.sh.
# The caller sets WINEPREFIX, INSTALLER, DIST and VERSION.

drive=$WINEPREFIX/drive_c
defaultFolder='C:\Program Files\Corvella\CV_FU_TCompressor'
shortcut=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/CV_FU_TCompressor.lnk
uninstallKeys='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entryKey="$uninstallKeys\\CV_FU_TCompressor"
folderKey='HKLM\Software\Corvella\CV_FU_TCompressor'
ownLine='^CV_FU_TCompressor (setup|uninstall): '   # how the installer's and uninstaller's lines begin

# The Unix path of a folder on drive C: ("C:\Tools\CVFU" -> $drive/Tools/CVFU).
unixPath() { local p=${1#C:\\}; printf '%s/%s' "$drive" "${p//\\//}"; }

# Every file and folder of drive C:, less the temporary ones that Windows itself fills and
# the user's update history, which the program keeps and an uninstall leaves.
listDrive() {
    (cd "$drive" && find . | grep -v -i -e '/temp/' -e '/temp$' -e '/inetcache' -e '/appdata/local/corvella' | sort)
}

# runSilent LOG EXE ARG...: runs the installer or an uninstaller; its exit status is left in
# $status and its output (standard error included, with Wine's own errors) in LOG.
#
# A silent run of either ends with 0, or with 2 and a line of its own when it refuses; 1 is
# a user's Cancel, which a silent run has no way to give. Seen once in CI: status 1 and not a
# word, that is, Wine did not get the program going. Such a run is reported and run once
# more; its log is kept beside LOG.
runSilent() {
    local log=$1
    shift
    status=0
    WINEDEBUG=-all,err+all wine "$@" >"$log" 2>&1 || status=$?
    if [ "$status" = 1 ] && ! grep -qE "$ownLine" "$log"; then
        mv "$log" "$log.wine-failed"
        echo "$(basename "$1") ended with status 1 without a word of its own (Wine's output: $(tr -d '\r' <"$log.wine-failed")); running it once more" >&2
        status=0
        WINEDEBUG=-all,err+all wine "$@" >"$log" 2>&1 || status=$?
    fi
}

runInstaller() { runSilent "$1" "$INSTALLER" "${@:2}"; }

# uninstall FOLDER: the folder's uninstaller, silently. It hands over to a copy of itself in
# the temporary folder and returns at once; the copy has finished when Wine has stopped.
uninstall() {
    local dir
    dir=$(unixPath "$1")
    [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller in $1"
    wine "$dir/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller in $1 did not start"
    wineserver -w
}

# regQuery ARG...: what "wine reg query ARG..." prints, without carriage returns; nothing for
# a key that is not there, which the caller's checks then name. Any other failure (Wine that
# did not run reg at all) is told on stderr with what Wine printed, and returned.
regQuery() {
    local output status=0
    output=$(wine reg query "$@" 2>&1) || status=$?
    output=$(tr -d '\r' <<<"$output")
    if [ "$status" = 0 ]; then
        printf '%s\n' "$output"
    elif ! grep -q '^reg: Unable to find' <<<"$output"; then
        echo "wine reg query $* ended with status $status: $output" >&2
        return "$status"
    fi
}

# registryValues KEY: the key's values as reg prints them, "    NAME    REG_...    VALUE"
# (REG_DWORD as 0x...); one Wine process for all of them.
registryValues() { regQuery "$1"; }

# valueOf VALUES NAME: one value out of registryValues' output, or nothing.
valueOf() { sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$1"; }

# How many entries in "Apps" carry the program's name.
entryCount() {
    local entries
    entries=$(regQuery "$uninstallKeys" /s) || return
    grep -c '^ *DisplayName *REG_SZ *CV_FU_TCompressor$' <<<"$entries" || true
}

# The path a shortcut starts, as the .lnk holds it.
shortcutNames() { grep -a -q -F "$2\\CV_FU_TCompressor.exe" "$1"; }

# expectInstalled FOLDER: the folder holds exactly what the build ships plus the uninstaller,
# and the one entry in "Apps", the folder key and the Start-menu entry all name it.
expectInstalled() {
    local folder=$1 dir listing
    dir=$(unixPath "$folder")
    [ -d "$dir" ] || fail "nothing is installed in $folder"
    diff -r -x Uninstall.exe "$DIST" "$dir" >"$work/installed-diff.txt" ||
        fail "$folder does not hold what the build ships: $(head -5 "$work/installed-diff.txt")"
    [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller in $folder"

    local entries
    entries=$(entryCount)
    [ "$entries" = 1 ] || fail "$entries entries in Apps, not one"
    local expected name value entry
    entry=$(registryValues "$entryKey")
    for expected in "InstallLocation=$folder" "UninstallString=\"$folder\\Uninstall.exe\"" \
            "QuietUninstallString=\"$folder\\Uninstall.exe\" /S _?=$folder" "DisplayIcon=$folder\\CV_FU_TCompressor.exe" \
            "DisplayName=CV_FU_TCompressor" "DisplayVersion=$VERSION" "Publisher=Corvella" \
            "URLInfoAbout=https://corvella.example/cv-fu-tcompressor/" \
            "HelpLink=https://corvella.example/cv-fu-tcompressor/"; do
        name=${expected%%=*}
        value=$(valueOf "$entry" "$name")
        [ "$value" = "${expected#*=}" ] || fail "the entry's $name is '$value', expected '${expected#*=}'"
    done
    value=$(valueOf "$(registryValues "$folderKey")" InstallDir)
    [ "$value" = "$folder" ] || fail "the install's folder key says '$value', expected '$folder'"

    # EstimatedSize is in KiB: the installed files' sizes, each rounded up at most.
    local bytes files estimated
    bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    files=$(find "$dir" -type f | wc -l)
    estimated=$(($(valueOf "$entry" EstimatedSize)))
    [ "$estimated" -ge $((bytes / 1024)) ] && [ "$estimated" -le $((bytes / 1024 + files + 1)) ] ||
        fail "EstimatedSize is $estimated KiB; the $files installed files take $bytes bytes"

    [ -f "$shortcut" ] || fail "no Start-menu entry"
    shortcutNames "$shortcut" "$folder" || fail "the Start-menu entry does not start $folder\\CV_FU_TCompressor.exe"
}

# expectNoRecord: no entry in "Apps", no folder key, no Start-menu entry.
expectNoRecord() {
    [ "$(entryCount)" = 0 ] || fail "an entry is left in Apps: $(wine reg query "$entryKey" 2>&1 | tr -d '\r')"
    local folder
    folder=$(regQuery "$folderKey") || fail "cannot read the registry"
    [ -z "$folder" ] || fail "the install's folder key is left: $folder"
    [ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
}

# Takes away whatever an earlier (failed) test left, so each test starts from a machine
# where the program was never installed.
forgetInstalls() {
    wine reg delete "$entryKey" /f >/dev/null 2>&1 || true
    wine reg delete 'HKLM\Software\Corvella' /f >/dev/null 2>&1 || true
    rm -rf "$drive/Program Files/Corvella" "$drive/Tools" "$drive/Data" "$drive/Elsewhere" "$drive/Old" "$shortcut"
}
