#!/usr/bin/env python3
"""The real program's command-line update told to stop from outside, against the virtual
bootloader preloaded in front of the system's hidapi: SIGINT, SIGTERM and SIGHUP while the
device erases and halfway through programming, a second SIGINT while the first one's stop
waits for a device write, and a reader that goes away (SIGPIPE). Each ends with its status,
its result line and its history record, and the virtual device says what it really got.

    command_line_signal_test.py <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import SLEEP_LINE, check, device_report, finish, program_environment, without_sleep_line  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
scratch = tempfile.mkdtemp(prefix="cli-signal-")
history = os.path.join(scratch, "state", "cv-fu-tcompressor", "history.jsonl")

# Generous: waits are for events; this only ends a test that would otherwise hang.
RUN_LIMIT_S = scaled_seconds(180)
INTERRUPTED = 8

# A device write held this long: a stop that waited for it would take at least this.
HELD_WRITE_MS = 60000


def environment(report, **settings):
    return program_environment(virtual_hidapi, os.path.join(scratch, "state"), image, report, **settings)


def last_record():
    with open(history) as f:
        lines = f.read().splitlines()
    return json.loads(lines[-1]) if lines else {}


def start(name, arguments, **settings):
    report = os.path.join(scratch, name.replace(" ", "-") + ".report")
    process = subprocess.Popen([program, "--allow-stand-in"] + arguments, env=environment(report, **settings),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return process, report


def wait_for_event(process, wanted, title):
    """Reads JSON lines until one for which wanted() holds; returns the lines read."""
    seen = []
    deadline = time.monotonic() + RUN_LIMIT_S
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        seen.append(line)
        if wanted(json.loads(line)):
            return seen
    check(False, f"{title}: the moment never came; output {''.join(seen)[-400:]!r}")
    return seen


# case | signal | the moment it is sent | device settings
at_erase = lambda e: e.get("event") == "phase" and e.get("text") == "Erasing..."
at_half = lambda e: e.get("event") == "progress" and e.get("percent", 0) >= 50
cases = [
    ("SIGINT at the erase", signal.SIGINT, at_erase, {"VBOOT_ERASE_MS": 3000}),
    ("SIGTERM at the erase", signal.SIGTERM, at_erase, {"VBOOT_ERASE_MS": 3000}),
    ("SIGHUP at the erase", signal.SIGHUP, at_erase, {"VBOOT_ERASE_MS": 3000}),
    ("SIGINT at half", signal.SIGINT, at_half, {"VBOOT_LATENCY_MS": 2}),
    ("SIGTERM at half", signal.SIGTERM, at_half, {"VBOOT_LATENCY_MS": 2}),
    ("SIGHUP at half", signal.SIGHUP, at_half, {"VBOOT_LATENCY_MS": 2}),
]

for name, which, moment, settings in cases:
    process, report = start(name, ["--update", "--json"], **settings)
    lines = wait_for_event(process, moment, name)
    process.send_signal(which)
    rest, errors = process.communicate(timeout=RUN_LIMIT_S)
    events = [json.loads(l) for l in lines + rest.splitlines(True)]
    results = [e for e in events if e.get("event") == "result"]
    check(process.returncode == INTERRUPTED, f"{name}: status {process.returncode}; stderr {errors!r}")
    if check(len(results) == 1, f"{name}: {len(results)} results in {events[-3:]}"):
        r = results[0]
        check(r["result"] == "interrupted" and r["exitStatus"] == INTERRUPTED
              and r["message"].startswith(f"Interrupted by {which.name}: the Compressor was left part-written"),
              f"{name}: result {r}")
    check(events and events[-1].get("event") == "summary" and events[-1].get("exitStatus") == INTERRUPTED,
          f"{name}: the last line is not the summary: {events[-1:]}")
    device = device_report(report)
    check(device.get("openHandles") == "0" and device.get("opens") == device.get("closes") == "1",
          f"{name}: the device was not closed: {device}")
    check(device.get("badFrames") == "0" and device.get("commands.finish") == "0",
          f"{name}: a frame was cut or the closing command sent: {device}")
    check(device.get("commands.erase") == "1" and device.get("flashMatchesImage") == "no",
          f"{name}: the device was not left part-written: {device}")
    record = last_record()
    check(record.get("result") == "interrupted" and record.get("devicePath") == "/proc/self/stat"
          and record.get("commandsSent") == int(device.get("writes", -1)),
          f"{name}: history record {record}, the device took {device.get('writes')} writes")

# The text face of one of them: the last line says what was left, and stderr how it stops.
process, report = start("text", ["--update"], VBOOT_ERASE_MS=3000)
first = process.stdout.readline()
check("Device connected" in first, f"text: the first line {first!r}")
process.send_signal(signal.SIGINT)
out, errors = process.communicate(timeout=RUN_LIMIT_S)
last = out.splitlines()[-1] if out.splitlines() else ""
check(process.returncode == INTERRUPTED and last.startswith("/proc/self/stat (serial 0001): Interrupted by SIGINT: "),
      f"text: status {process.returncode}, last line {last!r}")
check(without_sleep_line(errors).startswith("Stopping (SIGINT): "), f"text: stderr {errors!r}")

# A second SIGINT while the first one's stop waits for a device write that the device holds:
# the program ends at once, with its record.
name = "second SIGINT"
process, report = start(name, ["--update", "--json"], VBOOT_BLOCK_WRITE=f"10:{HELD_WRITE_MS}")
wait_for_event(process, lambda e: e.get("event") == "phase" and e.get("text") == "Programming...", name)
process.send_signal(signal.SIGINT)
stopping = process.stderr.readline()
if stopping.startswith(SLEEP_LINE):
    stopping = process.stderr.readline()
check(stopping.startswith("Stopping (SIGINT)"), f"{name}: stderr {stopping!r}")
sent = time.monotonic()
process.send_signal(signal.SIGINT)
rest, errors = process.communicate(timeout=RUN_LIMIT_S)
check(time.monotonic() - sent < HELD_WRITE_MS / 1000, f"{name}: the program waited for the held write")
check(process.returncode == INTERRUPTED, f"{name}: status {process.returncode}; stderr {errors!r}")
check(last_record().get("result") == "interrupted", f"{name}: history record {last_record()}")

# Killed outright in the middle of programming: nothing can be written then, but its start
# record stays, so the next run tells of the unfinished update until that device is updated.
name = "killed"
process, report = start(name, ["--update", "--json"], VBOOT_LATENCY_MS=2)
wait_for_event(process, at_half, name)
process.kill()
process.communicate(timeout=RUN_LIMIT_S)
for title, settings, told in (("after the kill", {"VBOOT_ABSENT": 1}, True), ("updated again", {}, True),
                              ("after that update", {"VBOOT_ABSENT": 1}, False)):
    process, report = start(name, ["--update", "--json"], **settings)
    out, errors = process.communicate(timeout=RUN_LIMIT_S)
    unfinished = [json.loads(l) for l in out.splitlines() if json.loads(l).get("event") == "unfinished"]
    lines = [l for l in without_sleep_line(errors).splitlines() if "never ended" in l]
    if told:
        check(len(unfinished) == 1 and unfinished[0].get("path") == "/proc/self/stat"
              and unfinished[0].get("serialNumber") == "0001" and unfinished[0].get("from") == "command line",
              f"{title}: unfinished events {unfinished}")
        check(len(lines) == 1 and lines[0].startswith("An update of /proc/self/stat (serial 0001) that began at ")
              and lines[0].endswith("needs to be updated again."), f"{title}: stderr {errors!r}")
    else:
        check(unfinished == [] and lines == [], f"{title}: still told: {unfinished} {errors!r}")

# A reader that goes away: the update goes on to its end; it says so once on stderr.
for name, arguments in (("text through head -n1", ["--update"]), ("json through head -n4", ["--update", "--json"])):
    report = os.path.join(scratch, name.replace(" ", "-") + ".report")
    keep = "1" if "text" in name else "4"
    shell = subprocess.run(["bash", "-c", '"$0" --allow-stand-in "$@" 2>"$ERRORS" | head -n ' + keep + '; exit "${PIPESTATUS[0]}"',
                            program] + arguments,
                           env=environment(report, VBOOT_LATENCY_MS=1, ERRORS=os.path.join(scratch, "errors")),
                           capture_output=True, text=True, timeout=RUN_LIMIT_S)
    with open(os.path.join(scratch, "errors")) as f:
        errors = f.read()
    check(shell.returncode == 0, f"{name}: status {shell.returncode}; stderr {errors!r}")
    check(len(shell.stdout.splitlines()) == int(keep), f"{name}: stdout {shell.stdout!r}")
    check(device_report(report).get("flashMatchesImage") == "yes", f"{name}: the device's flash is not the image")
    check(errors.count("cannot be written") == 1, f"{name}: stderr {errors!r}")
    check(last_record().get("result") == "updated", f"{name}: history record {last_record()}")

subprocess.run(["rm", "-rf", scratch])
finish()
