#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and takes the display down afterwards.
#
#   scripts/with-xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] <command> [argument...]
#   scripts/with-xvfb.sh --help   prints this text and does nothing else
#
# Commands started at the same moment (ctest -j) never share a server: the X server picks a
# free display number itself and reports it (-displayfd), where choosing a number first and
# starting the server on it afterwards is a race. Only this command holds the server's
# cookie, so no other process can attach to the display either; that matters because a
# framework program without DISPLAY tries ":0", the first number such a server takes.
#
# Exits with the command's status. A command ended by a signal, or a server that went away
# under the command, is named on stderr with the server's own log.
set -euo pipefail

case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac

screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
    screen=${2:?"--screen needs WIDTHxHEIGHTxDEPTH"}
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: with-xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] <command> [argument...]" >&2
    exit 2
fi

for tool in Xvfb xauth; do
    command -v "$tool" >/dev/null || { echo "with-xvfb: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
xvfb_pid=""
command_pid=""

cleanup()
{
    [ -z "$command_pid" ] || kill "$command_pid" 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
# A test runner that gives up on the command (a time-out) ends this script: the command and
# the server go with it.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

server_log()
{
    sed 's/^/  Xvfb: /' "$dir/xvfb.log" >&2
}

# The server accepts only clients that show this cookie; the display number in the server's
# file does not matter, the client's entry is made once the number is known.
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
touch "$dir/server-auth" "$dir/client-auth"
xauth -q -f "$dir/server-auth" add :0 . "$cookie"

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -auth "$dir/server-auth" -noreset -nolisten tcp \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!

# The number arrives once the server accepts connections; a server that fails closes the
# pipe without one.
number=""
read -r -t 60 number <"$dir/display" || true
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    echo "with-xvfb: the X server did not start within 60 s (got '${number}'); its log:" >&2
    server_log
    exit 1
fi

export DISPLAY=":$number"
export XAUTHORITY="$dir/client-auth"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

"$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""

if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    echo "with-xvfb: '$*' was ended by signal SIG$(kill -l $((status - 128))) (status $status)" >&2
fi
if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: the X server on $DISPLAY ended while '$*' ran; its log:" >&2
    server_log
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
