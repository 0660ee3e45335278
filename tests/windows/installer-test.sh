#!/usr/bin/env bash
# The installer under Wine, as a new user meets it: a silent install puts the program,
# hidapi.dll and every notice under Program Files with a Start-menu entry and one entry in
# Apps (size, publisher's pages); the installed program starts to its window, finds no
# device through the real hidapi.dll and ends cleanly when the window is closed; a silent
# uninstall takes everything away again. (After the first release: installer-cases.sh.)
#
# Environment: WINEPREFIX (made by wine-prefix.sh), INSTALLER, DIST, VERSION, WINE_REPAINT,
# PROBE, WORK. Runs on a display of its own (scripts/with-xvfb.sh).
set -euo pipefail

test_name=windows.installer
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX INSTALLER DIST VERSION WINE_REPAINT PROBE WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
# shellcheck source=installer-common.sh
source "$(dirname "$0")/installer-common.sh"
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

work=$WORK/installer
rm -rf "$work"
mkdir -p "$work"
forgetInstalls
installed=$(unixPath "$defaultFolder")

failureShot=$work/failed.png
"$PROBE" prepare || fail "cannot prepare the display"
listDrive >"$work/before.txt"

runInstaller "$work/install.log" /S
[ "$status" = 0 ] || fail "the silent install failed with status $status ($(tail -3 "$work/install.log"))"
expectInstalled "$defaultFolder"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$installed/licences/CV_FU_TCompressor-GPL-3.0.txt" || fail "the program's licence is not the GPL"

# The installed program with the real hidapi.dll. Wine 8 cannot run hidapi's Windows code
# (hid_init fails there), so no device can be found: the wizard must come back with its
# retry screen, as it does on Windows without the compressor.
startProgram "$installed" "$work/program.log"
startHash=$(probeWait "${button[@]}" drawn - 60000) || fail "the installed program drew no welcome screen"
shot "$work/installed-welcome.png"
click "${buttonCentre[@]}"
nextHash=$(probeWait "${button[@]}" not "$startHash" 30000) || fail "\"START\" changed nothing"
click "${buttonCentre[@]}"
hiddenHash=$(probeWait "${button[@]}" not "$nextHash" 30000) || fail "\"NEXT\" did not hide the button"
retryHash=$(probeWait "${button[@]}" not "$hiddenHash" 60000) || fail "no retry screen with the real hidapi.dll and no device"
[ "$retryHash" != "$nextHash" ] || fail "the button came back as \"NEXT\", not \"RETRY\""
shot "$work/installed-retry.png"
"$PROBE" close "$window" || fail "cannot ask the window to close"
expectCleanExit 20
stopWine

uninstall "$defaultFolder"

[ ! -e "$drive/Program Files/Corvella" ] || fail "files are left: $(cd "$drive/Program Files" && find Corvella | head -5)"
expectNoRecord
listDrive >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" || fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"

echo "windows.installer passed"
