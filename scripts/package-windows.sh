#!/usr/bin/env bash
# Makes the Windows program ready to ship from what the cross build linked:
#
#   package-windows.sh PROGRAM HIDAPI_DLL LICENCES OUT
#   package-windows.sh --help   prints this text and does nothing else
#
#   OUT/dist/                    what the installer installs, as it installs it:
#       CV_FU_TCompressor.exe    PROGRAM, stripped
#       CV_FU_TCompressor-cli.exe  the console program from PROGRAM's folder, stripped
#       hidapi.dll               HIDAPI_DLL
#       licences/                LICENCES (the parts' notices, one folder each), the program's
#                                licence and the typeface's
#   OUT/CV_FU_TCompressor-<VERSION>-setup.exe   the installer (NSIS), or OUT/INSTALLER_NAME
#
# The program, hidapi.dll, the uninstaller and the installer are signed when
# CORVELLA_SIGN_PKCS12 and CORVELLA_SIGN_PASSWORD_FILE are set (scripts/sign-windows.sh).
# Every packed file gets the time SOURCE_DATE_EPOCH (default: the commit's), so the
# installer's bytes depend on nothing but its contents.
#
# Environment: VERSION (the project's), STRIP (MinGW's strip), MAKENSIS (default: makensis),
# INSTALLER_NAME (default: the name above; a build that carries the stand-in firmware image
# names it so).
# cmake/WindowsPackaging.cmake runs this as a build step; the signed-build test runs it again
# on the program the build linked.
set -euo pipefail

die() { echo "package-windows: $*" >&2; exit 1; }

case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac

[ $# -eq 4 ] || die "usage: package-windows.sh PROGRAM HIDAPI_DLL LICENCES OUT"
program=$1 dll=$2 licences=$3 out=$4
root=$(cd "$(dirname "$0")/.." && pwd)
: "${VERSION:?VERSION is not set}" "${STRIP:?STRIP is not set}"
makensis=${MAKENSIS:-makensis}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) || die "set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

sign=no
if [ -n "${CORVELLA_SIGN_PKCS12:-}" ] || [ -n "${CORVELLA_SIGN_PASSWORD_FILE:-}" ]; then
    sign=yes
fi

dist=$out/dist
installer=$out/${INSTALLER_NAME:-CV_FU_TCompressor-$VERSION-setup.exe}
# One installer in OUT: one named for another image (or version) would pass for this one.
rm -rf "$dist" "$out"/CV_FU_TCompressor-*-setup.exe "$installer"
mkdir -p "$dist/licences"

"$STRIP" -o "$dist/CV_FU_TCompressor.exe" "$program"
"$STRIP" -o "$dist/CV_FU_TCompressor-cli.exe" "$(dirname "$program")/CV_FU_TCompressor-cli.exe"
cp "$dll" "$dist/hidapi.dll"
cp -R "$licences"/. "$dist/licences/"
cp "$root/LICENSE" "$dist/licences/CV_FU_TCompressor-GPL-3.0.txt"
cp "$root/resources/LatoRegular-OFL.txt" "$root/resources/NotoSansJapanese-OFL.txt" "$dist/licences/"
chmod -R u+rwX,go+rX,go-w "$dist"

if [ "$sign" = yes ]; then
    bash "$root/scripts/sign-windows.sh" "$dist/CV_FU_TCompressor.exe" "$dist/CV_FU_TCompressor-cli.exe" "$dist/hidapi.dll"
fi
find "$dist" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The installer writes, and its uninstaller deletes, exactly these files: one macro each,
# from the same list. NSIS reads "$" as the start of a variable, so names are kept plain.
files_nsh=$out/installer-files.nsh
(
    cd "$dist"
    export LC_ALL=C
    bad=$(find licences | grep -v '^[A-Za-z0-9._/+-]*$' || true)
    [ -z "$bad" ] || die "a notice has a name the installer cannot carry: $bad"
    echo "; Written by scripts/package-windows.sh from $dist/licences."
    echo "!macro INSTALL_LICENCES"
    find licences -type d | sort | while read -r dir; do
        echo "    SetOutPath \"\$INSTDIR\\${dir//\//\\}\""
        find "$dir" -maxdepth 1 -type f | sort | while read -r file; do
            echo "    File \"$dist/$file\""
        done
    done
    echo "!macroend"
    echo "!macro UNINSTALL_LICENCES"
    find licences -type f | sort | while read -r file; do
        echo "    Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    # Deepest folders first; RMDir without /r leaves a folder that still holds anything.
    find licences -type d | sort -r | while read -r dir; do
        echo "    RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
    echo "!macroend"
    # Every file the installer writes but the uninstaller, for the checks before an install
    # and the list it records: !insertmacro MACRO "path\under\the\folder" for each.
    echo "!macro FOR_EACH_FILE MACRO"
    find . -type f | sed 's|^\./||' | sort | while read -r file; do
        echo "    !insertmacro \${MACRO} \"${file//\//\\}\""
    done
    echo "!macroend"
) >"$files_nsh"

defines=(
    "-DVERSION=$VERSION"
    "-DVERSION_QUAD=$VERSION.0"
    "-DDIST=$dist"
    "-DFILES_NSH=$files_nsh"
    "-DRESOURCES=$root/resources"
    "-DLICENSE_FILE=$root/LICENSE"
    "-DOUTFILE=$installer"
)
if [ "$sign" = yes ]; then
    defines+=("-DSIGN_SCRIPT=$root/scripts/sign-windows.sh")
fi
"$makensis" -V2 -NOCD "${defines[@]}" "$root/resources/windows/CV_FU_TCompressor.nsi"

if [ "$sign" = yes ]; then
    echo "package-windows: the program, hidapi.dll, the uninstaller and the installer are signed"
else
    echo "package-windows: NOT signed (CORVELLA_SIGN_PKCS12 and CORVELLA_SIGN_PASSWORD_FILE are not set)"
fi
