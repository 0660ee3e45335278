#!/usr/bin/env bash
# Both Windows programs under Wine without any display (DISPLAY unset, no X server), where
# Wine can make no window at all: the framework's message loop would have no window of its
# own, so an update would wait for ever, and the wizard would crash on the display it cannot
# find. Each must end, with its exit status and its one line: the versions at once (they need
# no window), an update and the wizard with status 1 and the reason.
#
# Environment: WINEPREFIX (made by wine-prefix.sh), DIST, VIRTUAL_HIDAPI, VERSION, WORK.
set -euo pipefail

test_name=windows.no_display
window= failureShot=
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"

for v in WINEPREFIX DIST VIRTUAL_HIDAPI VERSION WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
unset DISPLAY WAYLAND_DISPLAY
# A Wine session left by another test may have a display; this one must start without.
stopWine
trap stopWine EXIT

work=$WORK/no-display
rm -rf "$work"
mkdir -p "$work/program"
cp "$DIST/CV_FU_TCompressor.exe" "$DIST/CV_FU_TCompressor-cli.exe" "$work/program/"
# No device: an update that got going would look for one for ever.
cp "$VIRTUAL_HIDAPI" "$work/program/hidapi.dll"
limit=$(scaledSeconds 120)

# run PROGRAM ARGUMENT...: sets status, out (stdout) and said (the program's own lines on
# stderr, those that begin with its name; the rest is Wine's).
run() {
    local program=$1
    shift
    status=0
    (cd "$work/program" && VBOOT_ABSENT=1 timeout "$limit" wine "./$program.exe" "$@") >"$work/out" 2>"$work/err" || status=$?
    [ "$status" != 124 ] || fail "$program $* did not end within $limit s without a display (stderr: $(tail -5 "$work/err"))"
    out=$(tr -d '\r' <"$work/out")
    said=$(tr -d '\r' <"$work/err" | grep "^$program: " || true)
}

cannotMakeWindow="no window can be made on the desktop WinSta0\\Default (Wine has no X display: DISPLAY is not set, or no X server answers there)"

for program in CV_FU_TCompressor-cli CV_FU_TCompressor; do
    run "$program" --version
    [ "$status" = 0 ] || fail "$program --version: status $status; stderr: $(tail -5 "$work/err")"
    [ "$(head -1 <<<"$out")" = "$program $VERSION" ] || fail "$program --version printed: $out"

    for arguments in --update "--update --all"; do
        # shellcheck disable=SC2086   # two words for --all
        run "$program" $arguments
        [ "$status" = 1 ] || fail "$program $arguments: status $status, not 1; stdout: $out; stderr: $(tail -5 "$work/err")"
        [ "$said" = "$program: cannot update: $cannotMakeWindow; the update's message loop needs a hidden window there" ] ||
            fail "$program $arguments said: '$said'"
        [ -z "$out" ] || fail "$program $arguments printed on stdout: $out"
    done
done

# The wizard.
run CV_FU_TCompressor
[ "$status" = 1 ] || fail "the wizard without a display: status $status, not 1; stderr: $(tail -5 "$work/err")"
[ "$said" = "CV_FU_TCompressor: $cannotMakeWindow; the updater's window needs a graphical desktop" ] ||
    fail "the wizard without a display said: '$said'"

echo "windows.no_display passed"
