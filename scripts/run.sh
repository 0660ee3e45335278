#!/usr/bin/env bash
# The program's main job. Installs what is needed, builds, and then:
#  - with a display and the compressor attached (or with --device), starts the updater, but
#    only from a build that carries the device maker's firmware image;
#  - otherwise (no display, no device, or the committed stand-in image: a fresh checkout,
#    CI) runs the demo: the real, unchanged program against the virtual bootloader under a
#    virtual display, through every screen, with a screenshot of each and a summary. With a
#    device and the stand-in image it first says why the updater does not start.
#
#   scripts/run.sh [--device]   --device: start the updater even if no compressor is seen
#   scripts/run.sh --help       prints this text and does nothing else
#
# The maker's image: CORVELLA_FIRMWARE_IMAGE=/path/to/image.hex scripts/run.sh
# (the build tree keeps it for later runs until another one is given).
#
# For tests: CORVELLA_BUILD_DIR is the build tree to use (default build/release; the demo's
# screenshots go to its demo/ then, else to build/demo), CORVELLA_SYSFS_ROOT the sysfs the
# compressor is looked for in (default /sys).
set -euo pipefail
cd "$(dirname "$0")/.."

device=no
case "${1:-}" in
    "") ;;
    --device) device=yes ;;
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "run: unknown option '$1' (--help shows the usage)" >&2; exit 2 ;;
esac

build=${CORVELLA_BUILD_DIR:-build/release}
demo_out=${CORVELLA_BUILD_DIR:+$build/demo}
demo_out=${demo_out:-build/demo}
sysfs=${CORVELLA_SYSFS_ROOT:-/sys}

bash scripts/setup.sh

# The main job needs no test tools, so a new build tree is configured without the tests;
# a tree that scripts/test.sh configured keeps them.
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
[ -f "$build/CMakeCache.txt" ] || options+=(-DBUILD_TESTING=OFF)
if [ -n "${CORVELLA_FIRMWARE_IMAGE:-}" ]; then
    [ -f "$CORVELLA_FIRMWARE_IMAGE" ] || { echo "run: CORVELLA_FIRMWARE_IMAGE: no such file: $CORVELLA_FIRMWARE_IMAGE" >&2; exit 1; }
    options+=(-DCORVELLA_FIRMWARE_IMAGE="$(realpath "$CORVELLA_FIRMWARE_IMAGE")")
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target CV_FU_TCompressor hidapi_virtual screen_probe

app=$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor

device_attached() {
    # The compressor and its bootloader share the USB vendor ID 04d8; HID devices are
    # named <bus>:<vendor>:<product>.<n> in sysfs.
    grep -qix '04d8' "$sysfs"/bus/usb/devices/*/idVendor 2>/dev/null ||
        ls "$sysfs"/bus/hid/devices 2>/dev/null | grep -qi ':04D8:F045\.'
}

# The program itself says which image it carries.
carries_stand_in() { "$app" --version | grep -q '^Firmware image: STAND-IN'; }

if [ -n "${DISPLAY:-}" ] && { [ "$device" = yes ] || device_attached; }; then
    if ! carries_stand_in; then
        echo "run: starting the updater"
        exec "$app"
    fi
    echo "run: not starting the updater: this build carries the stand-in firmware image, made-up data that must never reach a real compressor; give the device maker's image with CORVELLA_FIRMWARE_IMAGE=/path/to/image.hex scripts/run.sh. Running the demo instead." >&2
fi

exec bash scripts/demo.sh "$app" "$demo_out"
