#!/usr/bin/env bash
# Measures what the wizard costs while it waits on a screen where nothing moves: the real
# program, unchanged, under a private virtual display, with the virtual bootloader preloaded
# in front of the system's hidapi. For each screen it prints, over the given time, the CPU
# the process used (percentage of one core) and the wake-ups a second of each of its
# threads (context switches, voluntary and not, from /proc/<pid>/task/*/status).
#
#   tools/benchmark/measure-idle.sh <release build dir> [seconds per screen, default 10]
#
# The screens: welcome and front-panel instructions (no device: VBOOT_ABSENT=1), retry (no
# device found), up-to-date (after a whole update of a virtual device), and stopped (a device
# that never answers: VBOOT_SILENT=1, "There was no response from device"). The history goes
# to a temporary XDG_STATE_HOME. Needs CV_FU_TCompressor and hidapi_virtual built in that
# directory, and xdotool.
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

# The measurements run on a private virtual display of their own.
if [ -z "${CORVELLA_MEASURE_DISPLAY:-}" ]; then
    CORVELLA_MEASURE_DISPLAY=own exec bash "$(dirname "$0")/../../scripts/with-xvfb.sh" --screen 1024x768x24 \
        bash "$0" "$@"
fi

build=$(cd "${1:?usage: measure-idle.sh <release build dir> [seconds per screen]}" && pwd)
seconds=${2:-10}
app="$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
work=$(mktemp -d)

command -v xdotool >/dev/null || { echo "measure-idle: xdotool is missing (run scripts/setup.sh)" >&2; exit 1; }
[ -x "$app" ] && [ -f "$shim" ] || { echo "measure-idle: build CV_FU_TCompressor and hidapi_virtual in $build" >&2; exit 1; }

app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)

# Starts the program with these settings of the virtual device; sets app_pid and window.
start_program() {
    local name=$1; shift
    mkdir -p "$work/$name-state"
    env LD_PRELOAD="$shim" XDG_STATE_HOME="$work/$name-state" VBOOT_REPORT="$work/$name-device.txt" "$@" "$app" &
    app_pid=$!
    window=""
    local tries=0
    until [ -n "$window" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 3000 ] || { echo "measure-idle: no window after 30 s" >&2; exit 1; }
        sleep 0.01
        window=$(xdotool search --onlyvisible --name '^CV_FU_TCompressor$' 2>/dev/null | head -n 1 || true)
    done
}

stop_program() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

click_button() { xdotool mousemove --window "$window" 300 373 click 1; }

# Each thread as "<tid> <name> <CPU ticks> <context switches so far>"; names may hold
# spaces, so they are read from comm rather than stat.
threads() {
    local task
    for task in /proc/"$app_pid"/task/*; do
        echo "${task##*/} $(tr ' ' '_' < "$task/comm")" \
             "$(sed 's/.*) //' "$task/stat" | awk '{ print $12 + $13 }')" \
             "$(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
    done
}

process_ticks() { sed 's/.*) //' "/proc/$app_pid/stat" | awk '{ print $12 + $13 }'; }

# One line per screen: CPU and wake-ups of the whole process, then of each thread that woke
# (the message thread is the process's first; the others by the name the system keeps).
measure() {
    local label=$1 before after cpu_before cpu_after
    sleep 1
    cpu_before=$(process_ticks)
    before=$(threads)
    sleep "$seconds"
    after=$(threads)
    cpu_after=$(process_ticks)
    join <(sort <<<"$before") <(sort <<<"$after") | awk -v label="$label" -v pid="$app_pid" -v s="$seconds" \
        -v cpu="$(awk -v t="$((cpu_after - cpu_before))" -v hz="$ticks_per_second" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / (hz * s) }')" '
        { rate = ($7 - $4) / s; total += rate
          name = ($1 == pid) ? "message" : ($2 == "JUCE_Timer") ? "timer" : $2
          if (rate >= 0.05) detail = detail sprintf("  %s %.1f/s", name, rate) }
        END { printf "  %-14s %6s %%  %6.1f/s %s\n", label, cpu, total, detail }'
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Over ${seconds} s per screen, after 1 s to settle: CPU (percentage of one core), wake-ups"
echo "a second in all, then of each thread that woke:"

start_program absent VBOOT_ABSENT=1
measure "welcome"
click_button
measure "instructions"
click_button
# With no device the BootLoader gives up after 2 s and the retry screen shows.
sleep 3
measure "retry"
stop_program

start_program update
sleep 1   # the window is remade once, with the native title bar, as it starts
click_button
sleep 0.5
click_button
# The device report is written when the program closes the device, at the end of the update.
for _ in $(seq 2400); do [ -s "$work/update-device.txt" ] && break; sleep 0.05; done
[ -s "$work/update-device.txt" ] || { echo "measure-idle: the update did not end within 120 s" >&2; exit 1; }
measure "up-to-date"
stop_program

start_program silent VBOOT_SILENT=1
sleep 1
click_button
sleep 0.5
click_button
# The stopped update is written to the history as the stopped screen shows (after the
# device's 30 unanswered checks, about 6 s).
for _ in $(seq 2400); do grep -rqs '"stopped"' "$work/silent-state" && break; sleep 0.05; done
grep -rqs '"stopped"' "$work/silent-state" || { echo "measure-idle: the update did not stop within 120 s" >&2; exit 1; }
measure "stopped"
stop_program
