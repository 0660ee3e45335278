#!/usr/bin/env bash
# The real program driven with the keyboard alone, keys typed through the X test extension
# into the focused window as a keyboard types them (xdotool key, no window named: no
# synthetic events):
#   - a whole update against the virtual bootloader: Tab (the focus stays on the button and
#     its focus mark appears), Return for "START", Space for "NEXT", keys that must do nothing
#     while the update runs, Return for "CLOSE"; the device's flash then equals the image;
#   - Return on the retry screen without a device, and on the screen of a device that stopped
#     answering, each starts a new attempt;
#   - the window closed while programming: the question (read off the screen with tesseract)
#     and the program still running; Escape keeps updating, which ends up-to-date;
#   - a command-line update killed halfway: the welcome screen tells of it; logind (a stand-in
#     on a private bus) holds no lock on the welcome and instructions screens, one while the
#     update runs and none after it; that device updated, nothing more is told.
#   keyboard_test.sh <program> <screen_probe> <virtual hidapi library> <firmware image>
# Needs a display of its own with no window manager (the test runs it under with-xvfb.sh).
set -euo pipefail

program=$1
probe=$2

# Waits grow with how slow the machine is now (tests/slowness.sh).
# shellcheck source=../slowness.sh
source "$(dirname "$0")/../slowness.sh"
measureSlowness
virtualHidapi=$3
image=$4
work=$(mktemp -d)
pid=""
window=""

# In the program's 600 x 400 window: the button, and the upper part of the text panel
# (above the progress bar, which moves on its own).
button=(225 358 150 30)
panel=(50 150 500 125)

fail() {
    echo "FAIL: $*" >&2
    [ -n "$window" ] && "$probe" shot "$window" "$work/failed.png" 2>/dev/null &&
        echo "  the window at that moment: $work/failed.png (kept)" >&2 && trap - EXIT
    exit 1
}

cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$probe" prepare || fail "cannot prepare the display"

# start REPORT [NAME=VALUE...]: the program with the virtual bootloader and these settings.
start() {
    local report=$1 found
    shift
    # (A sanitizer build's runtime asks to be loaded first; the uninstrumented hidapi may stand before it.)
    env LD_PRELOAD="$virtualHidapi" ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        VBOOT_REPORT="$report" VBOOT_EXPECT_HEX="$image" "$@" "$program" &
    pid=$!
    found=$("$probe" find 600 400 60000) || fail "no 600 x 400 window within 60 s"
    window=${found%% *}
}

# wait_region REGION... MODE HASH TIMEOUT_MS: prints the settled hash.
wait_region() {
    local reply
    reply=$("$probe" wait "$window" "$@") || return 1
    echo "${reply%% *}"
}

# One pixel of the window, as rrggbb.
pixel() {
    convert "x:$window[1x1+$1+$2]" -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}

key() { xdotool key "$@"; }

# Waits (at most 20 s) for the program to end; fails unless its status is 0.
expect_clean_exit() {
    local status=0 n
    for ((n = 0; n < $(scaled 200); n++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end"
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

close_window() {
    "$probe" close "$window" || fail "cannot ask the window to close"
    expect_clean_exit
}

value() { sed -n "s/^$2=//p" "$1"; }

expect_value() {   # FILE KEY EXPECTED WHAT
    [ "$(value "$1" "$2")" = "$3" ] || fail "$4: $2 is '$(value "$1" "$2")', expected '$3'"
}

# --- A whole update with the keyboard alone -------------------------------------------------
report=$work/update.txt
# 1 ms per reply, as a full-speed USB device answers at best: the update lasts seconds, so
# the screen without a button settles and the keys below land while it runs.
start "$report" VBOOT_LATENCY_MS=1
welcomePanel=$(wait_region "${panel[@]}" drawn - 30000) || fail "the welcome screen was not drawn"
startButton=$(wait_region "${button[@]}" drawn - 10000) || fail "no \"START\" button"
[ "$(pixel 225 358)" = 333333 ] || fail "a focus mark before any key was pressed (edge $(pixel 225 358))"

# Tab has nowhere else to go; the first key shows the focus mark along the button's edge.
key Tab
wait_region "${button[@]}" not "$startButton" 5000 >/dev/null || fail "Tab showed no focus mark"
[ "$(pixel 225 358)" = a0a0a0 ] || fail "the button's edge is $(pixel 225 358) after Tab, not the focus mark"
[ "$(pixel 228 361)" = 333333 ] || fail "the focus mark reaches into the button"
[ "$("$probe" hash "$window" "${panel[@]}")" = "$welcomePanel" ] || fail "Tab changed the screen"

key Return
wait_region "${panel[@]}" not "$welcomePanel" 5000 >/dev/null || fail "Return on \"START\" changed nothing"
nextButton=$(wait_region "${button[@]}" drawn - 5000) || fail "no \"NEXT\" button"

key space
hidden=$(wait_region "${button[@]}" not "$nextButton" 5000) || fail "Space on \"NEXT\" changed nothing"

# Nothing to press while the update runs: these must not start a second one.
key Return space Tab Escape Return

wait_region "${button[@]}" not "$hidden" 120000 >/dev/null || fail "the update did not end within 120 s"
key Return   # "CLOSE"
expect_clean_exit
expect_value "$report" flashMatchesImage yes "the device's flash equals the image"
expect_value "$report" finishSeen 1 "the device saw the closing command"
expect_value "$report" opens 1 "one update, started once"
expect_value "$report" commands.checkDevice 1 "the device was checked once"

# walk_to_update REPORT [NAME=VALUE...]: starts the program and presses Return on "START" and
# on "NEXT". Sets instructionsPanel and hidden (the button's place while the update runs).
walk_to_update() {
    local nextButton
    start "$@"
    wait_region "${button[@]}" drawn - 30000 >/dev/null || fail "the welcome screen was not drawn"
    key Return
    instructionsPanel=$(wait_region "${panel[@]}" not "$welcomePanel" 5000) || fail "Return on \"START\" changed nothing"
    nextButton=$(wait_region "${button[@]}" drawn - 5000) || fail "no \"NEXT\" button"
    key Return
    hidden=$(wait_region "${button[@]}" not "$nextButton" 5000) || fail "Return on \"NEXT\" changed nothing"
}

# --- Return on the retry screen, without a device ---------------------------------------------
walk_to_update "$work/absent.txt" VBOOT_ABSENT=1
retryButton=$(wait_region "${button[@]}" not "$hidden" 10000) || fail "no retry screen without a device"
[ "$("$probe" hash "$window" "${panel[@]}")" != "$instructionsPanel" ] || fail "the retry screen shows the first instructions"

key Return   # "RETRY": the button goes while the program looks for the device again, then comes back
again=$(wait_region "${button[@]}" not "$retryButton" 5000) || fail "Return on \"RETRY\" started nothing"
[ "$again" = "$hidden" ] || fail "Return on \"RETRY\" did not bring the update screen back"
wait_region "${button[@]}" is "$retryButton" 10000 >/dev/null || fail "the second attempt did not end on the retry screen"
close_window

# --- Return on "RETRY" after the device stopped answering -------------------------------------
report=$work/silent.txt
walk_to_update "$report" VBOOT_SILENT=1
retryButton=$(wait_region "${button[@]}" not "$hidden" 30000) || fail "no \"RETRY\" after the device stayed silent"
key Return
wait_region "${button[@]}" not "$retryButton" 5000 >/dev/null || fail "Return on \"RETRY\" started nothing"
wait_region "${button[@]}" is "$retryButton" 30000 >/dev/null || fail "the second attempt did not end on \"RETRY\""
close_window
# 30 device checks in each attempt, on a device opened once for each.
expect_value "$report" opens 2 "a second attempt opened the device again"
expect_value "$report" commands.checkDevice 60 "the second attempt checked the device again"

# --- Closed while programming: the question, and Escape keeps updating --------------------------
# The panel's text as OCR reads it: lower case, letters only.
panel_text() {
    "$probe" shot "$window" "$work/panel.png" || fail "no screenshot"
    bash "$(dirname "$0")/../windows/read-panel.sh" "$work/panel.png"
}

wait_for_text() {   # PREFIX SECONDS
    local n text=""
    for ((n = 0; n < $(scaled "$2"); n++)); do
        text=$(panel_text)
        [[ $text == "$1"* ]] && return 0
        sleep 0.3
    done
    fail "the panel never read \"$1...\"; last: '$text'"
}

report=$work/kept.txt
# Slow enough that the question is read and answered while the update still runs.
walk_to_update "$report" VBOOT_LATENCY_MS=8
wait_for_text programming 60
"$probe" close "$window" || fail "cannot ask the window to close"
wait_region "${button[@]}" not "$hidden" 10000 >/dev/null || fail "closing while programming showed no question"
wait_for_text stoptheupdate 10
[[ $(panel_text) == *stoppingnowleavesthecompressor* ]] || fail "the question does not say what stopping does"
kill -0 "$pid" 2>/dev/null || fail "the program ended instead of asking"
key Escape
wait_region "${button[@]}" is "$hidden" 10000 >/dev/null || fail "Escape did not take the question away"
wait_region "${button[@]}" not "$hidden" 120000 >/dev/null || fail "the update did not end within 120 s"
wait_for_text yourcorvellacompressorisuptodate 10
key Return   # "CLOSE"
expect_clean_exit
expect_value "$report" flashMatchesImage yes "the kept update wrote the whole image"
expect_value "$report" opens 1 "the kept update was never started again"

# --- The hold on sleep, and an update that was cut off -----------------------------------------
# A private system bus with a stand-in logind (tests/support/logind_mock.py), and a history of
# this section's own, so that no other test's welcome screen tells of the cut-off update.
support=$(dirname "$0")/../support
coproc MOCK { /usr/bin/python3 "$support/logind_mock.py" serve; }
read -r bus <&"${MOCK[0]}" || fail "the stand-in logind did not start"
export DBUS_SYSTEM_BUS_ADDRESS=$bus XDG_STATE_HOME=$work/state
locks() { /usr/bin/python3 "$support/logind_mock.py" held "$bus" | wc -l; }
wait_for_locks() {   # COUNT SECONDS
    local n
    for ((n = 0; n < $(scaled "$2" * 10); n++)); do
        [ "$(locks)" -eq "$1" ] && return 0
        sleep 0.1
    done
    fail "logind holds $(locks) locks, not $1"
}

# The command line killed in the middle of programming leaves a start without an end.
env LD_PRELOAD="$virtualHidapi" VBOOT_LATENCY_MS=2 VBOOT_REPORT="$work/killed.txt" "$program" --update --allow-stand-in \
    >"$work/killed.out" 2>&1 &
killed=$!
for ((n = 0; n < $(scaled 600); n++)); do
    grep -q "Programming [1-9]" "$work/killed.out" && break
    sleep 0.1
done
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
wait_for_locks 0 30

report=$work/awake.txt
start "$report" VBOOT_LATENCY_MS=1
# (The panel is read as letters alone: the serial's digits are not in it.)
wait_for_text anupdatedidnotfinishupdateitagaincompressor 30
[ "$(locks)" -eq 0 ] || fail "a lock on the welcome screen"
wait_region "${button[@]}" drawn - 30000 >/dev/null || fail "the welcome screen was not drawn"
key Return
nextButton=$(wait_region "${button[@]}" drawn - 5000) || fail "no \"NEXT\" button"
[ "$(locks)" -eq 0 ] || fail "a lock on the instructions screen"
key Return
hidden=$(wait_region "${button[@]}" not "$nextButton" 5000) || fail "Return on \"NEXT\" changed nothing"
wait_for_locks 1 60
wait_region "${button[@]}" not "$hidden" 120000 >/dev/null || fail "the update did not end within 120 s"
wait_for_text yourcorvellacompressorisuptodate 10
wait_for_locks 0 30
key Return   # "CLOSE"
expect_clean_exit
expect_value "$report" flashMatchesImage yes "the update after the cut-off one"
calls=$(/usr/bin/python3 "$support/logind_mock.py" calls "$bus")
[ "$(wc -l <<<"$calls")" -eq 2 ] && ! grep -qv '"block"' <<<"$calls" ||
    fail "locks asked for: $calls (one for the killed update, one for the wizard's)"

# That device is up-to-date now: the next start tells of nothing.
unfinished=$(env LD_PRELOAD="$virtualHidapi" VBOOT_ABSENT=1 "$program" --update --json --allow-stand-in 2>/dev/null |
    grep -c '"event": "unfinished"' || true)
[ "$unfinished" -eq 0 ] || fail "the cut-off update is still told after its device was updated"
exec {MOCK[1]}>&-

echo "keyboard test passed"
