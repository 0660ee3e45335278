#!/usr/bin/env python3
"""The real program's update from a terminal, without a display, against the virtual
bootloader preloaded in front of the system's hidapi: the exit status and the line each
outcome prints, the same outcomes as JSON lines (parsed), progress on a pipe and on a
terminal, the history record and a history that cannot be written, and two copies that meet
on one device.

    command_line_update_test.py <program> <virtual hidapi library> <firmware image>
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, device_report, finish, program_environment, without_sleep_line  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
scratch = tempfile.mkdtemp(prefix="cli-update-")

# Generous: a silent device takes 6 s to give up; a busy machine may take several times that.
RUN_LIMIT_S = scaled_seconds(180)


def environment(**settings):
    return program_environment(virtual_hidapi, os.path.join(scratch, "state"), image, os.path.join(scratch, "report"),
                               **settings)


# Every update here writes the stand-in image, which the program writes only when told so.
UPDATE_OPTIONS = ("--update", "--all", "--device")


def run(arguments, **settings):
    if any(a in UPDATE_OPTIONS for a in arguments):
        arguments = ["--allow-stand-in"] + arguments
    result = subprocess.run([program] + arguments, env=environment(**settings), capture_output=True,
                            text=True, timeout=RUN_LIMIT_S)
    result.stderr = without_sleep_line(result.stderr)
    return result


def report(path=None):
    return device_report(path or os.path.join(scratch, "report"))


def json_lines(text, title, version=1):
    objects = []
    for line in text.splitlines():
        try:
            value = json.loads(line)
        except ValueError:
            check(False, f"{title}: not a JSON line: {line!r}")
            continue
        check(isinstance(value, dict) and value.get("version") == version, f"{title}: no version {version} object: {line!r}")
        objects.append(value)
    return objects


# case | arguments | knobs | status | the last line of stdout (a regular expression, before the
# stand-in mark every line of a stand-in build ends with) | erased
no_access = (r"/proc/self/stat \(serial 0001\): No access to the Compressor: it is in update mode, but this user may not open it\. "
             r"To allow it, install the cv-fu-tcompressor package, .*\"Device access on Linux\"\. .*")
STAND_IN_MARK = " [stand-in image]"
cases = [
    ("updated", ["--update"], {}, 0,
     r"/proc/self/stat \(serial 0001\): Your Corvella Compressor is up-to-date!", True),
    ("the device named", ["--device", "/proc/self/stat"], {}, 0,
     r"/proc/self/stat \(serial 0001\): Your Corvella Compressor is up-to-date!", True),
    ("no bootloader", ["--update"], {"VBOOT_ABSENT": 1}, 3, r"No bootloader found\. .*", False),
    ("no bootloader at the path", ["--device", "/dev/no-such-node"], {}, 3, r"/dev/no-such-node: No bootloader found\. .*", False),
    ("not the expected device", ["--update"], {"VBOOT_IDENTITY": "0402"}, 4,
     r"/proc/self/stat \(serial 0001\): The device answered as another device: .*", False),
    ("no access", ["--update"], {"VBOOT_OPEN_ERRNO": "EACCES"}, 6, no_access, False),
    ("open failed", ["--update"], {"VBOOT_OPEN_ERRNO": "EIO"}, 6,
     r"/proc/self/stat \(serial 0001\): The Compressor could not be opened: it is in update mode, but opening it failed \(error 5: Input/output error\)\. .*", False),
    ("silent", ["--update"], {"VBOOT_SILENT": 1}, 7,
     r"/proc/self/stat \(serial 0001\): There was no response from device \(the device last answered: none, after 30 commands sent\)", False),
    ("unplugged while programming", ["--update"], {"VBOOT_UNPLUG_AFTER": 500}, 7,
     r"/proc/self/stat \(serial 0001\): There was no response from device \(the device last answered: program, after \d+ commands sent\)", True),
]

for title, arguments, knobs, status, last_line, erased in cases:
    for as_json in (False, True):
        name = title + (" (json)" if as_json else "")
        if os.path.exists(os.path.join(scratch, "report")):
            os.remove(os.path.join(scratch, "report"))
        result = run(arguments + (["--json"] if as_json else []), **knobs)
        check(result.returncode == status, f"{name}: status {result.returncode}, expected {status}; "
                                           f"stdout {result.stdout!r}, stderr {result.stderr!r}")
        check(result.stderr == "", f"{name}: stderr {result.stderr!r}")
        device = report()
        check((device.get("commands.erase") == "1") == erased, f"{name}: erases {device.get('commands.erase')}")
        if status == 0:
            check(device.get("flashMatchesImage") == "yes", f"{name}: the flash does not match the image")
        check("click" not in result.stdout.lower(), f"{name}: a terminal is told to click: {result.stdout!r}")
        if not as_json:
            check(result.stdout.rstrip("\n").endswith(STAND_IN_MARK), f"{name}: the result line does not say stand-in")
            lines = [l.removesuffix(STAND_IN_MARK) for l in result.stdout.splitlines()]
            check(lines and re.fullmatch(last_line, lines[-1]) is not None,
                  f"{name}: last line {lines[-1] if lines else None!r}, expected /{last_line}/")
            check("\r" not in result.stdout, f"{name}: a pipe got a redrawn line")
            continue
        events = json_lines(result.stdout, name)
        results = [e for e in events if e.get("event") == "result"]
        if check(len(results) == 1, f"{name}: {len(results)} result objects"):
            r = results[0]
            check(r["exitStatus"] == status, f"{name}: exitStatus {r['exitStatus']}")
            check(re.fullmatch(last_line.split(": ", 1)[-1], r["message"].replace("\n", " ").replace("  ", " ")) is not None
                  or status not in (0, 7), f"{name}: message {r['message']!r}")
            for field in ("path", "serialNumber", "result", "durationMs", "commandsSent", "resends",
                          "lastAnswered", "lastStatus", "imageSha256", "time"):
                check(field in r, f"{name}: the result has no {field}")
            check(r["commandsSent"] == int(device.get("writes", 0)),
                  f"{name}: {r['commandsSent']} commands sent, the device took {device.get('writes')} writes")
        summary = events[-1] if events else {}
        check(summary.get("event") == "summary" and summary.get("exitStatus") == status,
              f"{name}: the last line is not the summary with status {status}: {summary}")
        found = status != 3
        check(summary.get("devices") == (1 if found else 0) and summary.get("imageIsStandIn") is True,
              f"{name}: summary {summary}")
        devices = [e for e in events if e.get("event") == "device"]
        opened = status in (0, 4, 7)
        check(len(devices) == (1 if opened else 0) and all(d.get("path") == "/proc/self/stat" for d in devices),
              f"{name}: device events {devices}")
        if results and found:
            check(results[0].get("path") == "/proc/self/stat" and results[0].get("devicePath") == "/proc/self/stat",
                  f"{name}: the result does not name the device: {results[0]}")

# Bad usage: status 2, the reason and the usage on stderr, and no device touched.
for arguments in (["--all", "--device", "/proc/self/stat"], ["--json"], ["--list", "--all"], ["--device"],
                  ["--update", "--list"]):
    if os.path.exists(os.path.join(scratch, "report")):
        os.remove(os.path.join(scratch, "report"))
    result = run(arguments)
    check(result.returncode == 2 and result.stdout == "" and "Usage: " in result.stderr,
          f"{arguments}: status {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr!r}")
    check(not os.path.exists(os.path.join(scratch, "report")), f"{arguments}: the program called hidapi")

# --list: each device with its path, serial and product; none is status 3.
result = run(["--list"], VBOOT_DEVICES=2)
check(result.returncode == 0 and result.stdout.splitlines() == [
    "/proc/self/stat  serial 0001  Virtual bootloader", "/proc/self/statm  serial 0002  Virtual bootloader"],
    f"--list: status {result.returncode}, stdout {result.stdout!r}")
listed = json_lines(run(["--list", "--json"], VBOOT_DEVICES=2).stdout, "--list --json")
check([(d["event"], d["path"], d["serialNumber"], d["product"]) for d in listed[:-1]] == [
    ("device", "/proc/self/stat", "0001", "Virtual bootloader"), ("device", "/proc/self/statm", "0002", "Virtual bootloader")]
    and listed[-1:] == [{"version": 1, "event": "summary", "exitStatus": 0, "devices": 2}],
    f"--list --json: {listed}")
result = run(["--list"], VBOOT_ABSENT=1)
check(result.returncode == 3 and result.stdout == "No bootloader found.\n", f"--list, none: {result.returncode} {result.stdout!r}")
result = run(["--list", "--json"], VBOOT_ABSENT=1)
check(result.returncode == 3 and json_lines(result.stdout, "--list --json, none")
      == [{"version": 1, "event": "summary", "exitStatus": 3, "devices": 0}], f"--list --json, none: {result.stdout!r}")

# A stand-in build asked to update without --allow-stand-in: nothing touched, its own status.
for arguments in (["--update"], ["--all"], ["--device", "/proc/self/stat"], ["--update", "--json"]):
    if os.path.exists(os.path.join(scratch, "report")):
        os.remove(os.path.join(scratch, "report"))
    result = subprocess.run([program] + arguments, env=environment(), capture_output=True, text=True, timeout=RUN_LIMIT_S)
    check(result.returncode == 10 and "--allow-stand-in" in result.stderr and len(result.stderr.splitlines()) == 1,
          f"{arguments} on a stand-in build: status {result.returncode}, stderr {result.stderr!r}")
    check(not os.path.exists(os.path.join(scratch, "report")), f"{arguments} on a stand-in build called hidapi")
    if "--json" in arguments:
        check(json_lines(result.stdout, "refused") == [{"version": 1, "event": "summary", "exitStatus": 10, "devices": 0,
                                                        "updated": 0, "imageIsStandIn": True}], f"refused: {result.stdout!r}")

# A fault for one device of several: the others are updated, and the worst outcome decides.
events = json_lines(run(["--all", "--json"], VBOOT_DEVICES=2, VBOOT_SILENT_2=1).stdout, "--all, one silent")
outcomes = {e["path"]: (e["result"], e["exitStatus"]) for e in events if e["event"] == "result"}
check(outcomes == {"/proc/self/stat": ("updated", 0), "/proc/self/statm": ("stopped", 7)}, f"--all, one silent: {outcomes}")
check(events and events[-1] == {"version": 1, "event": "summary", "exitStatus": 7, "devices": 2, "updated": 1,
                                "imageIsStandIn": True},
      f"--all, one silent: summary {events[-1] if events else None}")
result = run(["--all"], VBOOT_DEVICES=65)
check(result.returncode == 3 and "VBOOT_DEVICES" in result.stderr, f"65 devices: {result.returncode} {result.stderr!r}")

# Progress on a pipe: plain lines, rising to 100 %. On a terminal: one line redrawn in place.
result = run(["--update"], VBOOT_LATENCY_MS=1)
percents = [int(p) for p in re.findall(r": Programming (\d+) %$", result.stdout, re.M)]
check(len(percents) >= 2 and percents == sorted(percents) and percents[-1] == 100 and len(percents) <= 11,
      f"progress lines on a pipe: {percents}")
typescript = os.path.join(scratch, "typescript")
command = " ".join(["'" + a + "'" for a in [program, "--update", "--allow-stand-in"]])
subprocess.run(["script", "-qec", command, typescript], env=environment(VBOOT_LATENCY_MS=1), capture_output=True,
               timeout=RUN_LIMIT_S)
with open(typescript, "rb") as f:
    screen = f.read().decode(errors="replace")
check(re.search(r"\rProgramming \d+ %", screen) is not None and "up-to-date!" in screen,
      f"a terminal's progress is not redrawn in place: {screen[-300:]!r}")

# Several units on a narrow terminal: every drawing of the progress line fits its width.
command = "stty cols 40; " + " ".join(["'" + a + "'" for a in [program, "--all", "--allow-stand-in"]])
subprocess.run(["script", "-qec", command, typescript], env=environment(VBOOT_LATENCY_MS=1, VBOOT_DEVICES=4),
               capture_output=True, timeout=RUN_LIMIT_S)
with open(typescript, "rb") as f:
    screen = f.read().decode(errors="replace")
drawn = [part for line in screen.split("\n") for part in line.split("\r") if "Programming " in part and "%" in part]
check(drawn and max(len(part.rstrip()) for part in drawn) <= 39,
      f"--all's progress is wider than the terminal: {max(drawn, key=len) if drawn else screen[-300:]!r}")

# The history: a record per update with its fields, the image's hash among them.
history = os.path.join(scratch, "state", "cv-fu-tcompressor", "history.jsonl")
os.makedirs(os.path.dirname(history), exist_ok=True)
if os.path.exists(history):
    os.remove(history)
run(["--update"])
run(["--update"], VBOOT_SILENT=1)
with open(history) as f:
    records = json_lines(f.read(), "history", 2)
with open(image, "rb") as f:
    image_hash = hashlib.sha256(f.read()).hexdigest()
results = [r for r in records if r.get("event") == "result"]
check([r.get("result") for r in results] == ["updated", "stopped"], f"history results: {records}")
for r in results:
    check(r.get("from") == "command line" and r.get("imageSha256") == image_hash
          and r.get("imageIsStandIn") is True
          and r.get("devicePath") == "/proc/self/stat" and r.get("serialNumber") == "0001"
          and isinstance(r.get("durationMs"), int) and r.get("commandsSent", 0) > 0 and "resends" in r
          and r.get("lastStatus") and r.get("programVersion"), f"history record: {r}")
check(results[-1].get("resends") == 29 and results[-1].get("lastAnswered") == "none", f"the silent update's record: {results[-1]}")
shown = run(["--history"])
check(shown.returncode == 0 and len(shown.stdout.splitlines()) == len(records) and " stopped " in shown.stdout,
      f"--history: {shown.returncode} {shown.stdout!r}")
check([json.loads(l) for l in run(["--history", "--json"]).stdout.splitlines()] == records, "--history --json")

# A history that cannot be written (a link, which it never follows): the update's outcome
# stands; stderr says the record is missing.
os.remove(history)
os.symlink("/dev/full", history)
result = run(["--update"])
check(result.returncode == 0 and result.stdout.rstrip().endswith("up-to-date!" + STAND_IN_MARK)
      and result.stderr.startswith("The update's start is not in the history: not written: ")
      and "The update's record is not in the history: not written: " in result.stderr,
      f"a link at the history: {result.returncode}, stdout {result.stdout[-80:]!r}, stderr {result.stderr!r}")
os.remove(history)

# Two copies on one device: the first holds it while it updates; the second, updating every
# device, leaves that one alone (status 5) and updates the others.
node = os.path.join(scratch, "node")
open(node, "w").close()
first = subprocess.Popen([program, "--device", node, "--allow-stand-in"], env=environment(VBOOT_PATH=node, VBOOT_LATENCY_MS=2,
                         VBOOT_REPORT=os.path.join(scratch, "first")), stdout=subprocess.PIPE, text=True)
line = first.stdout.readline()
check("Device connected" in line, f"the first copy began with {line!r}")
second = run(["--all"], VBOOT_DEVICES=3, VBOOT_PATH_2=node)
table = second.stdout.splitlines()[-4:]
check(second.returncode == 5, f"the second copy: status {second.returncode}: {second.stdout!r}")
check(re.fullmatch(re.escape(node) + r" +0002 +claimed +5", table[2] if len(table) == 4 else "") is not None,
      f"the second copy's table: {table}")
check(report(os.path.join(scratch, "report.2")).get("writes") == "0", "the second copy wrote to the claimed device")
for index in (1, 3):
    check(report(os.path.join(scratch, f"report.{index}")).get("flashMatchesImage") == "yes", f"the second copy's device {index}")
check(first.poll() is None, "the first copy had ended before the second ran: the test proves nothing")
rest = first.communicate(timeout=RUN_LIMIT_S)[0]
check(first.returncode == 0 and rest.rstrip().endswith("up-to-date!" + STAND_IN_MARK), f"the first copy: {first.returncode} {rest[-100:]!r}")
check(report(os.path.join(scratch, "first")).get("flashMatchesImage") == "yes", "the first copy's device")

subprocess.run(["rm", "-rf", scratch])
finish()
