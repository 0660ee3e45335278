#!/usr/bin/env bash
# Every part the linker put into the Linux program, read from its link map (each archive a
# member was taken from, each object file loaded), must be covered by a "Files:" paragraph of
# the package's copyright file. The libraries the program loads at run time are not in it:
# their own packages carry their notices.
#
# Environment: BUILD_DIR (where the link ran), MAP (its link map), COPYRIGHT (the file).
set -euo pipefail
set -f   # the "Files:" patterns below are compared as they are, never expanded

fail() { echo "FAIL (package.copyright): $*" >&2; exit 1; }
for v in BUILD_DIR MAP COPYRIGHT; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
[ -s "$MAP" ] || fail "no link map $MAP"

# A part, by where it was linked from or by the Debian package its file belongs to, and the
# "Files:" patterns the copyright file must have for it ("-": the toolchain's start files and
# runtime, whose licences ask nothing of a program built with them). First match counts.
rules="
$BUILD_DIR/libcorvella_juce.a        juce_core/* juce_events/* juce_graphics/* juce_gui_basics/* juce_data_structures/*
$BUILD_DIR/libcorvella_resources.a   * resources/LatoRegular.ttf NotoSansJapanese.otf
$BUILD_DIR/*                         *
package:libc6-dev                    -
package:libgcc-12-dev                -
"

# The patterns of every Files: field, continuation lines included.
patterns=" $(awk '/^Files:/ { on = 1; sub(/^Files:/, ""); print; next } /^[^ ]/ { on = 0 } on { print }' "$COPYRIGHT" | tr -s ' \n' '  ') "

mapfile -t linked < <(
    awk '
        # "archive(member)" at the start of a line: a member the link took from the archive.
        /^[^ \t][^ \t(]*\.a\(/ { sub(/\(.*/, ""); print; next }
        /^LOAD / && $2 ~ /\.(o|obj)$/ { print $2 }
    ' "$MAP" | sort -u | (cd "$BUILD_DIR" && xargs -r -d '\n' realpath -m))
[ ${#linked[@]} -gt 0 ] || fail "$MAP names no linked parts"
declare -A owners
while IFS= read -r line; do
    owner=${line%%: *}
    owners[${line#*: }]=${owner%%:*}   # without the architecture of a multi-arch package
done < <(printf '%s\n' "${linked[@]}" | grep '^/usr/' | xargs -r -d '\n' dpkg-query -S 2>/dev/null || true)

seen=""
for part in "${linked[@]}"; do
    needs=""
    while read -r pattern files; do
        [ -n "$pattern" ] || continue
        if [ "${pattern#package:}" != "$pattern" ]; then
            [ "${owners[$part]:-}" = "${pattern#package:}" ] || continue
        else
            # shellcheck disable=SC2053  # the pattern is a glob on purpose
            [[ $part == $pattern ]] || continue
        fi
        needs=$files
        break
    done <<<"$rules"
    [ -n "$needs" ] || fail "$part is linked into the program but the copyright file's cover for it is not known (see the rules in $0)"
    if [ "$needs" != "-" ]; then
        for files in $needs; do
            [[ $patterns == *" $files "* ]] || fail "$part needs a \"Files: $files\" paragraph in $COPYRIGHT"
        done
    fi
    echo "$part -> $needs"
    seen="$seen $needs"
done
[[ $seen == *"juce_core/*"* && $seen == *"resources/LatoRegular.ttf"* && $seen == *"NotoSansJapanese.otf"* ]] ||
    fail "the framework or the typefaces were not among the linked parts; is the link map complete?"
echo "package.copyright passed"
