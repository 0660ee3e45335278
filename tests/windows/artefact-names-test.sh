#!/usr/bin/env bash
# The installer's name says which firmware image the build carries: the packaging step made
# exactly one installer, named with STAND-IN when the image is the committed stand-in.
# Environment: INSTALLER (the name the build gives it), VERSION, STAND_IN (ON or OFF).
set -euo pipefail
fail() { echo "FAIL (windows.artefact_names): $*" >&2; exit 1; }
# shellcheck source=error-trap.sh
source "$(dirname "$0")/error-trap.sh"
reportUncheckedFailures windows.artefact_names

expected=CV_FU_TCompressor-$VERSION-setup.exe
[ "$STAND_IN" = OFF ] || expected=CV_FU_TCompressor-$VERSION-STAND-IN-setup.exe
[ "$(basename "$INSTALLER")" = "$expected" ] || fail "the build names its installer $(basename "$INSTALLER"), not $expected"
[ -f "$INSTALLER" ] || fail "no installer at $INSTALLER"
made=$(cd "$(dirname "$INSTALLER")" && ls -- *-setup.exe)
[ "$made" = "$expected" ] || fail "the build tree holds these installers: $made"
echo "windows.artefact_names passed: $expected"
