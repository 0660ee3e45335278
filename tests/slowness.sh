# Sourced by the GUI tests, the Windows tests and the demo: how slow this machine is now, so
# that their waits grow with it instead of failing on a busy machine.
#
# measureSlowness sets SLOW_PERCENT (never below 100) from a fixed piece of shell work timed
# against what it takes on an idle 2-core machine, and exports it to screen_probe, which
# stretches its time-outs and the span a screen must stay unchanged by it. scaled MS prints
# MS stretched alike; scaledSeconds S prints whole seconds. An SLOW_PERCENT already set
# (by a caller that measured) is kept.

slownessQuietMs=60

measureSlowness() {
    if [ -z "${SLOW_PERCENT:-}" ]; then
        local started i took
        started=$(date +%s%3N)
        for ((i = 0; i < 20000; i++)); do :; done
        took=$(( $(date +%s%3N) - started ))
        SLOW_PERCENT=$(( took * 100 / slownessQuietMs ))
        [ "$SLOW_PERCENT" -ge 100 ] || SLOW_PERCENT=100
    fi
    export SLOW_PERCENT SCREEN_PROBE_SCALE_PERCENT=$SLOW_PERCENT
}

scaled() { echo $(( $1 * ${SLOW_PERCENT:-100} / 100 )); }
scaledSeconds() { echo $(( ($1 * ${SLOW_PERCENT:-100} + 99) / 100 )); }
