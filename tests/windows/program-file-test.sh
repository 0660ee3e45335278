#!/usr/bin/env bash
# The Windows programs as they ship (DIST), checked as files, without running them: the
# 64-bit GUI executable and its console twin, each needing only DLLs every Windows has plus
# hidapi.dll beside it and carrying the project's icons, manifest and a version block of its
# own; the GUI one holds the four embedded files byte for byte.
#
# Environment: DIST, VERSION (the project's), RESOURCES (the repository's resources/),
# IMAGE (the firmware image the build embeds).
set -euo pipefail

fail() { echo "FAIL (windows.program_file): $*" >&2; exit 1; }
# shellcheck source=error-trap.sh
source "$(dirname "$0")/error-trap.sh"
reportUncheckedFailures windows.program_file

for v in DIST VERSION RESOURCES IMAGE; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
exe=$DIST/CV_FU_TCompressor.exe
cli=$DIST/CV_FU_TCompressor-cli.exe
dll=$DIST/hidapi.dll
[ -f "$exe" ] && [ -f "$cli" ] && [ -f "$dll" ] || fail "$DIST must hold CV_FU_TCompressor.exe, CV_FU_TCompressor-cli.exe and hidapi.dll"

objdump=x86_64-w64-mingw32-objdump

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
check_imports "$dll" ""
grep -Eq '^Name[[:space:]]+[0-9a-f]+[[:space:]]+hidapi\.dll$' <<<"$($objdump -p "$dll")" || fail "hidapi.dll does not call itself hidapi.dll"

# check_program FILE SUBSYSTEM DESCRIPTION: a 64-bit program of that subsystem (2: GUI,
# 3: console) that loads hidapi.dll, with the project's icons and manifest, and one version
# block that names the company, the copyright, its own file name and DESCRIPTION.
check_program() {
    local file=$1 subsystem=$2 description=$3 name headers resources group key
    name=$(basename "$file")
    headers=$($objdump -p "$file")
    grep -q '^Magic[[:space:]]*020b' <<<"$headers" || fail "$name is not a PE32+ (64-bit) file"
    grep -q "^Subsystem[[:space:]]*0000000$subsystem" <<<"$headers" ||
        fail "$name is not of subsystem $subsystem: $(grep '^Subsystem' <<<"$headers")"
    check_imports "$file" hidapi
    grep -qx hidapi.dll <<<"$(imports "$file")" || fail "$name does not load hidapi.dll"

    # The resources, as MinGW's resource compiler reads them back out of the file.
    resources=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$file" 2>&1) || fail "no resources in $name: $resources"
    for group in IDI_ICON1 IDI_ICON2; do
        grep -q 'Has 4 elements' <<<"$(grep -A3 "^\"$group\" 14 " <<<"$resources")" ||
            fail "icon group $group of $name does not hold the four images"
    done
    [ "$(grep -c ' VERSIONINFO$' <<<"$resources")" = 1 ] || fail "$name has not exactly one version block"
    quad="${VERSION//./, }, 0"
    for key in FILEVERSION PRODUCTVERSION; do
        grep -q "^ *$key $quad\$" <<<"$resources" || fail "the fixed $key of $name is not $quad"
    done
    grep -q 'BLOCK "040904E4"' <<<"$resources" || fail "the strings of $name are not for U.S. English, code page 1252"
    local expected actual
    expected=$(printf '%s\n' "CompanyName=Corvella" "FileDescription=$description" "FileVersion=$VERSION" \
        "InternalName=${name%.exe}" "LegalCopyright=Copyright (C) 2026 Corvella" "OriginalFilename=$name" \
        "ProductName=CV_FU_TCompressor" "ProductVersion=$VERSION")
    actual=$(sed -n 's/^ *VALUE "\([A-Za-z]*\)", "\(.*\)"$/\1=\2/p' <<<"$resources" | sort)
    [ "$actual" = "$expected" ] || fail "the version strings of $name are
$actual
expected
$expected"
    grep -q 'requestedExecutionLevel level=""asInvoker"" uiAccess=""false""' <<<"$resources" ||
        fail "the manifest of $name does not ask for asInvoker without uiAccess"
}
check_program "$exe" 2 "CV_FU_TCompressor"
check_program "$cli" 3 "CV_FU_TCompressor command line"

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
