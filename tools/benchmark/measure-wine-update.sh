#!/usr/bin/env bash
# Whole updates by the Linux program and by the Windows program under Wine, taking turns in
# one run, both unchanged, against the virtual bootloader (preloaded in front of hidapi on
# Linux, as hidapi.dll beside the program on Windows) answering after each given latency.
# Each update is walked through by its button, as a person would, on a private virtual
# display. Per update it prints what the device saw (tools/virtualbootloader/README.md): the
# time from the device check to the closing command, the median time between two writes (a
# program command's round trip) and the median time a reply lay readable before the program
# read it.
#
#   tools/benchmark/measure-wine-update.sh <release build dir> <windows build dir> [runs, default 3] [latency ms ..., default 1]
#
# Needs CV_FU_TCompressor, hidapi_virtual and screen_probe in the release tree, and the
# Windows tree of scripts/build-windows.sh (the program in dist/, the virtual hidapi.dll,
# wine_repaint). The Wine prefix is kept in the Windows tree (benchmark-wineprefix) and made
# on first use.
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

if [ -z "${CORVELLA_MEASURE_DISPLAY:-}" ]; then
    CORVELLA_MEASURE_DISPLAY=own exec bash "$(dirname "$0")/../../scripts/with-xvfb.sh" --screen 1024x768x24 \
        bash "$0" "$@"
fi

usage="usage: measure-wine-update.sh <release build dir> <windows build dir> [runs] [latency ms ...]"
build=$(cd "${1:?$usage}" && pwd)
windows=$(cd "${2:?$usage}" && pwd)
runs=${3:-3}
shift $(($# < 3 ? $# : 3))
latencies=("$@")
[ ${#latencies[@]} -gt 0 ] || latencies=(1)

app="$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
image=$(sed -n 's/^CORVELLA_FIRMWARE_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")
export PROBE="$build/tools/screenprobe/screen_probe"
export WINE_REPAINT="$windows/tests/windows/wine_repaint.exe"
export WINEPREFIX="$windows/benchmark-wineprefix"
tests_windows="$(dirname "$0")/../../tests/windows"
work=$(mktemp -d)

test_name=measure-wine-update
# shellcheck source=../../tests/windows/wine-common.sh
source "$tests_windows/wine-common.sh"

for f in "$app" "$shim" "$PROBE" "$WINE_REPAINT" "$windows/dist/CV_FU_TCompressor.exe" \
         "$windows/tools/virtualbootloader/hidapi.dll"; do
    [ -e "$f" ] || fail "$f is missing (build it first)"
done

cleanup() {
    [ -n "$programPid" ] && kill "$programPid" 2>/dev/null || true
    stopWine
    rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    bash "$tests_windows/wine-prefix.sh" "$WINEPREFIX" >/dev/null
fi

# The Windows program as it ships, with the virtual hidapi.dll in the real one's place.
mkdir -p "$work/windows"
cp "$windows/dist/CV_FU_TCompressor.exe" "$work/windows/"
cp "$windows/tools/virtualbootloader/hidapi.dll" "$work/windows/hidapi.dll"
"$PROBE" prepare || fail "cannot prepare the display"

startLinux() {   # the virtual device's settings
    env LD_PRELOAD="$shim" "$@" "$app" >"$work/linux.log" 2>&1 &
    programPid=$!
    local found
    found=$("$PROBE" find 600 400 60000) || fail "no window of the Linux program within 60 s"
    window=${found%% *}
}

# One update: welcome -> "START" -> instructions -> "NEXT" -> the device report that the
# program leaves when it closes the device at the end; then the window is closed. Prints the
# report's timing.
update() {
    local program=$1 latency=$2 report="$work/report.txt" startHash n
    rm -f "$report"
    local settings=(VBOOT_LATENCY_MS="$latency" VBOOT_EXPECT_HEX="$image")
    if [ "$program" = linux ]; then
        startLinux VBOOT_REPORT="$report" "${settings[@]}"
    else
        startProgram "$work/windows" "$work/windows.log" VBOOT_REPORT="$(windowsPath "$report")" "${settings[@]}"
    fi
    startHash=$(probeWait "${button[@]}" drawn - 60000) || fail "$program: the welcome screen was not drawn"
    click "${buttonCentre[@]}"
    probeWait "${button[@]}" not "$startHash" 30000 >/dev/null || fail "$program: \"START\" changed nothing"
    click "${buttonCentre[@]}"
    for ((n = 0; n < 3000; n++)); do
        [ -s "$report" ] && break
        sleep 0.1
    done
    [ -s "$report" ] || fail "$program: the update did not end within 300 s"
    [ "$(value "$report" flashMatchesImage)" = yes ] || fail "$program: the flash differs from the image ($report)"
    "$PROBE" close "$window" || fail "$program: cannot ask the window to close"
    expectCleanExit 20
    awk -v program="$program" -v latency="$latency" -v run="$3" -F= '
        { v[$1] = $2 }
        END { printf "%s %s %s %.2f %.3f %.3f\n", program, latency, run,
                     v["writeSpanUs"] / 1e6, v["medianWriteIntervalUs"] / 1e3, v["medianReadDelayUs"] / 1e3 }' "$report"
}

echo "# $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# program latency_ms run update_s median_round_trip_ms median_read_delay_ms"
for latency in "${latencies[@]}"; do
    for run in $(seq "$runs"); do
        update linux "$latency" "$run"
        update windows "$latency" "$run"
        stopWine
    done
done
echo "# load $(cut -d' ' -f1-3 /proc/loadavg)"
