#!/usr/bin/env bash
# Draws the time per program round trip against the device's reply latency, from the output
# of update_benchmark, with the floor the device sets (one latency per round trip).
#
#   tools/benchmark/plot-round-trip.sh <update_benchmark output> <picture.png>
set -euo pipefail

results=${1:?usage: plot-round-trip.sh <update_benchmark output> <picture.png>}
picture=${2:?usage: plot-round-trip.sh <update_benchmark output> <picture.png>}
command -v gnuplot >/dev/null || { echo "plot-round-trip: gnuplot is missing (run scripts/setup.sh)" >&2; exit 1; }

highest=$(awk '!/^#/ { if ($1 > m) m = $1 } END { print m + 0 }' "$results")

gnuplot <<PLOT
set terminal pngcairo size 720,440 font "Lato,11"
set output "$picture"
set title "Time per program round trip, whole update against the virtual bootloader"
set xlabel "device reply latency (ms)"
set ylabel "time per round trip (ms)"
set xrange [-0.25:$highest + 0.25]
set yrange [0:*]
set xtics 1
set grid
set key top left
plot x with lines dashtype 2 linewidth 2 linecolor rgb "#888888" title "floor: the device's latency", \
     "$results" using 1:4 with linespoints pointtype 7 pointsize 1.4 linewidth 2 linecolor rgb "#c0392b" \
        title "measured"
PLOT
echo "plot-round-trip: wrote $picture"
