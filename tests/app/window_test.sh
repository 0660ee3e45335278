#!/usr/bin/env bash
# The real program on an X display: its window's title, size, position and window-manager
# hints, a second copy beside it, and a clean exit when a window is asked to close, on the
# welcome screen and in the middle of an update.
#   window_test.sh <program> <screen_probe> <virtual hidapi library>
# Needs a display of its own with no window manager (the test runs it under with-xvfb.sh). The copy that
# starts an update gets the virtual hidapi with no device, so no real device is touched.
set -euo pipefail

program=$1
probe=$2

# Waits grow with how slow the machine is now (tests/slowness.sh).
# shellcheck source=../slowness.sh
source "$(dirname "$0")/../slowness.sh"
measureSlowness
virtualHidapi=$3
title=CV_FU_TCompressor
pids=()

fail() { echo "FAIL: $*" >&2; exit 1; }

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# The atoms a window manager would have made must exist before the program starts (the
# display runs with -noreset, so they stay).
"$probe" prepare || fail "cannot prepare the display"

start_copy() {
    "$@" "$program" &
    pids+=($!)
}

# One pixel of a window, as rrggbb.
pixel() {
    convert "x:$1[1x1+$2+$3]" -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}

# Clicks the wizard's button and waits (at most 5 s) until the pixel at (228, 361), inside
# the button, is no longer the given colour.
click_button() {
    local window=$1 before=$2
    xdotool mousemove --window "$window" 300 373 click 1
    for _ in $(seq "$(scaled 50)"); do
        [ "$(pixel "$window" 228 361)" != "$before" ] && return 0
        sleep 0.1
    done
    fail "the click on the button changed nothing"
}

# Waits (at most 20 s) until this many windows carry the title, are shown and have kept
# their place and size for half a second; prints their ids. (The program makes its window,
# remakes it with the native title bar and sizes it to its content; a slow build, such as a
# sanitizer build, can be caught in between.)
wait_for_windows() {
    local count=$1 ids shape previous=""
    for _ in $(seq "$(scaled 40)"); do
        ids=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)
        shape=""
        if [ "$(printf '%s\n' "$ids" | grep -c .)" -ge "$count" ]; then
            shape=$(for id in $ids; do xwininfo -id "$id" 2>/dev/null | grep -E 'Absolute|Width|Height'; done)
            if [ -n "$shape" ] && [ "$shape" = "$previous" ]; then
                printf '%s\n' "$ids"
                return 0
            fi
        fi
        previous=$shape
        sleep 0.5
    done
    fail "expected $count settled window(s) named $title; last seen: ${ids:-none} ${shape}"
}

# Waits (at most 10 s) for a process to end; fails unless its status is 0.
expect_clean_exit() {
    local pid=$1 status=0
    for _ in $(seq "$(scaled 100)"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "process $pid did not end when its window was closed"
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "process $pid ended with status $status"
}

start_copy
window=$(wait_for_windows 1)

geometry=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ { print $2 }' <<< "$geometry")
height=$(awk '/^ *Height:/ { print $2 }' <<< "$geometry")
left=$(awk '/Absolute upper-left X:/ { print $4 }' <<< "$geometry")
top=$(awk '/Absolute upper-left Y:/ { print $4 }' <<< "$geometry")
[ "$width" = 600 ] && [ "$height" = 400 ] || fail "content is ${width}x${height}, not 600x400"

root=$(xwininfo -root)
screenWidth=$(awk '/^ *Width:/ { print $2 }' <<< "$root")
screenHeight=$(awk '/^ *Height:/ { print $2 }' <<< "$root")
[ "$left" = $(( (screenWidth - 600) / 2 )) ] && [ "$top" = $(( (screenHeight - 400) / 2 )) ] ||
    fail "window at $left,$top is not centred on the ${screenWidth}x${screenHeight} screen"

# The window manager is told: move, minimise, maximise and close, but never resize
# (function bit 2), and the window takes part in the close protocol.
motif=$(xprop -id "$window" _MOTIF_WM_HINTS)
read -r flags functions _ <<< "$(sed -e 's/.*= //' -e 's/,//g' <<< "$motif")"
[ $(( flags & 1 )) -eq 1 ] || fail "no window functions announced: $motif"
[ $(( functions & 2 )) -eq 0 ] || fail "resizing is offered: $motif"
[ $(( functions & 0x3c )) -eq $(( 0x3c )) ] || fail "move, minimise, maximise or close missing: $motif"
xprop -id "$window" WM_PROTOCOLS | grep -q WM_DELETE_WINDOW || fail "WM_DELETE_WINDOW not accepted"

# The icon that the native title bar and task bar show.
icon=$(xprop -id "$window" -notype 32c _NET_WM_ICON)
icon=${icon:0:200}
[[ "$icon" =~ =\ ([0-9]+),\ ([0-9]+), ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] || fail "no window icon: $icon"

# A second copy runs beside the first; closing one leaves the other.
# (A sanitizer build's runtime asks to be loaded first; the uninstrumented hidapi may stand before it.)
start_copy env LD_PRELOAD="$virtualHidapi" ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    VBOOT_ABSENT=1
mapfile -t windows < <(wait_for_windows 2)
second=$(printf '%s\n' "${windows[@]}" | grep -vx "$window" | head -1)
[ -n "$second" ] || fail "the second copy opened no window of its own"

"$probe" close "$window"
expect_clean_exit "${pids[0]}"
kill -0 "${pids[1]}" 2>/dev/null || fail "closing the first window ended the second copy"

# "START", then "NEXT": the button (at rest 333333, hovered 5a5a5a) goes and the update
# starts; closing the window now ends the update and the program at once.
[ "$(pixel "$second" 228 361)" = 333333 ] || fail "the button is not at rest on the welcome screen"
click_button "$second" 333333
click_button "$second" 5a5a5a
"$probe" close "$second"
expect_clean_exit "${pids[1]}"
pids=()

echo "window test passed"
