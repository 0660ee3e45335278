#!/usr/bin/env bash
# scripts/with-xvfb.sh, which every GUI test runs under: copies started at the same moment get
# displays of their own that no other process can open; the command's status comes back; a
# signal, or a server that goes away under the command, is named; nothing is left behind.
#   with_xvfb_test.sh <with-xvfb.sh>
set -euo pipefail

wrapper=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The wrapper's own temporary files go here, apart from those of tests running beside this one.
mkdir "$scratch/tmp"
export TMPDIR="$scratch/tmp"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Several at once, as ctest -j starts them. Each notes its display and server, checks that the
# display answers with its cookie and refuses a client without one, and holds on a moment so
# that all of them overlap.
copies=6
for i in $(seq "$copies"); do
    bash "$wrapper" bash -c '
        server=$(pgrep -P "$PPID" -x Xvfb)
        echo "$DISPLAY $server" >"$1"
        xdpyinfo >/dev/null 2>&1 || echo "own display refused" >>"$1.problems"
        XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && echo "opened without the cookie" >>"$1.problems"
        sleep 2' _ "$scratch/copy-$i" >"$scratch/copy-$i.out" 2>&1 &
done
wait

displays=$(cat "$scratch"/copy-? 2>/dev/null | awk '{ print $1 }' | sort)
[ "$(grep -c . <<<"$displays")" -eq "$copies" ] \
    || fail "expected $copies copies to report a display, got: $(cat "$scratch"/copy-*.out)"
[ "$(sort -u <<<"$displays" | grep -c .)" -eq "$(grep -c . <<<"$displays")" ] \
    || fail "copies started together shared a display: $(tr '\n' ' ' <<<"$displays")"
for problems in "$scratch"/copy-*.problems; do
    [ -e "$problems" ] && fail "$(basename "$problems" .problems): $(cat "$problems")"
done
while read -r display server; do
    [ -n "$server" ] || { fail "no X server found for $display"; continue; }
    ! kill -0 "$server" 2>/dev/null || fail "the server $server of $display is still running"
done < <(cat "$scratch"/copy-?)

# command | status | what stderr must hold ("" for nothing)
cases="exit 0|0|
exit 3|3|
kill -SEGV \$\$|139|ended by signal SIGSEGV (status 139)
kill \$(pgrep -P \$PPID -x Xvfb); sleep 1|1|ended while"

while IFS='|' read -r command status expected; do
    actual=0
    bash "$wrapper" bash -c "$command" >"$scratch/out" 2>"$scratch/err" || actual=$?
    [ "$actual" -eq "$status" ] || fail "'$command': status $actual, expected $status; stderr: $(cat "$scratch/err")"
    if [ -n "$expected" ]; then
        grep -Fq "$expected" "$scratch/err" || fail "'$command': stderr lacks '$expected': $(cat "$scratch/err")"
    else
        [ ! -s "$scratch/err" ] || fail "'$command': unexpected stderr: $(cat "$scratch/err")"
    fi
done <<<"$cases"

leftovers=$(ls -A "$TMPDIR")
[ -z "$leftovers" ] || fail "left behind in the temporary directory: $leftovers"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "with-xvfb test passed"
