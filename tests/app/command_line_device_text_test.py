#!/usr/bin/env python3
"""What a hostile device reports reaches the terminal, the JSON lines and the history only as
safe text: the real program against the virtual bootloader preloaded in front of hidapi, whose
serial number and product string are set to escape sequences, line breaks, a BEL, quotes,
backslashes, an unpaired surrogate, 4000 characters or nothing. --list, --update, --all, their
--json lines (parsed strictly) and --history all stay one valid line per item.

    command_line_device_text_test.py <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, finish, program_environment  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
scratch = tempfile.mkdtemp(prefix="cli-text-")
history = os.path.join(scratch, "state", "cv-fu-tcompressor", "history.jsonl")
RUN_LIMIT_S = scaled_seconds(180)

# The longest text a USB string descriptor holds, which the program cuts a device's string to.
LONGEST = 126


def run(arguments, **settings):
    env = program_environment(virtual_hidapi, os.path.join(scratch, "state"), image, os.path.join(scratch, "report"),
                              **settings)
    return subprocess.run([program] + arguments, env=env, capture_output=True, timeout=RUN_LIMIT_S)


def safe_text(data, title):
    """Strict UTF-8, no control character but the line break, no escape sequence: returns the text."""
    try:
        text = data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        check(False, f"{title}: not UTF-8 ({error}): {data[:200]!r}")
        return ""
    bad = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F or 0xD800 <= ord(c) <= 0xDFFF]
    check(not bad, f"{title}: control characters {bad!r} in {text[:300]!r}")
    return text


def strict_json_lines(text, title):
    objects = []
    for line in text.splitlines():
        # json.loads takes what JSON allows; an escape JSON does not have (\a, \v, \x) fails it too.
        check(re.search(r'(?<!\\)(\\\\)*\\[^"\\/bfnrtu]', line) is None, f"{title}: an escape JSON does not have: {line!r}")
        try:
            objects.append(json.loads(line))
        except ValueError as error:
            check(False, f"{title}: not strict JSON ({error}): {line!r}")
    return objects


# case | the device's serial as the virtual bootloader's setting | what the program may show of it
cases = [
    ("an escape sequence", r"\x1b[2J\x1b]0;owned\x07AB", None),
    ("a line break", r"0001\x0a/dev/hidraw9  serial 0002", None),
    ("a carriage return", r"AB\x0dCD", None),
    ("a BEL", r"A\x07B", None),
    ("quotes and backslashes", r'"\\"\\\\', '"\\"\\\\'),
    ("an unpaired surrogate", r"AB\uD800CD", None),
    ("DEL and C1", r"A\x7f\x9bB", None),
    ("4000 characters", "S" * 4000, "S" * LONGEST),
    ("nothing", "", ""),
]

for name, serial, shown in cases:
    settings = {"VBOOT_SERIAL": serial, "VBOOT_PRODUCT": serial}

    listed = run(["--list"], **settings)
    text = safe_text(listed.stdout, f"{name}: --list")
    check(listed.returncode == 0 and len(text.splitlines()) == 1, f"{name}: --list printed {text!r}")

    devices = strict_json_lines(safe_text(run(["--list", "--json"], **settings).stdout, f"{name}: --list --json"),
                                f"{name}: --list --json")
    if check(len(devices) == 2 and devices[0].get("event") == "device", f"{name}: --list --json: {devices}"):
        got = devices[0]["serialNumber"]
        check(len(got) <= LONGEST and (shown is None or got == shown), f"{name}: serial shown as {got!r}")
        check(devices[0]["product"] == got, f"{name}: product {devices[0]['product']!r}, serial {got!r}")

    updated = run(["--update", "--allow-stand-in"], **settings)
    lines = safe_text(updated.stdout, f"{name}: --update").splitlines()
    check(updated.returncode == 0 and all(l.startswith("/proc/self/stat") for l in lines),
          f"{name}: --update: status {updated.returncode}, lines {lines[:3]}")
    safe_text(updated.stderr, f"{name}: --update's stderr")

    for arguments in (["--update", "--json"], ["--all", "--json"]):
        result = run(arguments + ["--allow-stand-in"], VBOOT_DEVICES=2, **settings)
        events = strict_json_lines(safe_text(result.stdout, f"{name}: {arguments}"), f"{name}: {arguments}")
        check(result.returncode == 0 and events and events[-1].get("event") == "summary",
              f"{name}: {arguments}: status {result.returncode}, {events[-1:]}")

    table = safe_text(run(["--all", "--allow-stand-in"], VBOOT_DEVICES=2, **settings).stdout, f"{name}: --all")
    check(len([l for l in table.splitlines() if l.startswith("/proc/self/stat ") or l.startswith("/proc/self/statm ")]) >= 2,
          f"{name}: --all's table: {table[-300:]!r}")

# Every record in the history is strict JSON, and --history passes on only such lines.
with open(history, "rb") as f:
    records = strict_json_lines(safe_text(f.read(), "the history file"), "the history file")
check(len(records) >= 2 * len(cases), f"only {len(records)} records in the history")
shown = run(["--history", "--json"])
strict_json_lines(safe_text(shown.stdout, "--history --json"), "--history --json")
safe_text(run(["--history"]).stdout, "--history")

subprocess.run(["rm", "-rf", scratch])
finish()
