#!/usr/bin/env bash
# Draws the median program round trip against the device's reply latency, for the Linux
# program and the Windows program under Wine side by side, from the output of
# measure-wine-update.sh (the median over the runs at each latency), with the floor the
# device sets (one latency per round trip). Figures of an earlier build, when given, are
# drawn as thin dashed lines.
#
#   tools/benchmark/plot-round-trip.sh <measure-wine-update output> <picture.png> [<output of an earlier build>]
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

usage="usage: plot-round-trip.sh <measure-wine-update output> <picture.png> [<output of an earlier build>]"
results=${1:?$usage}
picture=${2:?$usage}
earlier=${3:-}
command -v gnuplot >/dev/null || { echo "plot-round-trip: gnuplot is missing (run scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "latency linux windows": the median of each program's runs at that latency.
medians() {
    grep -v '^#' "$1" | sort -k2,2n -k1,1 -k5,5n | awk '
        { key = $2 " " $1; n[key]++; v[key, n[key]] = $5; seen[$2] = 1 }
        function median(key) { return n[key] ? v[key, int((n[key] + 1) / 2)] : "NaN" }
        END { for (l in seen) print l, median(l " linux"), median(l " windows") }' | sort -n
}

medians "$results" >"$work/after"
plots="\"$work/after\" using 1:2 with linespoints pointtype 7 pointsize 2 linewidth 5 linecolor rgb \"#e8a093\" title \"Linux program\", \
     \"$work/after\" using 1:3 with linespoints pointtype 5 pointsize 0.9 linewidth 2 linecolor rgb \"#2c6fbb\" title \"Windows program under Wine\""

if [ -n "$earlier" ]; then
    medians "$earlier" >"$work/before"
    plots="$plots, \
     \"$work/before\" using 1:2 with linespoints dashtype 3 pointtype 6 linewidth 1 linecolor rgb \"#c0392b\" title \"Linux program, before\", \
     \"$work/before\" using 1:3 with linespoints dashtype 3 pointtype 4 linewidth 1 linecolor rgb \"#2c6fbb\" title \"Windows program under Wine, before\""
fi

highest=$(awk '{ if ($1 > m) m = $1 } END { print m + 0 }' "$work/after")

gnuplot <<PLOT
set terminal pngcairo size 720,440 font "Lato,11"
set output "$picture"
set title "Median program round trip, whole update against the virtual bootloader"
set xlabel "device reply latency (ms)"
set ylabel "round trip (ms)"
set xrange [-0.25:$highest + 0.25]
set yrange [0:*]
set xtics 1
set grid
set key top left
plot x with lines dashtype 2 linewidth 2 linecolor rgb "#888888" title "floor: the device's latency", $plots
PLOT
echo "plot-round-trip: wrote $picture"
