#!/usr/bin/env bash
# The Windows program follows the user's interface language: under Wine, whose user language
# comes from LC_ALL, the welcome and the up-to-date screens of a German and of a Japanese
# user are those that --language de and --language ja show, and they are not the English
# ones. The German screens are also read (read-panel.sh) for their German words.
#
# Environment: WINEPREFIX (made by wine-prefix.sh), DIST (the program as it ships),
# VIRTUAL_HIDAPI, WINE_REPAINT (WineRepaint.cpp), PROBE (the host's screen_probe), WORK (this
# test's directory; the screenshots stay there). Runs on a display of its own
# (scripts/with-xvfb.sh).
set -euo pipefail

test_name=windows.language
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX DIST VIRTUAL_HIDAPI WINE_REPAINT PROBE WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
trap 'kill "$programPid" 2>/dev/null || true; stopWine' EXIT

work=$WORK/language
rm -rf "$work"
mkdir -p "$work/program"
cp "$DIST/CV_FU_TCompressor.exe" "$work/program/"
cp "$VIRTUAL_HIDAPI" "$work/program/hidapi.dll"
"$PROBE" prepare || fail "cannot prepare the display"

# launch NAME LC_ALL [ARGUMENT...] [NAME=VALUE...]: the program in that Unix locale, which
# Wine makes the user's language, with those arguments and settings (the virtual device's);
# waits for its window. Wine reads the locale when it starts, so none of it may still run.
launch() {
    local name=$1 locale=$2 found arguments=() settings=()
    shift 2
    for argument in "$@"; do
        if [[ $argument == VBOOT_*=* ]]; then settings+=("$argument"); else arguments+=("$argument"); fi
    done
    stopWine
    (cd "$work/program" && exec env LC_ALL="$locale" LANG="$locale" "${settings[@]}" wine ./CV_FU_TCompressor.exe "${arguments[@]}") \
        >"$work/$name.log" 2>&1 &
    programPid=$!
    wine "$WINE_REPAINT" CV_FU_TCompressor >/dev/null 2>&1 &
    found=$("$PROBE" find 600 400 60000) || fail "$name: no 600 x 400 window within 60 s (output: $(tail -5 "$work/$name.log"))"
    window=${found%% *}
    failureShot=$work/$name-failed.png
}

# One pixel of the window, as rrggbb.
pixel() {
    convert "x:$window[1x1+$1+$2]" -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}

# screens NAME LC_ALL [ARGUMENT...]: prints the hashes of the welcome screen (its panel and
# button) and, after an update, of the up-to-date screen; the screenshots are NAME-*.png.
screens() {
    local name=$1 welcomeButton welcomePanel nextHash doneButton="" colour n
    launch "$@" VBOOT_LATENCY_MS=1
    welcomeButton=$(probeWait "${button[@]}" drawn - 60000) || fail "$name: the welcome screen was not drawn"
    welcomePanel=$(probeWait "${panel[@]}" drawn - 10000) || fail "$name: the welcome panel did not settle"
    shot "$work/$name-welcome.png"
    click "${buttonCentre[@]}"
    nextHash=$(probeWait "${button[@]}" not "$welcomeButton" 30000) || fail "$name: START changed nothing"
    click "${buttonCentre[@]}"
    # The update hides the button; the up-to-date screen shows it again (its flat grey,
    # resting or hovered, away from the text), no longer as NEXT. However short the update,
    # its end is seen, whether or not the hidden button was.
    for ((n = 0; n < $(scaled 3000); n++)); do
        colour=$(pixel 228 361)
        if [ "$colour" = 333333 ] || [ "$colour" = 5a5a5a ]; then
            doneButton=$(regionHash "${button[@]}")
            [ "$doneButton" != "$nextHash" ] && break
        fi
        doneButton=""
        sleep 0.1
    done
    [ -n "$doneButton" ] || fail "$name: the update did not end with a button within 300 s"
    doneButton=$(probeWait "${button[@]}" drawn - 10000) || fail "$name: the last button did not settle"
    shot "$work/$name-done.png"
    echo "$welcomePanel $welcomeButton $(regionHash "${panel[@]}") $doneButton"
    click "${buttonCentre[@]}"   # CLOSE
    expectCleanExit 20
}

# The English welcome screen, for the other languages to differ from.
launch english en_US.UTF-8
englishPanel=$(probeWait "${panel[@]}" drawn - 60000) || fail "english: the welcome panel was not drawn"
shot "$work/english-welcome.png"
"$PROBE" close "$window" || fail "cannot ask the window to close"
expectCleanExit 20

declare -A seen
for language in de ja; do
    locale=$([ "$language" = de ] && echo de_DE.UTF-8 || echo ja_JP.UTF-8)
    asked=$(screens "$language-asked" C.UTF-8 --language "$language")
    system=$(screens "$language-system" "$locale")
    [ "$system" = "$asked" ] ||
        fail "with LC_ALL=$locale the screens are not those of --language $language (hashes: $system, not $asked; see $work/$language-*.png)"
    [ "${system%% *}" != "$englishPanel" ] || fail "with LC_ALL=$locale the welcome screen is the English one ($work/$language-system-welcome.png)"
    seen[$language]=${system%% *}
    echo "LC_ALL=$locale: the screens of --language $language"
done
[ "${seen[de]}" != "${seen[ja]}" ] || fail "the German and the Japanese welcome screens are the same"

# What the German screens say (read-panel.sh keeps the letters A-Z, so umlauts drop out).
# These panels are full of text: tesseract's worker threads, each spinning for work, take
# minutes over it on a busy machine, where one thread reads it in seconds.
export OMP_THREAD_LIMIT=1
welcome=$(bash "$(dirname "$0")/read-panel.sh" "$work/de-system-welcome.png") || fail "cannot read the German welcome screen"
[[ $welcome == *willkommen* ]] || fail "the German welcome screen reads '$welcome', without \"Willkommen\""
upToDate=$(bash "$(dirname "$0")/read-panel.sh" "$work/de-system-done.png") || fail "cannot read the German up-to-date screen"
[[ $upToDate == *neuestenstand* ]] || fail "the German up-to-date screen reads '$upToDate', without \"neuesten Stand\""

echo "windows.language passed"
