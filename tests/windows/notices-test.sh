#!/usr/bin/env bash
# Every part the linker put into the shipped program and into hidapi.dll, read from their
# link maps (each archive a member was taken from, each object file loaded), must have its
# notice in what the installer installs (DIST/licences), and each notice must be the text it
# claims to be. A part that is linked in without a notice here fails, naming it.
#
# Environment: DIST (the program as it ships), BUILD_DIR (the program's build tree), DEPS
# (build/windows/deps), MAPS (MAP@DIR,...: each link map and the folder its link ran in).
set -euo pipefail

fail() { echo "FAIL (windows.notices): $*" >&2; exit 1; }
# shellcheck source=error-trap.sh
source "$(dirname "$0")/error-trap.sh"
reportUncheckedFailures windows.notices
for v in DIST BUILD_DIR DEPS MAPS; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done

# A part, by where it was linked from (a path pattern) or by the Debian package its file
# belongs to, and the notices under licences/ it needs. The first matching line counts.
rules="
$DEPS/prefix/lib/libpng16.a                         libpng
$DEPS/prefix/lib/libjpeg.a                          libjpeg-turbo
$DEPS/prefix/lib/hidapi.dll.a                        hidapi
$DEPS/build/hidapi/*                                hidapi
$DEPS/*                                             ?
$BUILD_DIR/libcorvella_juce.a                       juce
$BUILD_DIR/libcorvella_resources.a                  CV_FU_TCompressor-GPL-3.0.txt LatoRegular-OFL.txt NotoSansJapanese-OFL.txt
$BUILD_DIR/*                                        CV_FU_TCompressor-GPL-3.0.txt
/usr/x86_64-w64-mingw32/lib/libwinpthread.a         winpthreads mingw-w64
/usr/x86_64-w64-mingw32/lib/libpthread.a            winpthreads mingw-w64
package:mingw-w64-x86-64-dev                        mingw-w64
package:gcc-mingw-w64-x86-64-posix                  gcc
package:g++-mingw-w64-x86-64-posix                  gcc
package:libz-mingw-w64-dev                          zlib
"

# What each notice must say, so that a file of the right name with the wrong text fails too.
phrases="
CV_FU_TCompressor-GPL-3.0.txt   GNU GENERAL PUBLIC LICENSE
LatoRegular-OFL.txt             SIL OPEN FONT LICENSE
NotoSansJapanese-OFL.txt        SIL OPEN FONT LICENSE
juce                            Raw Material Software
gcc                             GCC RUNTIME LIBRARY EXCEPTION
mingw-w64                       MinGW-w64 runtime licensing
winpthreads                     Lockless Inc.
zlib                            Jean-loup Gailly
libpng                          PNG Reference Library
libjpeg-turbo                   Independent JPEG Group
hidapi                          Alan Ott
"

# The parts in one link map: archives that gave members, and object files loaded.
parts() {
    awk '
        # "archive(member)" at the start of a line: a member the link took from the archive.
        /^[^ \t][^ \t(]*\.a\(/ { sub(/\(.*/, ""); print; next }
        /^LOAD / && $2 ~ /\.(o|obj|res)$/ { print $2 }
    ' "$1" | sort -u
}

declare -A owners
noticeOf() {   # $1: the part's full path
    local pattern notices
    while read -r pattern notices; do
        [ -n "$pattern" ] || continue
        if [ "${pattern#package:}" != "$pattern" ]; then
            [ "${owners[$1]:-}" = "${pattern#package:}" ] || continue
        else
            # shellcheck disable=SC2053  # the pattern is a glob on purpose
            [[ $1 == $pattern ]] || continue
        fi
        [ "$notices" != "?" ] || return 1
        echo "$notices"
        return 0
    done <<<"$rules"
    return 1
}

checked=""
for entry in ${MAPS//,/ }; do
    map=${entry%@*}
    [ -s "$map" ] || fail "no link map $map"
    mapfile -t linked < <(parts "$map" | (cd "${entry#*@}" && xargs -r -d '\n' realpath -m))
    [ ${#linked[@]} -gt 0 ] || fail "$map names no linked parts"
    # Which Debian package each file of the system comes from, asked once per map.
    while IFS= read -r line; do
        owner=${line%%: *}
    owners[${line#*: }]=${owner%%:*}   # without the architecture of a multi-arch package
    done < <(printf '%s\n' "${linked[@]}" | grep '^/usr/' | xargs -r -d '\n' dpkg-query -S 2>/dev/null || true)
    for full in "${linked[@]}"; do
        notices=$(noticeOf "$full") ||
            fail "$full is linked into $(basename "$map" .map) but no notice is known for it (see the rules in $0)"
        for notice in $notices; do
            [ -e "$DIST/licences/$notice" ] || fail "$full needs licences/$notice, which is not shipped"
            phrase=$(awk -v n="$notice" '$1 == n { $1 = ""; sub(/^ /, ""); print }' <<<"$phrases")
            [ -n "$phrase" ] || fail "no phrase is known for licences/$notice"
            grep -rqF "$phrase" "$DIST/licences/$notice" || fail "licences/$notice does not say \"$phrase\""
        done
        echo "$(basename "$map" .map): $full -> $notices"
        checked="$checked $notices"
    done
done

# Every part the program is known to carry was seen, so a map that stopped listing them is
# not taken for a program without them.
for expected in gcc mingw-w64 winpthreads juce zlib libpng libjpeg-turbo hidapi LatoRegular-OFL.txt NotoSansJapanese-OFL.txt; do
    [[ " $checked " == *" $expected "* ]] || fail "no linked part needs the $expected notice; is the link map complete?"
done
echo "windows.notices passed"
