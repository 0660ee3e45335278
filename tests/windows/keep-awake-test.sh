#!/usr/bin/env bash
# KeepAwake's Windows code under Wine, through keep_awake_probe: it asks for a system-required
# power request, holds it or says in one line why it cannot, releases it and ends.
#
# What Wine can show: Wine 8.0's PowerCreateRequest, PowerSetRequest and PowerClearRequest are
# stubs that log a "fixme:powermgnt" line and fail with error 120 (not implemented), so there
# the probe reaches PowerCreateRequest, is refused, says so with Windows' words and goes on.
# That the request is set with the reason and cleared again can only be read in the code; a
# Wine that implements the calls gives "held", which passes too.
set -euo pipefail
test_name=windows.keep_awake
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

: "${KEEP_AWAKE_PROBE:?}" "${WORK:?}"
mkdir -p "$WORK"
log="$WORK/keep-awake-wine.log"
export WINEDEBUG=-all,fixme+powermgnt

status=0
said=$(printf '\n\n' | timeout "$(scaledSeconds 120)" wine "$KEEP_AWAKE_PROBE" 2>"$log") || status=$?
stopWine
first=$(sed -n 1p <<<"$said" | tr -d '\r')
second=$(sed -n 2p <<<"$said" | tr -d '\r')
echo "the probe said: $first / $second; Wine logged: $(grep powermgnt "$log" | tr -d '\r' | paste -sd ';')"

[ "$status" -eq 0 ] || fail "the probe ended with $status (its stderr: $(tail -5 "$log"))"
[ "$second" = released ] || fail "the probe said '$second' where it releases the hold"
case "$first" in
    held) ;;
    "not held: sleep cannot be held off: PowerCreateRequest: "*"(error "[0-9]*")")
        grep -q 'fixme:powermgnt:PowerCreateRequest' "$log" \
            || fail "PowerCreateRequest failed ('$first') without Wine's stub saying it was asked"
        ;;
    *) fail "the probe said '$first': neither held nor a reason naming the call and its error" ;;
esac
echo "PASS: $first"
