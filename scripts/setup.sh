#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source            # JUCE 7.0.5 module sources and CMake package
    libhidapi-dev                  # hidapi (we link the hidraw backend)
    libgtest-dev googletest        # unit tests
    fonts-lato                     # the embedded typeface comes from here
    xvfb xdotool x11-utils imagemagick   # GUI tests and screenshots
    binutils-mingw-w64-x86-64      # windres, to check the Windows resource script
    desktop-file-utils             # desktop-file-validate, to check the Linux desktop entry
    dpkg-dev lintian               # the Debian package: its dependencies, its policy check
    clang libclang-rt-14-dev valgrind    # sanitizers and fuzzing
    ccache                         # keeps rebuilds of the framework cheap
    time gnuplot-nox bc            # benchmarks: peak memory, the plot in BENCHMARKS.md
    qemu-system-x86 linux-image-amd64 busybox-static libx11-dev libpng-dev   # the guest system test
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
