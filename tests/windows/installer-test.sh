#!/usr/bin/env bash
# The installer under Wine: a silent install puts the program, hidapi.dll and the licences
# under Program Files with a Start-menu entry and an uninstall entry; the installed program
# starts to its window, finds no device through the real hidapi.dll and ends cleanly when
# the window is closed; a silent uninstall takes everything away again.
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
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

work=$WORK/installer
rm -rf "$work"
mkdir -p "$work"

drive=$WINEPREFIX/drive_c
installed=$drive/Program\ Files/Corvella/CV_FU_TCompressor
shortcut=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/CV_FU_TCompressor.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\CV_FU_TCompressor'

# Every file and folder of drive C:, less the temporary ones that Windows itself fills.
listDrive() {
    (cd "$drive" && find . | grep -v -i -e '/temp/' -e '/temp$' -e '/inetcache' | sort)
}

uninstallEntry() { wine reg query "$key" /s 2>/dev/null | tr -d '\r'; }

failureShot=$work/failed.png
"$PROBE" prepare || fail "cannot prepare the display"
listDrive >"$work/before.txt"

wine "$INSTALLER" /S >"$work/install.log" 2>&1 || fail "the silent install failed ($(tail -3 "$work/install.log"))"
wineserver -w

for file in CV_FU_TCompressor.exe hidapi.dll; do
    cmp -s "$DIST/$file" "$installed/$file" || fail "$file is not installed as built (in $installed)"
done
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller in $installed"
for licence in CV_FU_TCompressor-GPL-3.0.txt LatoRegular-OFL.txt hidapi/LICENSE-bsd.txt libpng/LICENSE.txt \
        libjpeg-turbo/LICENSE.md libjpeg-turbo/README.ijg zlib/debian-copyright.txt; do
    [ -s "$installed/licences/$licence" ] || fail "licence $licence is missing in $installed/licences"
done
grep -q 'GNU GENERAL PUBLIC LICENSE' "$installed/licences/CV_FU_TCompressor-GPL-3.0.txt" || fail "the program's licence is not the GPL"
[ -f "$shortcut" ] || fail "no Start-menu entry ($shortcut)"

entry=$(uninstallEntry) || fail "no uninstall entry $key"
for expected in "DisplayName    REG_SZ    CV_FU_TCompressor" "DisplayVersion    REG_SZ    $VERSION" \
        'UninstallString    REG_SZ    "C:\Program Files\Corvella\CV_FU_TCompressor\Uninstall.exe"'; do
    grep -qF "$expected" <<<"$entry" || fail "the uninstall entry lacks '$expected'; it is: $entry"
done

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

wine "$installed/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the silent uninstall failed"
# The uninstaller hands over to a copy of itself in the temporary folder and returns.
wineserver -w

[ ! -e "$drive/Program Files/Corvella" ] || fail "files are left: $(cd "$drive/Program Files" && find Corvella | head -5)"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
if left=$(uninstallEntry); then fail "the uninstall entry is left: $left"; fi
listDrive >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" || fail "drive C: differs from before the install: $(head -10 "$work/left.txt")"

echo "windows.installer passed"
