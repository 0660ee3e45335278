#!/usr/bin/env bash
# The Windows program as it ships (DIST), checked as files, without running it: a 64-bit
# GUI executable that needs only DLLs every Windows has plus hidapi.dll beside it, carries
# the project's icons, manifest and version block, and holds the four embedded files byte
# for byte.
#
# Environment: DIST, VERSION (the project's), RESOURCES (the repository's resources/),
# IMAGE (the firmware image the build embeds).
set -euo pipefail

fail() { echo "FAIL (windows.program_file): $*" >&2; exit 1; }

for v in DIST VERSION RESOURCES IMAGE; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
exe=$DIST/CV_FU_TCompressor.exe
dll=$DIST/hidapi.dll
[ -f "$exe" ] && [ -f "$dll" ] || fail "$DIST must hold CV_FU_TCompressor.exe and hidapi.dll"

objdump=x86_64-w64-mingw32-objdump
headers=$($objdump -p "$exe")
grep -q '^Magic[[:space:]]*020b' <<<"$headers" || fail "not a PE32+ (64-bit) file"
grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" || fail "not a GUI-subsystem program"

# What Windows 10 and 11 have in System32, of the DLLs a program like this one can use.
system_dlls="advapi32 comdlg32 dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi
user32 version wininet winmm ws2_32 wsock32 setupapi cfgmgr32 hid"

imports() { $objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }

check_imports() {   # file, DLLs allowed besides Windows' own
    local file=$1 extra=$2 dll
    for dll in $(imports "$file"); do
        grep -qw "${dll%.dll}" <<<"$system_dlls $extra" ||
            fail "$(basename "$file") needs $dll, which Windows does not have (imports: $(imports "$file" | tr '\n' ' '))"
    done
}
check_imports "$exe" hidapi
grep -qx hidapi.dll <<<"$(imports "$exe")" || fail "the program does not load hidapi.dll"
check_imports "$dll" ""
grep -Eq '^Name[[:space:]]+[0-9a-f]+[[:space:]]+hidapi\.dll$' <<<"$($objdump -p "$dll")" || fail "hidapi.dll does not call itself hidapi.dll"

# The resources, as MinGW's resource compiler reads them back out of the file.
resources=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" 2>&1) || fail "no resources in the program: $resources"
for group in IDI_ICON1 IDI_ICON2; do
    grep -q 'Has 4 elements' <<<"$(grep -A3 "^\"$group\" 14 " <<<"$resources")" ||
        fail "icon group $group does not hold the four images"
done
[ "$(grep -c ' VERSIONINFO$' <<<"$resources")" = 1 ] || fail "not exactly one version block"
quad="${VERSION//./, }, 0"
grep -q "FILEVERSION $quad\$" <<<"$resources" || fail "the fixed file version is not $quad"
for key in FileVersion ProductVersion; do
    grep -q "VALUE \"$key\", \"$VERSION\"" <<<"$resources" || fail "$key is not \"$VERSION\""
done
for key in FileDescription ProductName; do
    grep -q "VALUE \"$key\", \"CV_FU_TCompressor\"" <<<"$resources" || fail "$key is not \"CV_FU_TCompressor\""
done
grep -q 'BLOCK "040904E4"' <<<"$resources" || fail "the strings are not for U.S. English, code page 1252"
grep -q 'requestedExecutionLevel level=""asInvoker"" uiAccess=""false""' <<<"$resources" ||
    fail "the manifest does not ask for asInvoker without uiAccess"

# Each embedded file appears whole in the program, at a byte boundary.
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hex "$exe" >"$work/exe.hex"
for file in "$RESOURCES/LatoRegular.ttf" "$RESOURCES/background.png" "$RESOURCES/logoPathData" "$IMAGE"; do
    hex "$file" >"$work/file.hex"
    offsets=$(grep -o -b -F -f "$work/file.hex" "$work/exe.hex" | cut -d: -f1 || true)
    found=no
    for offset in $offsets; do
        [ $((offset % 2)) -eq 0 ] && found=yes
    done
    [ "$found" = yes ] || fail "$(basename "$file") ($(stat -c %s "$file") bytes) is not embedded whole"
done

echo "windows.program_file passed"
