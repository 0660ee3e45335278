#!/usr/bin/env bash
# The installer after the first release, under Wine, each case from a machine where the
# program was never installed:
#
#   installer-cases.sh upgrade      installed to a chosen folder, then installed again without
#                                   one: the same folder is upgraded (also when only the entry
#                                   in Apps records it); another folder asked for is refused
#   installer-cases.sh running      installing or uninstalling while the program runs: a
#                                   silent run ends with a non-zero status and says why,
#                                   having changed nothing; once closed, the upgrade works
#   installer-cases.sh user_files   installed into a folder that already holds the user's own
#                                   licences folder: uninstalling leaves exactly that
#   installer-cases.sh orphan       an uninstaller in a leftover copy of the folder removes
#                                   that copy, not the installed program's entry and shortcut
#   installer-cases.sh finish_run   an interactive install, each page taken with Return: the
#                                   last page's "Run" (ticked) starts the installed program
#                                   through the shell. Wine has no elevation, so the user's
#                                   own rights themselves cannot be seen here.
#   installer-cases.sh foreign_files  a chosen folder that holds another program's hidapi.dll:
#                                   refused, that file and the folder left as they were, also
#                                   through an install elsewhere and its uninstall
#   installer-cases.sh older_version  an upgrade from an older version, built here, that shipped
#                                   one more file: that file goes, the user's files stay
#   installer-cases.sh quiet_uninstall  the entry's QuietUninstallString run as a deployment tool
#                                   runs it: while the window program runs, or the console
#                                   program's file is held as a running program's is, it ends
#                                   with status 2 and changes nothing; then with 0, and the
#                                   folder is gone once the uninstaller's own process is
#
# Environment: WINEPREFIX (made by wine-prefix.sh), INSTALLER, DIST, VERSION, WINE_REPAINT,
# PROBE, WORK; for quiet_uninstall also REGISTERED_COMMAND; for older_version also PROGRAM, HIDAPI_DLL, LICENCES, STRIP and MAKENSIS (what
# the packaging step is given). Runs on a display of its own (scripts/with-xvfb.sh).
set -euo pipefail

case=${1:?usage: installer-cases.sh upgrade|running|user_files|orphan|finish_run|foreign_files|older_version|quiet_uninstall}
test_name=windows.installer_$case
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"
for v in WINEPREFIX INSTALLER DIST VERSION WINE_REPAINT PROBE WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
# shellcheck source=installer-common.sh
source "$(dirname "$0")/installer-common.sh"
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

work=$WORK/installer-$case
rm -rf "$work"
mkdir -p "$work"
forgetInstalls

upgrade() {
    local tools='C:\Tools\CVFU'
    mkdir -p "$drive/Tools"
    local before
    before=$(listDrive)

    runInstaller "$work/1-install.log" /S "/D=$tools"
    [ "$status" = 0 ] || fail "installing to $tools failed with status $status: $(cat "$work/1-install.log")"
    expectInstalled "$tools"

    # Made to look like an older version: a notice that differs, a missing DLL.
    echo "an older notice" >"$(unixPath "$tools")/licences/zlib/debian-copyright.txt"
    rm "$(unixPath "$tools")/hidapi.dll"
    runInstaller "$work/2-upgrade.log" /S
    [ "$status" = 0 ] || fail "the upgrade failed with status $status: $(cat "$work/2-upgrade.log")"
    expectInstalled "$tools"
    [ ! -e "$drive/Program Files/Corvella" ] || fail "the upgrade made a second copy under Program Files"

    # An install recorded only by its entry in Apps, as an installer without the folder key
    # leaves it, is found as well.
    wine reg delete "$folderKey" /f >/dev/null 2>&1 || fail "cannot delete the folder key"
    runInstaller "$work/3-upgrade-entry-only.log" /S
    [ "$status" = 0 ] || fail "the upgrade over an entry-only install failed with status $status"
    expectInstalled "$tools"
    [ ! -e "$drive/Program Files/Corvella" ] || fail "the upgrade over an entry-only install made a second copy"

    # Another folder while installed would leave two copies: refused, nothing written there.
    runInstaller "$work/4-elsewhere.log" /S '/D=C:\Elsewhere\CVFU'
    [ "$status" != 0 ] || fail "installing to a second folder succeeded"
    grep -qF "already installed in $tools" "$work/4-elsewhere.log" ||
        fail "the refusal does not say where the program is installed: $(cat "$work/4-elsewhere.log")"
    [ ! -e "$drive/Elsewhere" ] || fail "the refused install wrote $(cd "$drive" && find Elsewhere | head -3)"
    expectInstalled "$tools"

    uninstall "$tools"
    expectNoRecord
    diff <(echo "$before") <(listDrive) >"$work/left.txt" || fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"
}

running() {
    # A folder without spaces: the uninstaller takes "_?=" only unquoted.
    local folder='C:\Tools\CVFU' dir
    dir=$(unixPath "$folder")
    runInstaller "$work/1-install.log" /S "/D=$folder"
    [ "$status" = 0 ] || fail "the install failed with status $status: $(cat "$work/1-install.log")"
    expectInstalled "$folder"
    # Any file the installer wrote would undo this change.
    local marker=$dir/licences/zlib/debian-copyright.txt
    echo "changed by the test" >"$marker"

    "$PROBE" prepare || fail "cannot prepare the display"
    failureShot=$work/failed.png
    startProgram "$dir" "$work/program.log"
    probeWait "${button[@]}" drawn - 60000 >/dev/null || fail "the installed program drew no window"

    runInstaller "$work/2-upgrade-while-running.log" /S
    [ "$status" != 0 ] || fail "the upgrade reported success while the program ran"
    grep -qF "CV_FU_TCompressor is running from $folder" "$work/2-upgrade-while-running.log" ||
        fail "the failed upgrade does not say the program is running: $(cat "$work/2-upgrade-while-running.log")"
    [ "$(cat "$marker")" = "changed by the test" ] || fail "the failed upgrade overwrote files"
    cmp -s "$DIST/CV_FU_TCompressor.exe" "$dir/CV_FU_TCompressor.exe" || fail "the program file changed"

    # The uninstaller, run in place (_?=) so that its exit status is its own.
    runSilent "$work/3-uninstall-while-running.log" "$dir/Uninstall.exe" /S "_?=$folder"
    [ "$status" != 0 ] || fail "the uninstaller reported success while the program ran"
    grep -qF "CV_FU_TCompressor is running from $folder" "$work/3-uninstall-while-running.log" ||
        fail "the failed uninstall does not say the program is running: $(cat "$work/3-uninstall-while-running.log")"
    [ "$(cat "$marker")" = "changed by the test" ] || fail "the failed uninstall removed files"
    [ -f "$dir/CV_FU_TCompressor.exe" ] && [ -f "$dir/hidapi.dll" ] || fail "the failed uninstall removed the program"
    [ "$(entryCount)" = 1 ] && [ -f "$shortcut" ] || fail "the failed uninstall removed the entry or the shortcut"

    "$PROBE" close "$window" || fail "cannot ask the window to close"
    expectCleanExit 20
    stopWine
    runInstaller "$work/4-upgrade-closed.log" /S
    [ "$status" = 0 ] || fail "the upgrade after closing the program failed with status $status: $(cat "$work/4-upgrade-closed.log")"
    expectInstalled "$folder"

    uninstall "$folder"
    expectNoRecord
    [ ! -e "$dir" ] || fail "files are left in $folder"
}

user_files() {
    local folder='C:\Data\Mine' dir
    dir=$(unixPath "$folder")
    mkdir -p "$dir/licences"
    echo "the user's own notes" >"$dir/licences/notes.txt"
    local before
    before=$(listDrive)

    runInstaller "$work/1-install.log" /S "/D=$folder"
    [ "$status" = 0 ] || fail "the install failed with status $status: $(cat "$work/1-install.log")"
    [ -f "$dir/licences/notes.txt" ] || fail "the install removed the user's file"
    uninstall "$folder"

    [ "$(cat "$dir/licences/notes.txt" 2>/dev/null)" = "the user's own notes" ] ||
        fail "the user's licences/notes.txt did not survive the uninstall"
    expectNoRecord
    diff <(echo "$before") <(listDrive) >"$work/left.txt" ||
        fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"
}

orphan() {
    local installed='C:\Tools\CVFU' copy='C:\Old\CVFU'
    runInstaller "$work/1-install.log" /S "/D=$installed"
    [ "$status" = 0 ] || fail "the install failed with status $status: $(cat "$work/1-install.log")"
    mkdir -p "$drive/Old"
    cp -a "$(unixPath "$installed")" "$(unixPath "$copy")"

    uninstall "$copy"
    [ ! -e "$(unixPath "$copy")" ] || fail "the copy's uninstaller left $(cd "$drive" && find Old/CVFU | head -5)"
    expectInstalled "$installed"

    uninstall "$installed"
    expectNoRecord
    [ ! -e "$(unixPath "$installed")" ] || fail "files are left in $installed"
}

finish_run() {
    "$PROBE" prepare || fail "cannot prepare the display"
    failureShot=$work/failed.png
    wine "$INSTALLER" >"$work/install.log" 2>&1 &
    local installerPid=$! setup found="" n
    # The licence (I Agree), the folder (Install), the progress (goes on by itself), the
    # last page (Finish, with "Run" ticked): Return takes each, until the program's window is
    # there.
    for ((n = 0; n < $(scaled 60); n++)); do
        found=$("$PROBE" find 600 400 1000 2>/dev/null) && break
        setup=$(xdotool search --name "^CV_FU_TCompressor $VERSION Setup" 2>/dev/null | head -1 || true)
        # Wine takes keys from the keyboard, not ones sent to a window: focus it, then type.
        # (Between two pages, or once it is gone, there is nothing to focus.)
        [ -z "$setup" ] || { xdotool windowfocus "$setup" && xdotool key Return; } 2>/dev/null || true
    done
    [ -n "$found" ] || fail "no program window after the last page (installer output: $(cat "$work/install.log"))"
    window=${found%% *}
    wait "$installerPid" || fail "the interactive install ended with status $?"
    expectInstalled "$defaultFolder"
    # The program that runs is the installed one.
    pgrep -f 'Program Files\\Corvella\\CV_FU_TCompressor\\CV_FU_TCompressor.exe' >/dev/null ||
        fail "the program that runs is not the installed one: $(pgrep -a -f CV_FU_TCompressor.exe)"
    "$PROBE" close "$window" || fail "cannot ask the window to close"
    timeout "$(scaledSeconds 30)" wineserver -w || fail "the program did not end within 30 s of closing its window"
    uninstall "$defaultFolder"
    expectNoRecord
}

foreign_files() {
    local folder='C:\Tools\Shared' dir
    dir=$(unixPath "$folder")
    mkdir -p "$dir"
    # Another program's DLL, with bytes of its own, and its other files.
    { echo "another program's hidapi.dll"; head -c 4096 /dev/urandom; } >"$dir/hidapi.dll"
    echo "another program" >"$dir/other.exe"
    cp "$dir/hidapi.dll" "$work/foreign-hidapi.dll"
    local before
    before=$(listDrive)

    runInstaller "$work/1-install.log" /S "/D=$folder"
    [ "$status" = 2 ] || fail "installing into a folder with another program's hidapi.dll ended with status $status, not 2: $(cat "$work/1-install.log")"
    grep -qF "$folder already holds hidapi.dll" "$work/1-install.log" ||
        fail "the refusal does not name the file it would replace: $(cat "$work/1-install.log")"
    cmp "$work/foreign-hidapi.dll" "$dir/hidapi.dll" >"$work/cmp.txt" 2>&1 ||
        fail "the refused install changed the other program's hidapi.dll: $(cat "$work/cmp.txt")"
    diff <(echo "$before") <(listDrive) >"$work/left-refused.txt" ||
        fail "the refused install changed drive C: $(head -10 "$work/left-refused.txt")"
    expectNoRecord

    # Installed elsewhere and uninstalled, the other program's folder is still as it was.
    runInstaller "$work/2-install-default.log" /S
    [ "$status" = 0 ] || fail "the install into the default folder failed with status $status: $(cat "$work/2-install-default.log")"
    expectInstalled "$defaultFolder"
    uninstall "$defaultFolder"
    expectNoRecord
    cmp "$work/foreign-hidapi.dll" "$dir/hidapi.dll" >"$work/cmp.txt" 2>&1 ||
        fail "the other program's hidapi.dll changed through an install elsewhere: $(cat "$work/cmp.txt")"
    diff <(echo "$before") <(listDrive) >"$work/left.txt" ||
        fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"
}

older_version() {
    local v
    for v in PROGRAM HIDAPI_DLL LICENCES STRIP MAKENSIS; do
        [ -n "${!v:-}" ] || fail "$v is not set"
    done
    # The older version: this build's files with one more notice, as a release would have
    # shipped a part that this one no longer has.
    local root older=$work/older
    root=$(cd "$(dirname "$0")/../.." && pwd)
    mkdir -p "$older"
    cp -R "$LICENCES" "$older/licences"
    mkdir -p "$older/licences/retired"
    echo "the notice of a part the older version shipped" >"$older/licences/retired/NOTICE.txt"
    VERSION=0.9.0 bash "$root/scripts/package-windows.sh" "$PROGRAM" "$HIDAPI_DLL" "$older/licences" "$older/out" \
        >"$older/build.log" 2>&1 || fail "the older version could not be packaged: $(tail -20 "$older/build.log")"
    local olderInstaller
    olderInstaller=$(find "$older/out" -maxdepth 1 -name '*-setup.exe' | head -1)
    [ -n "$olderInstaller" ] || fail "the older version's packaging wrote no installer: $(tail -5 "$older/build.log")"

    local folder='C:\Tools\CVFU' dir
    dir=$(unixPath "$folder")
    runSilent "$work/1-install-older.log" "$olderInstaller" /S "/D=$folder"
    [ "$status" = 0 ] || fail "the older version's install failed with status $status: $(cat "$work/1-install-older.log")"
    [ -f "$dir/licences/retired/NOTICE.txt" ] || fail "the older version did not install its extra notice"
    # The user's files: one beside the program, one in the folder of the file that goes.
    echo "the user's notes" >"$dir/notes.txt"
    echo "the user's own notice" >"$dir/licences/retired/mine.txt"

    runInstaller "$work/2-upgrade.log" /S
    [ "$status" = 0 ] || fail "the upgrade failed with status $status: $(cat "$work/2-upgrade.log")"
    [ ! -e "$dir/licences/retired/NOTICE.txt" ] || fail "the upgrade left the older version's licences\\retired\\NOTICE.txt"
    [ "$(cat "$dir/notes.txt" 2>/dev/null)" = "the user's notes" ] || fail "the upgrade did not keep the user's notes.txt"
    [ "$(cat "$dir/licences/retired/mine.txt" 2>/dev/null)" = "the user's own notice" ] ||
        fail "the upgrade did not keep the user's licences\\retired\\mine.txt"
    [ "$(valueOf "$(registryValues "$entryKey")" DisplayVersion)" = "$VERSION" ] || fail "Apps does not show version $VERSION after the upgrade"

    # Without the user's files, the folder holds exactly what this version ships.
    rm "$dir/notes.txt" "$dir/licences/retired/mine.txt"
    rmdir "$dir/licences/retired"
    expectInstalled "$folder"
    uninstall "$folder"
    expectNoRecord
    [ ! -e "$dir" ] || fail "files are left in $folder: $(cd "$dir" && find . | head -5)"
}

quiet_uninstall() {
    [ -n "${REGISTERED_COMMAND:-}" ] || fail "REGISTERED_COMMAND is not set"
    local entryPath=${entryKey#HKLM\\} dir before
    dir=$(unixPath "$defaultFolder")
    before=$(listDrive)
    runInstaller "$work/1-install.log" /S
    [ "$status" = 0 ] || fail "the install failed with status $status: $(cat "$work/1-install.log")"
    expectInstalled "$defaultFolder"

    # quietUninstall LOG: the registered command, as a deployment tool runs it (no shell, the
    # command line as it stands) and waits for it.
    quietUninstall() { runSilent "$1" "$REGISTERED_COMMAND" run "$entryPath" QuietUninstallString; }
    # expectRefused LOG WHAT: status 2, the reason, and the install as it was.
    expectRefused() {
        [ "$status" = 2 ] || fail "the quiet uninstall while $2 ended with status $status, not 2: $(cat "$1")"
        grep -qF "CV_FU_TCompressor is running from $defaultFolder" "$1" ||
            fail "the refused quiet uninstall does not say the program is running: $(cat "$1")"
        expectInstalled "$defaultFolder"
    }

    "$PROBE" prepare || fail "cannot prepare the display"
    failureShot=$work/failed.png
    startProgram "$dir" "$work/program.log"
    probeWait "${button[@]}" drawn - 60000 >/dev/null || fail "the installed program drew no window"
    quietUninstall "$work/2-while-window-program.log"
    expectRefused "$work/2-while-window-program.log" "the window program ran"
    "$PROBE" close "$window" || fail "cannot ask the window to close"
    expectCleanExit 20
    window=""
    stopWine

    local holder file
    wine "$REGISTERED_COMMAND" hold "$defaultFolder\\CV_FU_TCompressor-cli.exe" >"$work/hold.log" 2>&1 &
    holder=$!
    local n
    for ((n = 0; n < $(scaledSeconds 30) * 10; n++)); do
        grep -q holding "$work/hold.log" && break
        kill -0 "$holder" 2>/dev/null || fail "cannot hold the console program's file: $(cat "$work/hold.log")"
        sleep 0.1
    done
    grep -q holding "$work/hold.log" || fail "the console program's file was not held within $(scaledSeconds 30) s"
    quietUninstall "$work/3-while-console-program.log"
    expectRefused "$work/3-while-console-program.log" "the console program ran"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    stopWine

    quietUninstall "$work/4-uninstall.log"
    [ "$status" = 0 ] || fail "the quiet uninstall ended with status $status: $(cat "$work/4-uninstall.log")"
    grep -qxF "command: \"$defaultFolder\\Uninstall.exe\" /S _?=$defaultFolder" <(tr -d '\r' <"$work/4-uninstall.log") ||
        fail "the command run is not the registered one: $(cat "$work/4-uninstall.log")"
    # Returned: the program, its notices and its record are gone; nothing in the folder waits
    # for a restart (an install before one would lose that file then).
    for file in CV_FU_TCompressor.exe CV_FU_TCompressor-cli.exe hidapi.dll licences; do
        [ ! -e "$dir/$file" ] || fail "$file is left after the quiet uninstall returned"
    done
    expectNoRecord
    local pending
    pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' || true)
    if grep -qiF 'Corvella' <<<"$pending"; then
        fail "the quiet uninstall left work for the next restart in the install folder: $pending"
    fi
    # The copy that finishes the uninstall ends with the last of Wine's processes.
    timeout "$(scaledSeconds 60)" wineserver -w || fail "Wine's processes did not end within $(scaledSeconds 60) s of the quiet uninstall"
    [ ! -e "$drive/Program Files/Corvella" ] || fail "files are left: $(cd "$drive/Program Files" && find Corvella | head -5)"
    diff <(echo "$before") <(listDrive) >"$work/left.txt" || fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"
}

case $case in
    upgrade | running | user_files | orphan | finish_run | foreign_files | older_version | quiet_uninstall) "$case" ;;
    *) fail "unknown case $case" ;;
esac
echo "$test_name passed"
