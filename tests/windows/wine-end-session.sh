#!/usr/bin/env bash
# The unchanged Windows program under Wine, with the virtual bootloader's hidapi.dll beside it,
# asked to end while it writes the device:
#
#   wine-end-session.sh stop_question   the window closed while programming: the question
#                                       shows and the program stays; Return keeps updating,
#                                       which ends up-to-date with the whole image
#   wine-end-session.sh end_session     a log-off: on the welcome screen the program agrees
#                                       and ends; while programming it declines (and shows the
#                                       question), and when the session ends anyway it stops
#                                       the update in order, records it as interrupted, ends
#
# Environment: as wine-scenario.sh, and END_SESSION (EndSession.cpp).
# Runs on a display of its own (scripts/with-xvfb.sh).
set -euo pipefail

scenario=${1:?usage: wine-end-session.sh stop_question|end_session}
test_name="windows.$scenario"
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX DIST VIRTUAL_HIDAPI WINE_REPAINT END_SESSION PROBE IMAGE WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

work=$WORK/$scenario
rm -rf "$work"
mkdir -p "$work/program"
cp "$DIST/CV_FU_TCompressor.exe" "$work/program/"
cp "$VIRTUAL_HIDAPI" "$work/program/hidapi.dll"

report=$work/device-report.txt
failureShot=$work/failed.png
"$PROBE" prepare || fail "cannot prepare the display"

start() {   # the virtual device's settings
    rm -f "$report"
    startProgram "$work/program" "$work/program.log" \
        VBOOT_REPORT="$(windowsPath "$report")" VBOOT_EXPECT_HEX="$(windowsPath "$IMAGE")" "$@"
}

# The panel's text as OCR reads it: lower case, letters only.
panelText() {
    shot "$work/panel.png"
    bash "$(dirname "$0")/read-panel.sh" "$work/panel.png"
}

# waitForPanel [not] PREFIX SECONDS: waits until the panel reads (or no longer reads) as
# starting with PREFIX.
waitForPanel() {
    local want=yes n text=""
    [ "$1" = not ] && { want=no; shift; }
    for ((n = 0; n < $(scaled "$2"); n++)); do
        text=$(panelText)
        if [[ $text == "$1"* ]]; then [ "$want" = yes ] && return 0; else [ "$want" = no ] && return 0; fi
        sleep 0.5
    done
    fail "the panel never read ${want/no/other than }\"$1...\"; last: '$text'"
}

# "START", "NEXT", then waits for "Programming...".
walkToProgramming() {
    local startHash nextHash
    startHash=$(probeWait "${button[@]}" drawn - 60000) || fail "the welcome screen was not drawn"
    click "${buttonCentre[@]}"
    nextHash=$(probeWait "${button[@]}" not "$startHash" 30000) || fail "\"START\" changed nothing"
    click "${buttonCentre[@]}"
    probeWait "${button[@]}" not "$nextHash" 30000 >/dev/null || fail "\"NEXT\" did not hide the button"
    waitForPanel programming 60
}

expectQuestion() {
    waitForPanel stoptheupdate 20
    [[ $(panelText) == *stoppingnowleavesthecompressor* ]] || fail "the question does not say what stopping does"
    shot "$work/question.png"
    programAlive || fail "the program ended instead of asking"
}

history() {
    find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Corvella/CV_FU_TCompressor/history.jsonl' | head -1
}

endSession() { wine "$END_SESSION" "$@" CV_FU_TCompressor 2>>"$work/end-session.log" | tr -d '\r'; }

case $scenario in
    stop_question)
        start VBOOT_LATENCY_MS=2
        walkToProgramming
        "$PROBE" close "$window" || fail "cannot ask the window to close"
        expectQuestion
        xdotool key Return   # "KEEP UPDATING", which has the focus
        waitForPanel not stoptheupdate 20
        probeWait "${button[@]}" drawn - 300000 >/dev/null || fail "the update did not end within 300 s"
        waitForPanel yourcorvellacompressorisuptodate 20
        click "${buttonCentre[@]}"   # CLOSE
        expectCleanExit 20
        expectValue "$report" flashMatchesImage yes "the device's flash equals the image"
        expectValue "$report" finishSeen 1 "the device saw the closing command"
        expectValue "$report" opens 1 "one update, never started again"
        ;;
    end_session)
        # Nothing written yet: the program agrees to the log-off and ends.
        start VBOOT_ABSENT=1
        probeWait "${button[@]}" drawn - 60000 >/dev/null || fail "the welcome screen was not drawn"
        answer=$(endSession query) || fail "no answer to the log-off on the welcome screen"
        [[ $answer == *answer=1* ]] || fail "the welcome screen declined the log-off: $answer"
        expectCleanExit 20

        # Wine's user32 keeps no block reason, but names each call of its stand-in, with the
        # window and the text, among its "fixme" messages.
        start VBOOT_LATENCY_MS=2 WINEDEBUG=-all,fixme+all
        walkToProgramming
        grep -q "ShutdownBlockReasonCreate.*firmware is being written" "$work/program.log" ||
            fail "no shutdown block reason while programming (program output: $work/program.log)"
        answer=$(endSession query) || fail "no answer to the log-off while programming"
        echo "while programming: $(tr '\n' ' ' <<<"$answer")"
        [[ $answer == *answer=0* ]] || fail "the log-off was not declined while programming: $answer"
        # Windows shows the reason; Wine keeps none (the reason-unavailable line says so).
        [[ $answer == *reason=* ]] && { [[ $answer == *"firmware is being written"* ]] || fail "another reason: $answer"; }
        expectQuestion

        ended=$(endSession end) || fail "no answer to the end of the session"
        [ "$ended" = ended ] || fail "end_session said '$ended'"
        expectCleanExit 20
        grep -q "ShutdownBlockReasonDestroy" "$work/program.log" || fail "the block reason was never taken back"
        expectValue "$report" openHandles 0 "the program closed the device"
        expectValue "$report" finishSeen 0 "the update was not finished"
        file=$(history)
        [ -n "$file" ] || fail "no history written"
        last=$(tail -1 "$file")
        grep -Eq '"result": ?"interrupted"' <<<"$last" || fail "the last record is not an interrupted update: $last"
        ;;
    *)
        fail "unknown scenario $scenario"
        ;;
esac

echo "windows.$scenario passed"
