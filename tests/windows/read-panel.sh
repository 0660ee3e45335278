#!/usr/bin/env bash
# Reads the status text of the wizard's text panel from a screenshot of the program window
# and prints it in lower case with everything but letters removed, so that small OCR slips
# in spacing or punctuation do not matter:
#
#   read-panel.sh SCREENSHOT.png      e.g. "therewasnoresponsefromdevice"
#
# The panel is light text on a dark picture: it is cut out, enlarged, turned into dark
# text on white and read by tesseract as one block.
set -euo pipefail
# shellcheck source=error-trap.sh
source "$(dirname "$0")/error-trap.sh"
reportUncheckedFailures read-panel.sh

shot=${1:?usage: read-panel.sh SCREENSHOT.png}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

convert "$shot" -crop 500x125+50+150 +repage -colorspace Gray -resize 300% -negate \
    -threshold 55% "$dir/panel.png"
tesseract "$dir/panel.png" "$dir/text" --psm 6 >"$dir/tesseract.log" 2>&1 ||
    { echo "read-panel.sh: tesseract could not read $shot: $(cat "$dir/tesseract.log")" >&2; exit 1; }
tr -cd 'A-Za-z' <"$dir/text.txt" | tr 'A-Z' 'a-z'
echo
