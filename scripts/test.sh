#!/usr/bin/env bash
# Builds and runs every test: the release build with all tests, the Windows program and its
# tests under Wine (scripts/build-windows.sh), then the protocol and workflow tests again
# under ThreadSanitizer and under AddressSanitizer with UBSan, then each fuzz target for a
# few seconds. This is what CI runs (.ci/run).
#
#   scripts/test.sh           everything (about an hour on two cores)
#   scripts/test.sh --quick   the release build and its tests without the guest system test,
#                             the package tests and the wizard soak; no Windows, sanitizer or
#                             fuzz stage. The loop for a change in progress, not a
#                             replacement for the whole command before it is merged.
#   scripts/test.sh --help    prints this text and does nothing else
#
# Exits non-zero on any failure. Needs no display: GUI tests start their own.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=no
case "${1:-}" in
    "") ;;
    --quick) quick=yes ;;
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "test: unknown option '$1' (--help shows the usage)" >&2; exit 2 ;;
esac

left_out="the guest system test (-L system), the package tests (-L package), the wizard soak
(-L soak, 5 to 8 minutes alone), the Windows build and its tests under Wine, the
ThreadSanitizer and AddressSanitizer stages and the fuzz targets"
[ "$quick" = no ] || echo "Quick run: the release build and its tests. Left out: $left_out."

bash scripts/setup.sh --tests

jobs=$(nproc)

# Clones of the tree in other folders share one compiler cache: paths below here are hashed
# relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# BUILD_TESTING is named because scripts/run.sh may have made this tree without the tests.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build/release -j "$jobs"

if [ "$quick" = yes ]; then
    ctest --test-dir build/release --output-on-failure -j "$jobs" -LE '^(system|package|soak)$'
    echo "Quick run passed. Left out: $left_out; scripts/test.sh without --quick runs them."
    exit 0
fi

ctest --test-dir build/release --output-on-failure -j "$jobs"

# The Windows program, cross-built with the release tree's host tools, and its tests under
# Wine (they take turns on one Wine prefix, so -j does not speed them up), the last of them
# with its real hidapi.dll on a kernel HID device in the QEMU guest (tests/system/README.md).
# The tests' installer carries the stand-in firmware image, which must be named to be packaged.
CORVELLA_HOST_BUILD=build/release CORVELLA_ALLOW_STAND_IN_FIRMWARE=1 JOBS="$jobs" bash scripts/build-windows.sh
ctest --test-dir build/windows --output-on-failure

# Tests labelled "sanitize" cover the threaded and byte-handling code.
for sanitizer in thread address; do
    dir="build/sanitize-$sanitizer"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELLA_SANITIZE="$sanitizer"
    cmake --build "$dir" -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ASAN_OPTIONS="detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L sanitize
done

# Fuzzing (clang, AddressSanitizer and UBSan): the frame decoder, the image reader and the
# command exchange, each for a few seconds from the committed seed corpus. New inputs go
# into the build tree, never into the repository; a crash stops the script and leaves its
# input in build/fuzz. Longer runs: tests/fuzz/README.md.
fuzz_dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELLA_FUZZ=ON
cmake --build "$fuzz_dir" -j "$jobs" --target fuzz_frame_decoder fuzz_image_reader fuzz_command_exchange
for target in frame_decoder image_reader command_exchange; do
    mkdir -p "$fuzz_dir/corpus/$target"
    "$fuzz_dir/tests/fuzz/fuzz_$target" -max_total_time=10 -artifact_prefix="$fuzz_dir/crash-$target-" \
        "$fuzz_dir/corpus/$target" "tests/fuzz/corpus/$target"
done

echo "All tests passed."
