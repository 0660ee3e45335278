#!/usr/bin/env bash
# The Windows console program (CV_FU_TCompressor-cli.exe) as it ships, started from cmd under
# Wine with the virtual bootloader's hidapi.dll beside it: its lines reach the terminal and
# its exit status reaches the shell, for a whole update, for one of two devices at once and
# for no device; the update leaves its record in the user's local application data. A stand-in
# build refuses to update without --allow-stand-in; Ctrl-C and a log-off stop an update in
# order (status 8).
#
# Environment: WINEPREFIX (made by wine-prefix.sh), DIST, VIRTUAL_HIDAPI, IMAGE, WORK.
# Runs on a display of its own (scripts/with-xvfb.sh): the framework's message loop has a
# hidden window.
set -euo pipefail

test_name=windows.console
window= failureShot=
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX DIST VIRTUAL_HIDAPI IMAGE WORK END_SESSION; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
trap stopWine EXIT

work=$WORK/console
rm -rf "$work"
mkdir -p "$work/program"
cp "$DIST/CV_FU_TCompressor-cli.exe" "$work/program/"
cp "$VIRTUAL_HIDAPI" "$work/program/hidapi.dll"
program=$(windowsPath "$work/program/CV_FU_TCompressor-cli.exe")
report=$work/device-report.txt

# console ARGUMENTS [NAME=VALUE...]: runs the program through cmd; sets status and out
# (stdout with cmd's line ends made plain).
console() {
    local arguments=$1
    shift
    status=0
    env VBOOT_REPORT="$(windowsPath "$report")" VBOOT_EXPECT_HEX="$(windowsPath "$IMAGE")" "$@" \
        wine cmd /c "$program $arguments" >"$work/out" 2>"$work/err" || status=$?
    out=$(tr -d '\r' <"$work/out")
}

# The tests' build carries the stand-in image, which it writes only when told so.
console --update
[ "$status" -eq 10 ] && [ ! -e "$report" ] || fail "--update of a stand-in build without --allow-stand-in: status $status"

console "--update --allow-stand-in"
[ "$status" -eq 0 ] || fail "--update: status $status; stdout: $out; stderr: $(tail -5 "$work/err")"
[[ "$out" == *"Checking device..."* ]] || fail "--update printed no phase: $out"
[[ "$(tail -1 <<<"$out")" == *": Your Corvella Compressor is up-to-date! [stand-in image]" ]] || fail "--update's last line: $out"
expectValue "$report" flashMatchesImage yes "the device's flash after --update"

console "--all --json --allow-stand-in" VBOOT_DEVICES=2 VBOOT_SILENT_2=1
[ "$status" -eq 7 ] || fail "--all with one silent device: status $status; stdout: $out"
[[ "$(tail -1 <<<"$out")" == '{"version": 1, "event": "summary", "exitStatus": 7, "devices": 2, "updated": 1, "imageIsStandIn": true}' ]] ||
    fail "--all's summary: $(tail -1 <<<"$out")"
expectValue "$report.1" flashMatchesImage yes "the first device's flash after --all"

# Ctrl-C in the middle of programming: Wine hands a SIGINT of the program's process to its
# console control handler as CTRL_C_EVENT. The update stops in order: status 8, the device
# closed, every command it was sent counted.
rm -f "$report"
( console "--update --allow-stand-in" VBOOT_LATENCY_MS=8; echo "$status" >"$work/status" ) &
for _ in $(seq 1 600); do
    grep -q "Programming [1-9]" "$work/out" 2>/dev/null && break
    sleep 0.2
done
pkill -INT -f '^Z:.*CV_FU_TCompressor-cli\.exe' || fail "Ctrl-C: no program to interrupt; stdout: $(tr -d '\r' <"$work/out")"
wait
out=$(tr -d '\r' <"$work/out")
[ "$(cat "$work/status")" -eq 8 ] || fail "Ctrl-C: status $(cat "$work/status"); stdout: $out; stderr: $(cat "$work/err")"
[[ "$(tail -1 <<<"$out")" == *": Interrupted by Ctrl-C: the Compressor was left part-written "* ]] || fail "Ctrl-C's last line: $out"
expectValue "$report" closes 1 "the device closed after Ctrl-C"
expectValue "$report" badFrames 0 "no frame cut in half by Ctrl-C"

# A log-off in the middle of programming, as Windows tells it to a program's top-level windows
# (a console program that has loaded user32 gets no console event for it): the program
# declines while it writes, with a reason; told that the session ends anyway, it stops the
# update in order before it answers, so its record is written before Windows would end it.
rm -f "$report"
( console "--update --allow-stand-in" VBOOT_LATENCY_MS=8; echo "$status" >"$work/status" ) &
for _ in $(seq 1 600); do
    grep -q "Programming [1-9]" "$work/out" 2>/dev/null && break
    sleep 0.2
done
asked=$(wine "$END_SESSION" query CV_FU_TCompressor-cli 2>>"$work/end-session.log" | tr -d '\r')
[[ "$asked" == answer=0* ]] || fail "a log-off while programming was not declined: $asked"
ended=$(wine "$END_SESSION" end CV_FU_TCompressor-cli 2>>"$work/end-session.log" | tr -d '\r')
[ "$ended" = ended ] || fail "the log-off's end: $ended"
wait
out=$(tr -d '\r' <"$work/out")
[ "$(cat "$work/status")" -eq 8 ] || fail "log-off: status $(cat "$work/status"); stdout: $out; stderr: $(cat "$work/err")"
[[ "$(tail -1 <<<"$out")" == *": Interrupted by log-off: the Compressor was left part-written "* ]] || fail "log-off's last line: $out"
expectValue "$report" closes 1 "the device closed at the log-off"

console "--update --allow-stand-in" VBOOT_ABSENT=1
[ "$status" -eq 3 ] || fail "no device: status $status; stdout: $out"
[[ "$out" == "No bootloader found. "* ]] || fail "no device: $out"

console --help
[ "$status" -eq 0 ] && [[ "$out" == "Usage: CV_FU_TCompressor-cli "* ]] || fail "--help: status $status; $out"
# The console program has no wizard: its help names the program that has one.
[[ "$out" != *"opens the update wizard"* && "$out" == *"the update wizard is CV_FU_TCompressor.exe"* ]] \
    || fail "--help of the console program promises a wizard: $out"

history=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Corvella/CV_FU_TCompressor/history.jsonl' | head -1)
[ -n "$history" ] || fail "no history in the user's local application data"
grep -q '"from": "command line".*"result": "updated"' "$history" || fail "no record of the update in $history: $(tail -2 "$history")"

echo "windows.console passed"
