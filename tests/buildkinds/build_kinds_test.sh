#!/usr/bin/env bash
# The two kinds of build side by side: the stand-in build (this tree, with the committed
# stand-in firmware image) and a maker build (a second tree of the project with another
# made-up image in the place of the device maker's, which is never committed).
#
#   build_kinds_test.sh maker-build   makes the maker build: its image, configured, built
#   build_kinds_test.sh version       --version of each kind: the image's SHA-256, stand-in or not
#   build_kinds_test.sh screens       every screen of each kind (the demo's screenshots) against
#                                     the committed docs/screenshots: the maker build's equal
#                                     pixel for pixel, the stand-in build's equal outside the
#                                     marking and marked inside it
#   build_kinds_test.sh artefacts     the Debian package's name for each kind, the stand-in
#                                     refused without the option; build-windows.sh's refusal
#                                     and --help
#   build_kinds_test.sh run           scripts/run.sh with a compressor attached (a fake sysfs):
#                                     the maker build starts the updater, the stand-in build
#                                     says why not and runs the demo; --help does nothing else
#
# Settings come from the environment (CMakeLists.txt beside this file): SOURCE_DIR,
# STAND_IN_TREE, MAKER_TREE, MAKER_IMAGE, MAKE_IMAGE, CPACK, PACKAGE, VERSION, ALLOW_STAND_IN.
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

program() { echo "$1/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"; }
stand_in_image=$SOURCE_DIR/resources/firmware.hex

# kind | build tree | image it carries | what --version says of it
kinds() {
    echo "stand-in|$STAND_IN_TREE|$stand_in_image|STAND-IN (made-up data for the demo and tests; never write it to a real compressor)"
    echo "maker|$MAKER_TREE|$MAKER_IMAGE|given at build time (not the stand-in)"
}

# The maker's image: the stand-in's generator with another seed, so it is a valid image of
# the same shape that differs in every block.
make_maker_build() {
    "$MAKE_IMAGE" "$MAKER_IMAGE" 0x4d414b4552
    ! cmp -s "$MAKER_IMAGE" "$stand_in_image" || { echo "FAIL: the maker's image is the stand-in" >&2; exit 1; }
    cmake -S "$SOURCE_DIR" -B "$MAKER_TREE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCORVELLA_FIRMWARE_IMAGE="$MAKER_IMAGE"
    cmake --build "$MAKER_TREE" -j "$(nproc)" --target CV_FU_TCompressor hidapi_virtual screen_probe
}

check_version() {
    local kind tree image says out expected
    while IFS='|' read -r kind tree image says; do
        out=$(env -u DISPLAY "$(program "$tree")" --version) || fail "$kind: --version failed: $out"
        out=$(head -n 3 <<<"$out")   # the languages after it are the package test's
        expected="CV_FU_TCompressor $VERSION
Firmware image SHA-256: $(sha256sum "$image" | cut -d ' ' -f 1)
Firmware image: $says"
        [ "$out" = "$expected" ] || fail "$kind: --version says
$out
expected
$expected"
    done < <(kinds)
}

# The marking: a band over the top 18 rows and a frame 4 pixels wide round the screen.
marking=(-draw "rectangle 0,0 599,17" -draw "rectangle 0,0 3,399" -draw "rectangle 596,0 599,399"
         -draw "rectangle 0,396 599,399")
# The progress bar's stripes move, so the update's screen is compared without the bar. The
# committed screenshots of the screens after a click show the button under the pointer,
# which the demo now moves away, so the button is left out of every comparison.
bar=(-draw "rectangle 60,280 534,304")
button=(-draw "rectangle 225,358 374,387")

# differing_pixels A B [DRAW...]: how many pixels differ once the areas drawn are blanked in both.
differing_pixels() {
    local a=$1 b=$2 count status=0
    shift 2
    convert "$a" -fill black "$@" "$work/a.png"
    convert "$b" -fill black "$@" "$work/b.png"
    count=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1) || status=$?
    [ "$status" -le 1 ] || { echo "compare failed: $count" >&2; return 1; }
    echo "$count"
}

check_screens() {
    local kind tree shot name committed outside inside both
    while IFS='|' read -r kind tree _ _; do
        bash "$SOURCE_DIR/scripts/demo.sh" "$(program "$tree")" "$work/$kind" >"$work/$kind.log" 2>&1 ||
            { fail "$kind: the demo failed: $(tail -20 "$work/$kind.log")"; continue; }
        for shot in 1-welcome 2-instructions 3-updating 4-up-to-date 5-retry 6-no-access; do
            committed=$SOURCE_DIR/docs/screenshots/$shot.png
            name="$kind: $shot"
            [ -f "$work/$kind/$shot.png" ] || { fail "$name: the demo took no screenshot"; continue; }
            both=("${button[@]}")
            [ "$shot" != 3-updating ] || both+=("${bar[@]}")
            # The whole screen but the marking (and the moving bar) equals today's.
            outside=$(differing_pixels "$work/$kind/$shot.png" "$committed" "${marking[@]}" "${both[@]}") ||
                { fail "$name: cannot compare"; continue; }
            [ "$outside" = 0 ] || fail "$name: $outside pixels outside the marking differ from $committed"
            # Only the marking itself tells the kinds apart.
            inside=$(differing_pixels "$work/$kind/$shot.png" "$committed" "${both[@]}") ||
                { fail "$name: cannot compare"; continue; }
            if [ "$kind" = maker ]; then
                [ "$inside" = 0 ] || fail "$name: $inside pixels of the marking's area differ from $committed"
            elif [ "$inside" -lt 5000 ]; then
                fail "$name: only $inside pixels differ from $committed: the stand-in is not marked"
            fi
        done
    done < <(kinds)
}

# package TREE DIR [CPACK OPTION...]: cpack's status; its output in DIR.log
package() {
    local tree=$1 dir=$2 status=0
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir"
    "$CPACK" -G DEB "$@" --config "$tree/CPackConfig.cmake" -B "$dir" >"$dir.log" 2>&1 || status=$?
    return $status
}

debs_in() { (cd "$1" && ls -- *.deb 2>/dev/null) || true; }

check_artefacts() {
    local arch refusal
    arch=$(dpkg --print-architecture)
    refusal="Refusing to package the stand-in firmware image: configure with -DCORVELLA_FIRMWARE_IMAGE=<the image the device maker handed you> (a test package: -DCORVELLA_ALLOW_STAND_IN_FIRMWARE=ON)"

    package "$MAKER_TREE" "$work/maker-deb" || fail "maker: cpack failed: $(tail -20 "$work/maker-deb.log")"
    [ "$(debs_in "$work/maker-deb")" = "${PACKAGE}_${VERSION}_$arch.deb" ] ||
        fail "maker: the package is '$(debs_in "$work/maker-deb")', not ${PACKAGE}_${VERSION}_$arch.deb"

    package "$STAND_IN_TREE" "$work/stand-in-deb" -D CORVELLA_ALLOW_STAND_IN_FIRMWARE=ON ||
        fail "stand-in, allowed: cpack failed: $(tail -20 "$work/stand-in-deb.log")"
    [ "$(debs_in "$work/stand-in-deb")" = "${PACKAGE}_${VERSION}-STAND-IN_$arch.deb" ] ||
        fail "stand-in, allowed: the package is '$(debs_in "$work/stand-in-deb")', not ${PACKAGE}_${VERSION}-STAND-IN_$arch.deb"
    [ -z "$(debs_in "$work/stand-in-deb")" ] ||
        dpkg-deb -f "$work/stand-in-deb"/*.deb Description | grep -q 'THIS PACKAGE CARRIES THE STAND-IN IMAGE' ||
        fail "stand-in, allowed: the package's description does not say it carries the stand-in"

    if [ "$ALLOW_STAND_IN" = ON ]; then
        echo "note: this tree was configured with CORVELLA_ALLOW_STAND_IN_FIRMWARE=ON; the refusal is not checked"
    elif package "$STAND_IN_TREE" "$work/refused-deb"; then
        fail "stand-in without the option: cpack made $(debs_in "$work/refused-deb")"
    else
        sed 's/^ *//' "$work/refused-deb.log" | grep -qxF "$refusal" ||
            fail "stand-in without the option: cpack stopped without saying how to give the image: $(cat "$work/refused-deb.log")"
        [ -z "$(debs_in "$work/refused-deb")" ] || fail "stand-in without the option: a package was left: $(debs_in "$work/refused-deb")"
    fi

    # build-windows.sh in a scratch checkout of its own: the refusal comes before any download
    # or build, and --help prints its usage only.
    local checkout=$work/checkout out status
    mkdir -p "$checkout/scripts" "$checkout/resources"
    cp "$SOURCE_DIR/scripts/build-windows.sh" "$checkout/scripts/"
    cp "$stand_in_image" "$checkout/resources/firmware.hex"
    tr -d '\r' <"$stand_in_image" >"$work/stand-in-lf.hex"
    # case | CORVELLA_FIRMWARE_IMAGE | CORVELLA_ALLOW_STAND_IN_FIRMWARE | arguments | status | stdout | stderr
    local name image allow arguments expected_status expected_out expected_err args
    while IFS='|' read -r name image allow arguments expected_status expected_out expected_err; do
        out=$work/windows-${name// /-}
        status=0
        args=()
        [ "$arguments" = - ] || read -r -a args <<<"$arguments"
        env SOURCE_DATE_EPOCH=1 CORVELLA_FIRMWARE_IMAGE="$image" CORVELLA_ALLOW_STAND_IN_FIRMWARE="$allow" \
            bash "$checkout/scripts/build-windows.sh" "${args[@]}" >"$out.out" 2>"$out.err" || status=$?
        [ "$status" = "$expected_status" ] || fail "build-windows.sh, $name: status $status, not $expected_status: $(cat "$out.err")"
        [[ "$(cat "$out.out")" =~ ^${expected_out}$ ]] || fail "build-windows.sh, $name: stdout is '$(cat "$out.out")'"
        [[ "$(cat "$out.err")" =~ ^${expected_err}$ ]] || fail "build-windows.sh, $name: stderr is '$(cat "$out.err")'"
        [ ! -e "$checkout/build" ] || { fail "build-windows.sh, $name: it started building"; rm -rf "$checkout/build"; }
    done <<EOF
the stand-in by default|||-|1||build-windows: refusing to build an installer with the stand-in firmware image: set CORVELLA_FIRMWARE_IMAGE=<the image the device maker handed you> \(a test build: CORVELLA_ALLOW_STAND_IN_FIRMWARE=1\)
a copy of the stand-in with other line ends|$work/stand-in-lf.hex||-|1||build-windows: refusing .* stand-in firmware image: .*
an image that is not there|$work/none.hex|1|-|1||build-windows: CORVELLA_FIRMWARE_IMAGE: no such file: $work/none.hex
help|||--help|0|Builds the program for 64-bit Windows.*CORVELLA_FIRMWARE_IMAGE.*--help.*|
EOF
}

# Waits (at most 60 s) for a shown window of the program on this display; fails at once when
# the process given ends.
await_window() {
    local tries
    for tries in $(seq 600); do
        xdotool search --onlyvisible --name '^CV_FU_TCompressor$' 2>/dev/null | head -n 1 | grep -q . && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

check_run_script() {
    [ -n "${DISPLAY:-}" ] || { fail "the run checks need a display of their own"; return; }
    # A compressor as sysfs shows it: a USB device of the vendor 04d8.
    local sysfs=$work/sys
    mkdir -p "$sysfs/bus/usb/devices/1-1"
    echo 04d8 >"$sysfs/bus/usb/devices/1-1/idVendor"

    # --help: the usage, and no build tree made.
    local out
    out=$(CORVELLA_BUILD_DIR="$work/not-built" bash "$SOURCE_DIR/scripts/run.sh" --help 2>&1) || fail "run.sh --help failed: $out"
    [[ "$out" == *"CORVELLA_FIRMWARE_IMAGE=/path/to/image.hex scripts/run.sh"* ]] || fail "run.sh --help does not say how to give the image: $out"
    [ ! -e "$work/not-built" ] || fail "run.sh --help built something"

    # The maker build with a device: the updater starts (its window shows) and no demo runs.
    local log=$work/run-maker.log pid
    CORVELLA_BUILD_DIR="$MAKER_TREE" CORVELLA_SYSFS_ROOT="$sysfs" bash "$SOURCE_DIR/scripts/run.sh" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if await_window "$pid"; then
        grep -qx 'run: starting the updater' "$log" || fail "maker: run.sh did not say it starts the updater: $(cat "$log")"
        ! grep -q 'demo\|virtual bootloader' "$log" || fail "maker: run.sh ran the demo: $(cat "$log")"
    else
        fail "maker: no updater window within 60 s: $(tail -20 "$log")"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true

    # The stand-in build with a device: it says why not, then the demo runs to its end on a
    # display of its own. A window on this display would be the updater itself.
    log=$work/run-stand-in.log
    local status=0
    CORVELLA_BUILD_DIR="$STAND_IN_TREE" CORVELLA_SYSFS_ROOT="$sysfs" bash "$SOURCE_DIR/scripts/run.sh" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if await_window "$pid"; then
        fail "stand-in: run.sh started the updater: $(cat "$log")"
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "stand-in: run.sh ended with status $status: $(tail -20 "$log")"
    grep -q '^run: not starting the updater: this build carries the stand-in firmware image.*CORVELLA_FIRMWARE_IMAGE=/path/to/image.hex scripts/run.sh' "$log" ||
        fail "stand-in: run.sh did not say why it does not start the updater: $(cat "$log")"
    grep -q '^Update against the virtual bootloader:' "$log" || fail "stand-in: run.sh did not run the demo: $(cat "$log")"
    ! grep -qx 'run: starting the updater' "$log" || fail "stand-in: run.sh started the updater"
}

case "${1:-}" in
    maker-build) make_maker_build; exit 0 ;;
    version)     check_version ;;
    screens)     check_screens ;;
    artefacts)   check_artefacts ;;
    run)         check_run_script ;;
    *) echo "usage: build_kinds_test.sh maker-build|version|screens|artefacts|run" >&2; exit 2 ;;
esac
finish
