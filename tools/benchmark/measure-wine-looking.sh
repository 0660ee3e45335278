#!/usr/bin/env bash
# What looking for a bootloader to arrive costs the Windows program under Wine: the CPU of
# every process of its Wine prefix (the program, wineserver, the HID bus driver) on the
# welcome screen, which does not look, and on the instructions, which list the attached
# bootloaders 4 times a second through the real hidapi.dll as it ships.
#
#   tools/benchmark/measure-wine-looking.sh <release build dir> <windows build dir> [seconds, default 10]
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

if [ -z "${CORVELLA_MEASURE_DISPLAY:-}" ]; then
    CORVELLA_MEASURE_DISPLAY=own exec bash "$(dirname "$0")/../../scripts/with-xvfb.sh" --screen 1024x768x24 \
        bash "$0" "$@"
fi

usage="usage: measure-wine-looking.sh <release build dir> <windows build dir> [seconds]"
build=$(cd "${1:?$usage}" && pwd)
windows=$(cd "${2:?$usage}" && pwd)
seconds=${3:-10}
export PROBE="$build/tools/screenprobe/screen_probe"
export WINE_REPAINT="$windows/tests/windows/wine_repaint.exe"
export WINEPREFIX="$windows/benchmark-wineprefix"
tests_windows="$(dirname "$0")/../../tests/windows"

test_name=measure-wine-looking
# shellcheck source=../../tests/windows/wine-common.sh
source "$tests_windows/wine-common.sh"

programPid=""
trap '[ -n "$programPid" ] && kill "$programPid" 2>/dev/null; stopWine' EXIT

[ -f "$WINEPREFIX/system.reg" ] || bash "$tests_windows/wine-prefix.sh" "$WINEPREFIX" >/dev/null
"$PROBE" prepare || fail "cannot prepare the display"

# CPU ticks of every process running in this prefix.
prefixTicks() {
    local dir total=0
    for dir in /proc/[0-9]*; do
        grep -qzx "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null || continue
        total=$(( total + $(awk '{ print $14 + $15 }' "$dir/stat" 2>/dev/null || echo 0) ))
    done
    echo "$total"
}

measure() {
    local before after
    sleep 2
    before=$(prefixTicks)
    sleep "$seconds"
    after=$(prefixTicks)
    printf '  %-40s %6.2f %% of one core\n' "$1" "$(echo "($after - $before) * 100 / ($(getconf CLK_TCK) * $seconds)" | bc -l)"
}

echo "Load $(cut -d' ' -f1-3 /proc/loadavg); the Windows program with its real hidapi.dll, no device:"
startProgram "$windows/dist" /dev/null
startHash=$(probeWait 225 358 150 30 drawn - 60000) || fail "the welcome screen was not drawn"
measure "welcome (not looking)"
click 300 373
probeWait 225 358 150 30 not "$startHash" 30000 >/dev/null || fail "\"START\" changed nothing"
measure "instructions (looking 4 times a second)"
