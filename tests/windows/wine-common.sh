# Shared by the Windows tests: the Wine prefix, the program window and its one button.
# Sourced, not run. The caller sets WINEPREFIX and PROBE (the host's screen_probe), and
# runs on a display of its own (scripts/with-xvfb.sh).

# Waits grow with how slow the machine is now (tests/slowness.sh).
# shellcheck source=../slowness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../slowness.sh"
measureSlowness

export WINEDEBUG=-all
# No prompts to fetch Mono or Gecko, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="

# In the program's 600 x 400 window: the one button, and the upper part of the text panel
# (above the progress bar, which moves on its own).
button=(225 358 150 30)
buttonCentre=(300 373)
panel=(50 150 500 125)

window=""
programPid=""

test_name=${test_name:-windows}
# shellcheck source=error-trap.sh
source "$(dirname "${BASH_SOURCE[0]}")/error-trap.sh"
reportUncheckedFailures "$test_name"
failureShot=""   # where fail() saves the window as it was, once a test has set it
fail() {
    echo "FAIL ($test_name): $*" >&2
    if [ -n "$window" ] && [ -n "$failureShot" ] && "$PROBE" shot "$window" "$failureShot" 2>/dev/null; then
        echo "  the window at that moment: $failureShot" >&2
    fi
    exit 1
}

nowMs() { date +%s%3N; }

# A Windows path for a file here (Wine maps the whole file system as drive Z:).
windowsPath() { printf 'Z:%s' "${1//\//\\}"; }

# Stops every Wine process of the prefix, so that nothing of this test outlives its display.
stopWine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# startProgram DIR LOG [NAME=VALUE...]: starts DIR/CV_FU_TCompressor.exe with these settings
# and waits (at most 60 s, scaled by screen_probe) for its window.
startProgram() {
    local dir=$1 log=$2 found
    shift 2
    (cd "$dir" && exec env "$@" wine ./CV_FU_TCompressor.exe) >"$log" 2>&1 &
    programPid=$!
    wine "$WINE_REPAINT" CV_FU_TCompressor >/dev/null 2>&1 &
    found=$("$PROBE" find 600 400 60000) || fail "no 600 x 400 window within 60 s (program output: $(tail -5 "$log"))"
    window=${found%% *}
}

programAlive() { kill -0 "$programPid" 2>/dev/null; }

# probeWait X Y W H MODE HASH TIMEOUT_MS: prints the settled hash of the region.
probeWait() {
    local reply
    reply=$("$PROBE" wait "$window" "$@") || return 1
    echo "${reply%% *}"
}

regionHash() { "$PROBE" hash "$window" "$@"; }

# Clicks, then moves the pointer away, so that the next screen is drawn without hover.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1 mousemove 0 0; }

shot() { "$PROBE" shot "$window" "$1" || fail "no screenshot $1"; }

# Waits (at most $1 s, scaled) for the program to end; fails unless its exit status is 0.
expectCleanExit() {
    local limit status=0 n
    limit=$(scaledSeconds "$1")
    for ((n = 0; n < limit * 10; n++)); do
        programAlive || break
        sleep 0.1
    done
    programAlive && fail "the program did not end within $limit s"
    wait "$programPid" || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with exit status $status"
}

# value FILE KEY: the value of KEY=... in a report.
value() { sed -n "s/^$2=//p" "$1"; }

# expectValue FILE KEY EXPECTED WHAT
expectValue() {
    local actual
    actual=$(value "$1" "$2")
    [ "$actual" = "$3" ] || fail "$4: $2 is '${actual}', expected '$3' (report: $1)"
}
