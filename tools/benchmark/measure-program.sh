#!/usr/bin/env bash
# Measures the program itself, unchanged, under a private virtual display, with the virtual
# bootloader preloaded in front of the system's hidapi:
#  - time from start to the window's first painted frame (several starts);
#  - CPU used while idle on each screen, over a fixed time;
#  - CPU used during a whole update, and the program's peak memory (GNU time).
#
#   tools/benchmark/measure-program.sh <release build dir> [seconds per idle measurement, default 10]
#
# Needs CV_FU_TCompressor, hidapi_virtual and first_frame_probe built in that directory.
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

# The measurements run on a private virtual display of their own.
if [ -z "${CORVELLA_MEASURE_DISPLAY:-}" ]; then
    CORVELLA_MEASURE_DISPLAY=own exec bash "$(dirname "$0")/../../scripts/with-xvfb.sh" --screen 1024x768x24 \
        bash "$0" "$@"
fi

build=$(cd "${1:?usage: measure-program.sh <release build dir> [idle seconds]}" && pwd)
idle=${2:-10}
starts=5
app="$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
probe="$build/tools/benchmark/first_frame_probe"
image=$(sed -n 's/^CORVELLA_FIRMWARE_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)

for tool in xdotool bc; do
    command -v "$tool" >/dev/null || { echo "measure-program: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "measure-program: GNU time is missing (run scripts/setup.sh)" >&2; exit 1; }

runner_pid=""
cleanup() {
    [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts the program under GNU time; the rest of the arguments are settings of the virtual
# device. Sets runner_pid (GNU time), app_pid (the program) and window.
start_program() {
    local name=$1; shift
    /usr/bin/time -v -o "$work/$name-time.txt" \
        env LD_PRELOAD="$shim" VBOOT_REPORT="$work/$name-device.txt" VBOOT_EXPECT_HEX="$image" "$@" "$app" &
    runner_pid=$!
    app_pid=""
    window=""
    local tries=0
    until [ -n "$window" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 3000 ] || { echo "measure-program: no window after 30 s" >&2; exit 1; }
        sleep 0.01
        window=$(xdotool search --onlyvisible --name '^CV_FU_TCompressor$' 2>/dev/null | head -n 1 || true)
    done
    app_pid=$(pgrep -P "$runner_pid" | head -n 1)
}

stop_program() {
    kill "$app_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
    runner_pid=""
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }

# Each thread as "<tid> <name> <CPU ticks> <wake-ups so far>" (names may hold spaces, so
# they are read from comm rather than stat). Wake-ups (voluntary context switches) do not
# depend on how busy the machine is, CPU time does.
thread_ticks() {
    local task
    for task in /proc/"$app_pid"/task/*; do
        echo "${task##*/} $(tr ' ' '_' < "$task/comm") $(sed 's/.*) //' "$task/stat" | awk '{ print $12 + $13 }')" \
             "$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$task/status")"
    done
}

# CPU and wake-ups of the program over the idle time, in all and by thread. The bootloader
# thread is the one thread the program starts itself; the system keeps no name for it
# (names are cut at 15 characters, and the framework then sets none).
measure_idle() {
    local label=$1 before after
    sleep 1
    before=$(thread_ticks)
    sleep "$idle"
    after=$(thread_ticks)
    join <(sort <<<"$before") <(sort <<<"$after") | awk -v label="$label" -v pid="$app_pid" -v idle="$idle" \
        -v scale="$(echo "100 / ($ticks_per_second * $idle)" | bc -l)" '
        { used = ($6 - $3) * scale; total += used
          name = ($1 == pid) ? "message" : ($2 == "JUCE_Timer") ? "timer" : "other"
          part[name] += used; wakes[name] += ($7 - $4) / idle }
        END { printf "  %-52s %5.2f %%  %5.0f/s  %5.2f %% %5.0f/s  %5.2f %% %5.0f/s  %5.2f %% %5.0f/s\n",
                     label, total, wakes["message"] + wakes["timer"] + wakes["other"],
                     part["message"], wakes["message"], part["timer"], wakes["timer"], part["other"], wakes["other"] }'
}

click_button() { xdotool mousemove --window "$window" 300 373 click 1; }

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Start to first painted frame ($starts starts, no device; peak memory of each start):"
for i in $(seq "$starts"); do
    printf '  start %d: %s\n' "$i" "$("$probe" CV_FU_TCompressor \
        env LD_PRELOAD="$shim" VBOOT_ABSENT=1 VBOOT_REPORT="$work/start$i-device.txt" "$app")"
done

echo
echo "Idle on each screen over ${idle} s: CPU (percentage of one core) and wake-ups per second,"
echo "in all, then of the message thread, the framework's timer thread and the bootloader thread:"
printf '  %-52s %7s  %7s  %15s  %15s  %15s\n' "screen" "CPU" "wakes" "message" "timer" "bootloader"
start_program update
measure_idle "welcome"
click_button
measure_idle "front-panel instructions"
update_cpu_before=$(cpu_ticks)
update_started=$(now_ms)
click_button
# The device report is written when the program closes the device, at the end of the update.
for _ in $(seq 2400); do [ -s "$work/update-device.txt" ] && break; sleep 0.05; done
[ -s "$work/update-device.txt" ] || { echo "measure-program: the update did not end within 120 s" >&2; exit 1; }
update_ms=$(( $(now_ms) - update_started ))
update_cpu=$(( $(cpu_ticks) - update_cpu_before ))
measure_idle "up-to-date"
click_button   # CLOSE
wait "$runner_pid" || true
runner_pid=""

start_program silent VBOOT_SILENT=1
click_button; sleep 0.5; click_button
sleep 7   # the device check's 30 tries run out after 5.8 s
measure_idle "updating, stopped: no response from the device"
stop_program

start_program wrong VBOOT_IDENTITY=0402
click_button; sleep 0.5; click_button
sleep 1
measure_idle "retry, wrong device (let go; looking for arrivals)"
stop_program

start_program absent VBOOT_ABSENT=1
click_button; sleep 0.5; click_button
sleep 2.5
measure_idle "retry, no device found"
stop_program

# The screens with the front-panel steps list the attached bootloaders 4 times a second; with
# the system's own hidapi that is a real enumeration of the machine's HID devices.
start_program system-hidapi LD_PRELOAD=
measure_idle "welcome, Debian's hidapi (not looking)"
click_button
measure_idle "instructions, Debian's hidapi (looking)"
stop_program

echo
printf 'Whole update (NEXT to device closed): %.2f s, CPU %.2f s (%.1f %% of one core)\n' \
    "$(echo "scale=3; $update_ms / 1000" | bc)" "$(echo "scale=3; $update_cpu / $ticks_per_second" | bc)" \
    "$(echo "scale=3; $update_cpu * 100000 / ($ticks_per_second * $update_ms)" | bc)"
echo "Peak memory (maximum resident set, whole run through every screen): $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/update-time.txt") KiB"
echo "Device report of that run: flashMatchesImage=$(sed -n 's/^flashMatchesImage=//p' "$work/update-device.txt")"
