#!/usr/bin/env bash
# Makes a fresh 64-bit Wine prefix for the Windows tests, in place of any earlier one:
#   wine-prefix.sh DIRECTORY
set -euo pipefail

prefix=${1:?usage: wine-prefix.sh DIRECTORY}
test_name=windows.wine_prefix
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

export WINEPREFIX=$prefix WINEARCH=win64
stopWine
rm -rf "$prefix"
wineboot --init >/dev/null 2>&1 || fail "wineboot could not make the prefix $prefix"
wineserver -w
[ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] || fail "no Windows system in $prefix"
grep -q '^#arch=win64' "$prefix/system.reg" || fail "the prefix $prefix is not 64-bit"
echo "Wine prefix ready: $prefix"
