#!/usr/bin/env bash
# Runs one of the screen-reader tests with Debian's python3 (which has python3-pyatspi,
# whatever python3 comes first on the PATH), its waits grown with how slow the machine is
# now (tests/slowness.sh: SLOW_PERCENT).
#   run.sh <test.py> <arguments...>
set -euo pipefail
# shellcheck source=../slowness.sh
source "$(dirname "$0")/../slowness.sh"
measureSlowness
exec /usr/bin/python3 "$@"
