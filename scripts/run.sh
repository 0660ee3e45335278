#!/usr/bin/env bash
# The program's main job. Installs what is needed, builds, and then:
#  - with a display and the compressor attached (or with --device), starts the updater;
#  - otherwise (no display, or no device: a fresh headless machine, CI) runs the demo:
#    the real, unchanged program against the virtual bootloader under a virtual display,
#    through every screen, with a screenshot of each and a summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The main job needs no test tools, so a new build tree is configured without the tests;
# a tree that scripts/test.sh configured keeps them.
testing=()
[ -f build/release/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${testing[@]}" >/dev/null
cmake --build build/release -j "$(nproc)" --target CV_FU_TCompressor hidapi_virtual screen_probe

app=build/release/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor

device_attached() {
    # The compressor and its bootloader share the USB vendor ID 04d8; HID devices are
    # named <bus>:<vendor>:<product>.<n> in sysfs.
    grep -qix '04d8' /sys/bus/usb/devices/*/idVendor 2>/dev/null ||
        ls /sys/bus/hid/devices 2>/dev/null | grep -qi ':04D8:F045\.'
}

if [ -n "${DISPLAY:-}" ] && { [ "${1:-}" = "--device" ] || device_attached; }; then
    exec "$app"
fi

exec bash scripts/demo.sh "$app"
