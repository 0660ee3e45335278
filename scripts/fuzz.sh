#!/usr/bin/env bash
# A long fuzz run: builds the three libFuzzer targets (clang, AddressSanitizer and UBSan,
# optimised as fuzzing wants it) in build/fuzz-long, runs them side by side for the given
# time and reports the executions and the corpus size of each. The corpora grow outside the
# repository, so a later run goes on from where this one stopped; a crash leaves its input
# beside them and makes the script fail.
#
#   scripts/fuzz.sh [--minutes N] [--workers N] [--target NAME]... [--corpus DIR]
#
#   --minutes N    how long each target runs (default 60)
#   --workers N    processes per target, sharing its corpus (default 1); the executions
#                  reported are those of all of them
#   --target NAME  frame_decoder, image_reader or command_exchange (default: all three)
#   --corpus DIR   where the corpora and crashes go (default
#                  ${XDG_CACHE_HOME:-~/.cache}/cv-fu-tcompressor/fuzz)
#
# Needs clang (scripts/setup.sh --tests). The seed corpus (tests/fuzz/corpus) is read, never
# written. tests/fuzz/README.md says what each target checks.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=60
workers=1
targets=()
corpus=${XDG_CACHE_HOME:-$HOME/.cache}/cv-fu-tcompressor/fuzz

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
    case $1 in
        --minutes) minutes=${2:?}; shift ;;
        --workers) workers=${2:?}; shift ;;
        --target)
            case ${2:-} in
                frame_decoder|image_reader|command_exchange) targets+=("$2") ;;
                *) echo "fuzz.sh: no target ${2:-}" >&2; usage >&2; exit 2 ;;
            esac
            shift ;;
        --corpus) corpus=${2:?}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "fuzz.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    esac
    shift
done

[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --minutes takes a whole number above 0" >&2; exit 2; }
[[ $workers =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --workers takes a whole number above 0" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/setup.sh --tests)" >&2; exit 1; }

[ ${#targets[@]} -gt 0 ] || targets=(frame_decoder image_reader command_exchange)
build=build/fuzz-long

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$corpus/$target"
    rm -f "$corpus/$target".*.log
    # Each worker reloads the shared corpus, so what one finds the others build on.
    for worker in $(seq 1 "$workers"); do
        "$build/tests/fuzz/fuzz_$target" -max_total_time=$((minutes * 60)) -print_final_stats=1 \
            -artifact_prefix="$corpus/crash-$target-" "$corpus/$target" "tests/fuzz/corpus/$target" \
            > "$corpus/$target.$worker.log" 2>&1 &
        pids+=($!)
    done
done

echo "fuzz.sh: ${targets[*]} for $minutes minutes each, $workers process(es) per target, side by side; logs and corpora in $corpus"

failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done

sumStat() { sed -n "s/^stat::$1: *//p" "$corpus/$2".*.log | awk '{ s += $1 } END { print s + 0 }'; }

printf '%-18s %14s %10s %12s  %s\n' target executions "per s" "corpus" "result"
for target in "${targets[@]}"; do
    runs=$(sumStat number_of_executed_units "$target")
    rate=$(sumStat average_exec_per_sec "$target")
    files=$(find "$corpus/$target" -type f | wc -l)
    result=ok
    if grep -q "^==[0-9]*==ERROR\|^SUMMARY: \|deadly signal" "$corpus/$target".*.log; then
        result="FAILED: $(ls "$corpus"/crash-"$target"-* 2>/dev/null | head -1)"
    fi
    printf '%-18s %14s %10s %12s  %s\n' "$target" "$runs" "$rate" "$files files" "$result"
done

exit $failed
