#!/usr/bin/env bash
# scripts/demo.sh writes into a folder that may hold other files: README's way of retaking the
# screenshots points it at docs/screenshots, where the Windows program's shots are committed.
# It must replace its own shots and reports (a stale one would pass for this run's) and leave
# everything else alone.
#   demo_output_test.sh <demo.sh>
#
# The program here is a stand-in that ends at once, so the demo stops early, as it does with
# a broken build: after it has cleared its folder, before it writes anything.
set -euo pipefail

demo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A build tree as demo.sh reads one: the program, its cache, the screen probe.
build=$scratch/build
program=$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor
mkdir -p "$(dirname "$program")" "$build/tools/screenprobe"
printf '#!/bin/sh\nexit 0\n' >"$program"
printf '#!/bin/sh\nexit 0\n' >"$build/tools/screenprobe/screen_probe"
chmod +x "$program" "$build/tools/screenprobe/screen_probe"
echo "CORVELLA_FIRMWARE_IMAGE:FILEPATH=$scratch/image.hex" >"$build/CMakeCache.txt"

out=$scratch/screenshots
mkdir "$out"
# file | must it survive the run?
files="windows-1-welcome.png|yes
windows-6-no-response.png|yes
round-trip.png|yes
notes.txt|yes
1-welcome.png|no
5-retry.png|no
6-no-access.png|no
device-update.txt|no
device-no-access.txt|no"
while IFS='|' read -r name _; do
    echo "earlier $name" >"$out/$name"
done <<<"$files"

status=0
bash "$demo" "$program" "$out" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
# The demo must have got as far as starting the program, or the check below proves nothing.
[ "$status" -ne 0 ] || fail "the demo passed with a program that shows no window"
grep -q "before it showed its window" "$scratch/stderr" \
    || fail "the demo did not reach the program's start; stderr: $(cat "$scratch/stderr")"

while IFS='|' read -r name survives; do
    if [ "$survives" = yes ]; then
        [ "$(cat "$out/$name" 2>/dev/null)" = "earlier $name" ] || fail "$name, not the demo's, was deleted or changed"
    else
        [ ! -e "$out/$name" ] || fail "$name from an earlier run was left in place"
    fi
done <<<"$files"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "demo output test passed"
