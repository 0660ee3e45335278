#!/usr/bin/env python3
"""The real program's command-line update keeps the computer awake from its first device write
to its end, and only then: against the virtual bootloader preloaded in front of hidapi, with
python3-dbusmock's logind on a private system bus. An update that succeeds, one that stops,
one interrupted, one killed, several units at once (one lock for the run), none to update (no
lock at all), and no logind (the update goes on and says so once).

    command_line_keep_awake_test.py <program> <virtual hidapi library> <firmware image> <tests/support>
"""

import os
import signal
import subprocess
import sys
import tempfile

program, virtual_hidapi, image, support = sys.argv[1:5]
sys.path.insert(0, support)
from logind_mock import LogindMock  # noqa: E402
from cli_checks import check, finish, program_environment  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

scratch = tempfile.mkdtemp(prefix="cli-awake-")
RUN_LIMIT_S = scaled_seconds(180)
LOCK = ("sleep:idle:shutdown:handle-lid-switch", "CV_FU_TCompressor", "Writing new firmware into the Corvella Compressor",
        "block")


def start(bus, arguments, **settings):
    env = bus.environment(program_environment(virtual_hidapi, os.path.join(scratch, "state"), image,
                                              os.path.join(scratch, "report"), **settings))
    return subprocess.Popen([program, "--allow-stand-in"] + arguments, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def read_until(process, text):
    for line in process.stdout:
        if text in line:
            return True
    return False


# case | arguments | device settings | the line while the device is written | how it is ended | status
cases = [
    ("updated", ["--update"], {"VBOOT_SLOW_COMMANDS": "check:1:2000"}, "Checking device...", None, 0),
    ("stopped", ["--update"], {"VBOOT_UNPLUG_AFTER": 200}, "Programming", None, 7),
    ("interrupted", ["--update"], {"VBOOT_LATENCY_MS": 2}, "Programming 1", signal.SIGINT, 8),
    ("killed", ["--update"], {"VBOOT_LATENCY_MS": 2}, "Programming 1", signal.SIGKILL, -9),
    ("three units", ["--all"], {"VBOOT_DEVICES": 3, "VBOOT_LATENCY_MS": 1}, "Programming", None, 0),
]

with LogindMock() as logind:
    for name, arguments, settings, writing, ending, status in cases:
        before = len(logind.inhibit_calls())
        process = start(logind, arguments, **settings)
        check(read_until(process, writing), f"{name}: never printed {writing!r}")
        check(len(logind.wait_until_held(1)) == 1, f"{name}: no lock while the device is written: {logind.held()}")
        if ending is not None:
            process.send_signal(ending)
        out, errors = process.communicate(timeout=RUN_LIMIT_S)
        check(process.returncode == status, f"{name}: status {process.returncode}, expected {status}; stderr {errors!r}")
        check(logind.wait_until_held(0) == [], f"{name}: the lock outlived the update: {logind.held()}")
        check(logind.inhibit_calls()[before:] == [LOCK], f"{name}: locks asked for {logind.inhibit_calls()[before:]}")
        check(ending == signal.SIGKILL or "sleep" not in errors, f"{name}: stderr {errors!r}")

    # Nothing to write: nothing held.
    before = len(logind.inhibit_calls())
    process = start(logind, ["--update"], VBOOT_ABSENT=1)
    process.communicate(timeout=RUN_LIMIT_S)
    check(process.returncode == 3 and logind.inhibit_calls()[before:] == [],
          f"no bootloader: status {process.returncode}, locks {logind.inhibit_calls()[before:]}")

with LogindMock(logind=False) as bus:
    process = start(bus, ["--all"], VBOOT_DEVICES=2, VBOOT_LATENCY_MS=1)
    out, errors = process.communicate(timeout=RUN_LIMIT_S)
    check(process.returncode == 0, f"no logind: status {process.returncode}; stderr {errors!r}")
    lines = errors.splitlines()
    check(len(lines) == 1 and lines[0].startswith("sleep cannot be held off: ")
          and lines[0].endswith("keep this computer awake until it has ended."), f"no logind: stderr {errors!r}")

subprocess.run(["rm", "-rf", scratch])
finish()
