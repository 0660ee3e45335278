#!/usr/bin/env bash
# Shows the whole update working without the hardware: the real, unchanged program runs
# against the virtual bootloader (preloaded in front of the system's hidapi) under a
# virtual display, is walked through every screen by its own button, and a screenshot of
# each screen is saved. A second run without a device shows the retry screen, a third one
# with a device this user may not open the screen that says so.
#
#   scripts/demo.sh <program> [output directory, default build/demo]
#   scripts/demo.sh --help   prints this text and does nothing else
#
# It replaces only the files it writes (the six screenshots 1-welcome.png to 6-no-access.png
# and the device reports device-*.txt), so it may write into docs/screenshots, which holds
# the Windows program's screenshots too.
#
# Exits non-zero unless the update reached its last screen with the virtual device's
# flash equal to the image, the run without a device reached the retry screen, and the run
# without access reached a retry screen of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac

# Everything below runs on a private virtual display, so the demo looks the same on every
# machine and never meets another program's windows.
if [ -z "${CORVELLA_DEMO_DISPLAY:-}" ]; then
    CORVELLA_DEMO_DISPLAY=own exec bash scripts/with-xvfb.sh --screen 1024x768x24 bash scripts/demo.sh "$@"
fi

app=${1:?usage: demo.sh <program> [output directory]}
out=${2:-build/demo}
build=$(cd "$(dirname "$app")/../../.." && pwd)
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
probe="$build/tools/screenprobe/screen_probe"
# Waits grow with how slow the machine is now (screen_probe's too).
# shellcheck source=../tests/slowness.sh
source "$(dirname "$0")/../tests/slowness.sh"
measureSlowness
image=$(sed -n 's/^CORVELLA_FIRMWARE_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")
shots=(1-welcome 2-instructions 3-updating 4-up-to-date 5-retry 6-no-access)
reports=(device-update device-absent device-no-access)
mkdir -p "$out"
# A shot left from an earlier run must not pass for one of this run.
for name in "${shots[@]/%/.png}" "${reports[@]/%/.txt}"; do
    rm -f "$out/$name"
done

for tool in xdotool import convert bc; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
}
trap cleanup EXIT
# A desktop's window manager has made these atoms before any program starts; without them
# the program could not recognise a request to close its window.
"$probe" prepare

now() { date +%s.%N; }
seconds_since() { echo "$(now) - $1" | bc; }

# A sanitizer build's runtime asks to be loaded first; the preloaded hidapi, which has no
# instrumented code of its own, may stand before it.
asan_options="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

window=""
start_program() {   # $1: report file; the rest: settings of the virtual device
    local report=$1; shift
    env LD_PRELOAD="$shim" ASAN_OPTIONS="$asan_options" VBOOT_REPORT="$report" VBOOT_EXPECT_HEX="$image" \
        "$@" "$app" &
    app_pid=$!
    window=""
    local tries status
    for tries in $(seq "$(scaled 600)"); do   # at most 60 s, scaled
        window=$(xdotool search --onlyvisible --name '^CV_FU_TCompressor$' 2>/dev/null | head -n 1) || true
        [ -z "$window" ] || break
        if ! kill -0 "$app_pid" 2>/dev/null; then
            status=0
            wait "$app_pid" || status=$?
            app_pid=""
            echo "demo: the program ended with status $status before it showed its window" >&2
            exit 1
        fi
        sleep 0.1
    done
    [ -n "$window" ] || { echo "demo: the program showed no window within $((tries / 10)) s" >&2; exit 1; }
    button_hash=$(await_button drawn - 60000) || { echo "demo: the window was not painted within 60 s" >&2; exit 1; }
}
# The screens are told apart by the button's region, as the screen probe sees it: a new label,
# or no button at all. Each click leaves the pointer off the window, so no screen is drawn
# with its button hovered and a hash taken before a click stays comparable after it.
button=(225 358 150 30)
panel=(50 150 500 125)   # the text, above the progress bar
click_button() { xdotool mousemove --window "$window" 300 373 click 1 mousemove 0 0; }
# await_button / await_panel MODE HASH TIMEOUT_MS: prints the settled region's hash.
await_region() {
    local reply status=0
    reply=$("$probe" wait "$window" "$@") || status=$?
    echo "${reply%% *}"
    return $status
}
await_button() { await_region "${button[@]}" "$@"; }
await_panel() { await_region "${panel[@]}" "$@"; }
# Clicks and waits for the button to change: prints the next screen's button hash.
click_and_await() {   # $1: the button hash now, $2: seconds
    click_button
    await_button not "$1" $(($2 * 1000))
}
# START, NEXT, then the retry screen: the button hides while the program looks for the device
# and comes back as "RETRY". A screen that never comes is not fatal here: the checks of the
# retry screens below then say so.
await_retry_screen() {
    local next hidden
    next=$(click_and_await "$button_hash" 30) && hidden=$(click_and_await "$next" 30) \
        && await_button not "$hidden" 30000 > /dev/null || echo "demo: no retry screen within 30 s" >&2
}
screenshot() { import -window "$window" "$out/$1.png"; echo "  screen: $out/$1.png"; }
wait_for_file() {   # $1: file, $2: seconds (scaled)
    for _ in $(seq $(( $(scaledSeconds "$2") * 10 ))); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}
setting() { sed -n "s/^$1=//p" "$2"; }

echo "Update against the virtual bootloader:"
report="$out/device-update.txt"
# The device answers 1 ms after each command, as a full-speed USB device does at best: at no
# latency the whole update is over in a fraction of a second, before its screen has settled.
start_program "$report" VBOOT_LATENCY_MS=1
screenshot 1-welcome
next_hash=$(click_and_await "$button_hash" 30) || { echo "demo: START did not lead to the instructions" >&2; exit 1; }
instructions_panel=$("$probe" hash "$window" "${panel[@]}")
screenshot 2-instructions
started=$(now)
hidden_hash=$(click_and_await "$next_hash" 30) || { echo "demo: NEXT did not start the update" >&2; exit 1; }
# The device check and the erase take milliseconds against the virtual device; the first
# text to stay is "Programming...".
await_panel not "$instructions_panel" 30000 > /dev/null || { echo "demo: the update showed no text" >&2; exit 1; }
screenshot 3-updating
# The device report is written when the program closes the device, right after the last step.
wait_for_file "$report" 120 || { echo "demo: the update did not finish within 120 s" >&2; exit 1; }
took=$(seconds_since "$started")
await_button not "$hidden_hash" 30000 > /dev/null || { echo "demo: no button after the update" >&2; exit 1; }
screenshot 4-up-to-date
click_button   # CLOSE
status=0
wait "$app_pid" || status=$?
app_pid=""

echo "Without a device:"
start_program "$out/device-absent.txt" VBOOT_ABSENT=1
await_retry_screen   # nothing to find: the retry screen after 2 s
screenshot 5-retry
# The retry screen is the only one after NEXT that shows the button again: a flat grey
# (resting or hovered) inside the button's bounds, away from its text.
button_pixel=$(convert "$out/5-retry.png" -format '%[hex:p{228,360}]' info: | cut -c1-6)
case "$button_pixel" in 333333|5A5A5A) retry_shown=yes ;; *) retry_shown=no ;; esac
"$probe" close "$window"
absent_status=0
wait "$app_pid" || absent_status=$?
app_pid=""

echo "A device this user may not open:"
start_program "$out/device-no-access.txt" VBOOT_OPEN_ERRNO=EACCES
await_retry_screen   # the device is found but its open fails: a retry screen of its own after 2 s
screenshot 6-no-access
no_access_button=$(convert "$out/6-no-access.png" -format '%[hex:p{228,360}]' info: | cut -c1-6)
# Its own text: the panel differs from the retry screen's without a device.
panel() { convert "$1" -crop 500x205+50+150 +repage rgb:- | md5sum | cut -c1-32; }
case "$no_access_button" in 333333|5A5A5A) no_access_shown=yes ;; *) no_access_shown=no ;; esac
[ "$(panel "$out/6-no-access.png")" != "$(panel "$out/5-retry.png")" ] || no_access_shown="no (the no-device text)"
"$probe" close "$window"
no_access_status=0
wait "$app_pid" || no_access_status=$?
app_pid=""
# The virtual library writes its report at the program's exit when the device was never opened.
no_access_report="$out/device-no-access.txt"
[ "$(setting refusedOpens "$no_access_report")" -ge 1 ] 2>/dev/null && [ "$(setting opens "$no_access_report")" = 0 ] \
    || no_access_shown="no (the device was not refused: $(setting refusedOpens "$no_access_report") refused, $(setting opens "$no_access_report") opened)"

matches=$(setting flashMatchesImage "$report")
echo
echo "Summary"
printf '  update time (NEXT to device closed): %.1f s\n' "$took"
echo "  program commands sent:                $(setting commands.program "$report")"
echo "  data records stored by the device:    $(setting recordsStored "$report")"
echo "  closing command seen:                 $(setting finishSeen "$report")"
echo "  device flash equals the image:        $matches"
echo "  program exit status after CLOSE:      $status"
echo "  exit status after closing the window:  $absent_status"
echo "  retry screen without a device:        $retry_shown"
echo "  no-access screen (device refused):    $no_access_shown"
echo "  exit status after closing it:          $no_access_status"
echo "  screenshots:                          $out"

[ "$matches" = yes ] && [ "$status" -eq 0 ] && [ "$retry_shown" = yes ] && [ "$absent_status" -eq 0 ] \
    && [ "$no_access_shown" = yes ] && [ "$no_access_status" -eq 0 ]
