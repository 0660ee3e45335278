#!/usr/bin/env bash
# Builds and runs every test: the release build with all tests, then the protocol and
# workflow tests again under ThreadSanitizer and under AddressSanitizer with UBSan.
# Exits non-zero on any failure. Needs no display: GUI tests start their own.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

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

echo "All tests passed."
