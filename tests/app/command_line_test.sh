#!/usr/bin/env bash
# The real program's command line and its start without a usable display: the status, what
# goes to stdout and to stderr, and that no device was touched (the virtual hidapi library,
# preloaded, writes its report only once the program has called it).
#   command_line_test.sh <program> <virtual hidapi library> <version>
# Runs on a display of its own (with-xvfb.sh); the cases choose which display the program sees.
set -euo pipefail

program=$1
virtualHidapi=$2
version=$3
name=$(basename "$program")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

[ -n "${DISPLAY:-}" ] || { echo "FAIL: the test needs a display of its own" >&2; exit 1; }
nowhere=:59999
[ ! -e "/tmp/.X11-unix/X${nowhere#:}" ] || { echo "FAIL: display $nowhere exists here" >&2; exit 1; }
: >"$scratch/no-cookie"

# The texts are extended regular expressions for the whole of stdout and stderr (a "." also
# matches a line break); the last column is the number of lines stderr must have.
v=${version//./\\.}
# case | arguments | display the program sees | status | stdout | stderr | stderr's lines
cases="version|--version|own|0|$name $v.Firmware image SHA-256: [0-9a-f]{64}.Firmware image: .+||0
help|--help|own|0|Usage: $name \\[--help . --version\\].*--help.*--version.*||0
short help|-h|own|0|Usage: $name .*||0
unknown option|--frobnicate|own|2||$name: unknown option '--frobnicate'.Usage: $name .*|-
a file name|firmware.hex|own|2||$name: unknown option 'firmware\\.hex'.Usage: $name .*|-
two options|--version --help|own|2||$name: more than one option.Usage: $name .*|-
no DISPLAY|-|unset|1||$name: no X display: DISPLAY is not set; .*desktop|1
empty DISPLAY|-|empty|1||$name: no X display: DISPLAY is not set; .*desktop|1
no server there|-|$nowhere|1||$name: cannot open the X display \"$nowhere\" \\(.+\\); .*desktop|1
a display it may not use|-|own, no cookie|1||$name: cannot open the X display \"$DISPLAY\" \\(.+\\); .*desktop|1"

while IFS='|' read -r title arguments display status expectedOut expectedErr errLines; do
    report="$scratch/$title.report"
    # (A sanitizer build's runtime asks to be loaded first; the uninstrumented hidapi may
    # stand before it.)
    settings=(LD_PRELOAD="$virtualHidapi" VBOOT_REPORT="$report"
              ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
    case "$display" in
        own)              ;;
        unset)            settings=(-u DISPLAY "${settings[@]}") ;;
        empty)            settings+=(DISPLAY=) ;;
        "own, no cookie") settings+=(XAUTHORITY="$scratch/no-cookie") ;;
        *)                settings+=(DISPLAY="$display") ;;
    esac
    args=()
    [ "$arguments" = - ] || read -r -a args <<<"$arguments"

    # A program that opened its wizard instead would still be running after 30 s.
    actual=0
    timeout 30 env "${settings[@]}" "$program" "${args[@]}" >"$scratch/out" 2>"$scratch/err" || actual=$?

    # A debug build of the framework announces its version on stderr as it loads.
    sed -i '1{/^JUCE v[0-9.]*$/d}' "$scratch/err"
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
    if [ "$actual" -eq 124 ]; then
        fail "$title: still running after 30 s (it started the wizard)"
    elif [ "$actual" -ne "$status" ]; then
        fail "$title: status $actual, expected $status; stdout: '$out'; stderr: '$err'"
    fi
    [[ "$out" =~ ^${expectedOut}$ ]] || fail "$title: stdout is '$out', expected /$expectedOut/"
    [[ "$err" =~ ^${expectedErr}$ ]] || fail "$title: stderr is '$err', expected /$expectedErr/"
    if [ "$errLines" != - ] && [ "$(wc -l <"$scratch/err")" -ne "$errLines" ]; then
        fail "$title: stderr has $(wc -l <"$scratch/err") line(s), expected $errLines: '$err'"
    fi
    if [ -e "$report" ]; then
        fail "$title: the program called hidapi: $(tr '\n' ' ' <"$report")"
    fi
done <<<"$cases"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "command line test passed"
