#!/usr/bin/env bash
# Installs what the build and the program need on Debian 12.
#
#   scripts/setup.sh           the main job: the Linux build, the program and its demo
#   scripts/setup.sh --build   the build alone, for a packager: no demo, no test tools
#   scripts/setup.sh --tests   the main job's and everything the tests need (scripts/test.sh)
#   scripts/setup.sh --help    prints this text and does nothing else
#
# Safe to run again: apt skips what is already there. Needs root or sudo.
set -euo pipefail

build_packages=(
    build-essential cmake ninja-build pkg-config
    file                           # with dpkg-dev (from build-essential): the package's dependencies
    juce-modules-source            # JUCE 7.0.5 module sources and CMake package
    libhidapi-dev                  # hidapi (we link the hidraw backend)
    libsystemd-dev                 # sd-bus: logind's lock against sleep during an update
    libx11-dev libpng-dev          # screen_probe, a tool every build makes
    fonts-noto-cjk python3-fonttools   # the Japanese face, cut down from Noto CJK at build time
)

packages=(
    "${build_packages[@]}"
    xvfb xauth xdotool x11-utils imagemagick bc   # the demo: a private virtual display, clicks, screenshots
    ccache                         # keeps rebuilds of the framework cheap
)

test_packages=(
    libgtest-dev googletest        # unit tests
    binutils-mingw-w64-x86-64      # windres, to check the Windows resource script
    desktop-file-utils             # desktop-file-validate, to check the Linux desktop entry
    dpkg-dev lintian               # the Debian package: its dependencies, its policy check
    appstream                      # appstreamcli, to validate the package's AppStream file
    clang libclang-rt-14-dev valgrind    # sanitizers and fuzzing
    time gnuplot-nox               # benchmarks: peak memory, the plot in BENCHMARKS.md
    qemu-system-x86 linux-image-amd64 busybox-static acl   # the guest system test (setfacl: access as a desktop user has it)
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev   # the Windows build
    wine nsis                      # the Windows program's tests and its installer
    osslsigncode openssl           # signing the Windows program; the signed build's test certificate
    tesseract-ocr tesseract-ocr-eng   # reads a status text on the Windows program's screen
    python3                        # parses the command line's JSON lines in its test
    python3-dbusmock dbus-daemon   # a private system bus with a stand-in logind (KeepAwake's test)
    udev                           # udevadm test: the udev rule on a stand-in sysfs; the guest test's udevd
    at-spi2-core python3-pyatspi orca   # the program as Linux screen readers find it (Orca's speech read from its debug output)
)

case "${1:-}" in
    "") ;;
    --build) packages=("${build_packages[@]}") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "setup: unknown option '$1' (--help shows the usage)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine's package lists may be missing or stale.
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
