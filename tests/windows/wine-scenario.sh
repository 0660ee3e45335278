#!/usr/bin/env bash
# The unchanged Windows program under Wine, with the virtual bootloader's hidapi.dll beside
# it in place of the real one, walked through one scenario by its button the way a person
# would, or (keyboard) with keys typed into its focused window through the X test extension:
#
#   wine-scenario.sh update | no_device | wrong_identity | silent_device | writes_fail | keyboard
#
# Environment: WINEPREFIX (made by wine-prefix.sh), DIST (the program as it ships),
# VIRTUAL_HIDAPI, WINE_REPAINT (WineRepaint.cpp), PROBE (the host's screen_probe), IMAGE (the embedded firmware image),
# WORK (this test's directory; the screenshots and the device report stay there).
# Runs on a display of its own (scripts/with-xvfb.sh).
set -euo pipefail

scenario=${1:?usage: wine-scenario.sh update|no_device|wrong_identity|silent_device|writes_fail|keyboard}
test_name="windows.$scenario"
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX DIST VIRTUAL_HIDAPI WINE_REPAINT PROBE IMAGE WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

# A copy of the program as it ships, with the virtual hidapi.dll in the real one's place.
work=$WORK/$scenario
rm -rf "$work"
mkdir -p "$work/program"
cp "$DIST/CV_FU_TCompressor.exe" "$work/program/"
cp "$VIRTUAL_HIDAPI" "$work/program/hidapi.dll"
cmp -s "$DIST/CV_FU_TCompressor.exe" "$work/program/CV_FU_TCompressor.exe" || fail "the program copy differs"

report=$work/device-report.txt
failureShot=$work/failed.png
"$PROBE" prepare || fail "cannot prepare the display"

start() {   # the virtual device's settings
    startProgram "$work/program" "$work/program.log" \
        VBOOT_REPORT="$(windowsPath "$report")" VBOOT_EXPECT_HEX="$(windowsPath "$IMAGE")" "$@"
}

# welcome -> "START" -> instructions -> "NEXT" -> the button changes (hidden while updating,
# or already "RETRY" when the device is refused at once). Sets startHash, nextHash,
# hiddenHash, instructionsPanel and nextClickedMs.
walkToUpdating() {
    startHash=$(probeWait "${button[@]}" drawn - 60000) || fail "the welcome screen was not drawn"
    shot "$work/1-welcome.png"

    click "${buttonCentre[@]}"
    nextHash=$(probeWait "${button[@]}" not "$startHash" 30000) || fail "\"START\" changed nothing"
    instructionsPanel=$(regionHash "${panel[@]}")
    shot "$work/2-instructions.png"

    nextClickedMs=$(nowMs)
    click "${buttonCentre[@]}"
    hiddenHash=$(probeWait "${button[@]}" not "$nextHash" 30000) || fail "\"NEXT\" did not hide the button"
}

# One pixel of the window, as rrggbb.
pixel() {
    convert "x:$window[1x1+$1+$2]" -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}

# The retry screen: the only one after "NEXT" that shows the button again (its flat grey,
# resting or hovered, inside its bounds away from the text), as neither "START" nor "NEXT",
# over a text that differs from the instructions. Prints how long after "NEXT" it came.
expectRetryScreen() {
    local retryHash retryMs n colour=""
    for ((n = 0; n < $(scaled 600); n++)); do
        colour=$(pixel 228 361)
        [ "$colour" = 333333 ] || [ "$colour" = 5a5a5a ] && break
        sleep 0.1
    done
    retryMs=$(( $(nowMs) - nextClickedMs ))
    [ "$colour" = 333333 ] || [ "$colour" = 5a5a5a ] || fail "no button came back within 60 s (pixel $colour)"
    retryHash=$(probeWait "${button[@]}" drawn - 10000) || fail "the button did not settle"
    shot "$work/retry.png"
    [ "$retryHash" != "$nextHash" ] && [ "$retryHash" != "$startHash" ] ||
        fail "the button came back as \"START\" or \"NEXT\", not \"RETRY\""
    [ "$(regionHash "${panel[@]}")" != "$instructionsPanel" ] || fail "the retry screen shows the first instructions"
    echo "$retryMs"
}

closeWindow() {
    "$PROBE" close "$window" || fail "cannot ask the window to close"
    expectCleanExit 20
}

# The device report is written when the program closes the device and again at its exit.
waitForReport() {
    local n
    for ((n = 0; n < $(scaled 100); n++)); do
        [ -s "$report" ] && return 0
        sleep 0.1
    done
    fail "the virtual bootloader wrote no report"
}

case $scenario in
    update)
        # 1 ms per reply, as a full-speed USB device answers at best; with none the update
        # is over before its screen has settled, and there is nothing to see of it.
        start VBOOT_LATENCY_MS=1
        walkToUpdating
        sleep 1
        shot "$work/3-updating.png"
        finalHash=$(probeWait "${button[@]}" not "$hiddenHash" 300000) || fail "the update did not end within 300 s"
        echo "update took $(( $(nowMs) - nextClickedMs )) ms"
        shot "$work/4-up-to-date.png"
        [ "$finalHash" != "$startHash" ] && [ "$finalHash" != "$nextHash" ] ||
            fail "the update ended on \"START\" or \"NEXT\", not \"CLOSE\""
        click "${buttonCentre[@]}"   # CLOSE
        expectCleanExit 20
        waitForReport
        expectValue "$report" present 1 "the device was there"
        expectValue "$report" flashMatchesImage yes "the device's flash equals the image"
        expectValue "$report" finishSeen 1 "the device saw the closing command"
        expectValue "$report" smallestWrite 65 "every write is a whole report (report number and 64 bytes)"
        expectValue "$report" largestWrite 65 "no write is longer than one report"
        expectValue "$report" refusedWrites 0 "the device refused no write"
        expectValue "$report" badFrames 0 "every write held a good frame"
        expectValue "$report" openHandles 0 "the program closed the device"
        expectValue "$report" opens 1 "the program opened the device once"
        ;;
    no_device)
        start VBOOT_ABSENT=1
        walkToUpdating
        retryMs=$(expectRetryScreen)
        # The program looks for a device for 2 s before it gives up.
        [ "$retryMs" -ge 1900 ] || fail "the retry screen came $retryMs ms after \"NEXT\", before the 2 s wait for a device"
        echo "retry screen $retryMs ms after \"NEXT\""
        closeWindow
        waitForReport
        expectValue "$report" present 0 "no device existed"
        expectValue "$report" opens 0 "nothing was opened"
        ;;
    wrong_identity)
        start VBOOT_IDENTITY=0402
        walkToUpdating
        retryMs=$(expectRetryScreen)
        echo "retry screen $retryMs ms after \"NEXT\""
        closeWindow
        waitForReport
        expectValue "$report" commands.erase 0 "a device with the wrong identity was not erased"
        expectValue "$report" commands.program 0 "nothing was programmed"
        [ "$(value "$report" commands.checkDevice)" -ge 1 ] || fail "the device was never checked (report: $report)"
        expectValue "$report" openHandles 0 "the program closed the device"
        ;;
    silent_device)
        start VBOOT_SILENT=1
        walkToUpdating
        # 30 checks 200 ms apart, the last with its whole delay: the update stops after about
        # 6 s with a message and "RETRY".
        stoppedMs=$(expectRetryScreen)
        [ "$stoppedMs" -ge 5800 ] || fail "the update stopped $stoppedMs ms after \"NEXT\", before its 30 checks"
        text=$(bash "$(dirname "$0")/read-panel.sh" "$work/retry.png") || fail "cannot read the panel"
        [[ $text == therewasnoresponsefromdevice* ]] ||
            fail "the stopped screen reads '$text', not \"There was no response from device\""
        echo "no response shown with \"RETRY\" $stoppedMs ms after \"NEXT\""
        programAlive || fail "the program ended on its own"

        # "RETRY" starts a whole new update, which stops on the same screen.
        stoppedHash=$(regionHash "${button[@]}")
        click "${buttonCentre[@]}"
        probeWait "${button[@]}" is "$hiddenHash" 30000 >/dev/null || fail "\"RETRY\" did not start a new update"
        probeWait "${button[@]}" is "$stoppedHash" 60000 >/dev/null || fail "the new update did not stop on the same screen"
        shot "$work/stopped-again.png"
        closeWindow
        waitForReport
        expectValue "$report" commands.checkDevice 60 "the device check was sent 30 times in each update"
        expectValue "$report" commands.erase 0 "nothing was erased"
        expectValue "$report" opens 2 "each update opened the device"
        expectValue "$report" openHandles 0 "the program closed the device"
        ;;
    writes_fail)
        # Opened, but every write fails, as with the handle hidapi falls back to when the
        # read-write open is refused: the "could not be opened" screen after the first write,
        # with the library's words, not 30 unanswered checks.
        start VBOOT_WRITES_FAIL=1
        walkToUpdating
        retryMs=$(expectRetryScreen)
        text=$(bash "$(dirname "$0")/read-panel.sh" "$work/retry.png") || fail "cannot read the panel"
        [[ $text == thecompressorcouldnotbeopened* ]] ||
            fail "the retry screen reads '$text', not \"The Compressor could not be opened\""
        [[ $text == *writesrefused* ]] || fail "the retry screen does not give the library's words: '$text'"
        echo "\"could not be opened\" $retryMs ms after \"NEXT\""
        closeWindow
        waitForReport
        expectValue "$report" writeCalls 1 "the program stopped writing after the first write failed"
        expectValue "$report" commands.checkDevice 0 "no write reached the device"
        expectValue "$report" openHandles 0 "the program closed the device"
        ;;
    keyboard)
        start
        startHash=$(probeWait "${button[@]}" drawn - 60000) || fail "the welcome screen was not drawn"
        welcomePanel=$(regionHash "${panel[@]}")
        shot "$work/1-welcome.png"
        # Typed into whatever window has the focus, as a keyboard types: the program's own.
        xdotool key Return
        probeWait "${panel[@]}" not "$welcomePanel" 30000 >/dev/null || fail "Return on \"START\" changed nothing"
        nextHash=$(probeWait "${button[@]}" drawn - 10000) || fail "no \"NEXT\" button"
        shot "$work/2-instructions.png"
        [ "$nextHash" != "$startHash" ] || fail "the button still reads \"START\""
        # The first key showed the focus mark along the button's edge.
        [ "$(pixel 225 358)" = a0a0a0 ] || fail "no focus mark on \"NEXT\" (edge $(pixel 225 358))"
        xdotool key space
        probeWait "${button[@]}" not "$nextHash" 30000 >/dev/null || fail "Space on \"NEXT\" started no update"
        shot "$work/3-updating.png"
        # Closed while the device is written, the window would ask first: closed at the end.
        probeWait "${button[@]}" drawn - 300000 >/dev/null || fail "the update did not end within 300 s"
        closeWindow
        waitForReport
        expectValue "$report" opens 1 "Space on \"NEXT\" opened the device"
        ;;
    *)
        fail "unknown scenario $scenario"
        ;;
esac

echo "windows.$scenario passed"
