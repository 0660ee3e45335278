#!/usr/bin/env bash
# Takes a picture of the program's welcome screen, as the README shows it, from the real
# program on a virtual display.
#   scripts/screenshot-welcome.sh [program] [output.png]
# Without a program it builds the release one first.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."

# Runs on the virtual display: start the program, wait for its window and its first
# paint, take the window's picture, end the program.
capture() {
    local program=$1 output=$2 window=""
    "$program" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT

    for _ in $(seq 200); do
        window=$(xdotool search --name '^CV_FU_TCompressor$' 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window appeared" >&2; return 1; }

    sleep 1
    import -window "$window" "png:$output"
}

if [ "${1:-}" = "--on-display" ]; then
    capture "$2" "$3"
    exit
fi

program=${1:-}
output=${2:-docs/screenshots/welcome.png}

if [ -z "$program" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$(nproc)" --target CV_FU_TCompressor
    program=build/release/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor
fi

mkdir -p "$(dirname "$output")"
xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$script" --on-display "$(realpath "$program")" "$(realpath -m "$output")"
echo "wrote $output"
