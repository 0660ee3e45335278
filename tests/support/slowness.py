"""How slow this machine is now, measured as tests/slowness.sh measures it for the shell tests,
so that a Python test's waits grow with a busy machine instead of failing on it."""

import functools
import os
import subprocess

_SLOWNESS_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "slowness.sh")


@functools.lru_cache(maxsize=None)
def slow_percent():
    """SLOW_PERCENT when a caller measured it; otherwise measured once, never below 100."""
    if os.environ.get("SLOW_PERCENT", "").isdigit():
        return max(100, int(os.environ["SLOW_PERCENT"]))
    measured = subprocess.run(["bash", "-c", 'source "$1"; measureSlowness; echo "$SLOW_PERCENT"', "slowness", _SLOWNESS_SH],
                              capture_output=True, text=True, check=True, env={k: v for k, v in os.environ.items() if k != "SLOW_PERCENT"})
    return max(100, int(measured.stdout.strip()))


def scaled_seconds(seconds):
    """seconds stretched by how slow the machine is now."""
    return seconds * slow_percent() / 100
