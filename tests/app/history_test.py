#!/usr/bin/env python3
"""The history in many processes and through the real program: strings of every kind written
as JSON that Python's strict parser takes, 50 processes appending at once, a full and a
read-only filesystem (as root, each in a mount namespace of its own), --history on damaged,
version 1 and start records, on a folder, and on a large file in bounded memory.

    history_test.py <history_probe> <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, finish  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

probe, program, virtual_hidapi, image = sys.argv[1:5]
scratch = tempfile.mkdtemp(prefix="history-")
# Appends sync each record: on a RAM filesystem, where that costs nothing, when there is one.
fast = tempfile.mkdtemp(prefix="history-", dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
RUN_LIMIT_S = scaled_seconds(180)


def run(command, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VBOOT_") and k != "DISPLAY"}
    env.update({k: str(v) for k, v in settings.items()})
    return subprocess.run(command, env=env, capture_output=True, timeout=RUN_LIMIT_S)


# An escape JSON has (\" \\ \/ \b \f \n \r \t \uXXXX) and nothing else: no "\a" or "\x07".
ESCAPE = re.compile(r'\\(["\\/bfnrt]|u[0-9a-fA-F]{4})')
FORBIDDEN = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def strict_line(raw, title):
    """The object on one line of output, or None: valid UTF-8, nothing a strict parser refuses."""
    try:
        text = raw.decode("utf-8")
        value = json.loads(text)
    except ValueError as e:
        check(False, f"{title}: not strict JSON ({e}): {raw[:200]!r}")
        return None
    stray = [m.start() for m in re.finditer(r"\\", ESCAPE.sub("", text))]
    check(not stray, f"{title}: a backslash that is no JSON escape: {raw[:200]!r}")
    check(not FORBIDDEN.search(text), f"{title}: a raw control character or line separator: {raw[:200]!r}")
    check(isinstance(value, dict), f"{title}: not an object: {raw[:200]!r}")
    return value


# Strings as the framework holds them (cp: code points, also ones that are no characters) and
# as a device's bytes arrive (hex:). A code point that is no character comes back as U+FFFD.
def expected_of(points):
    return "".join("\ufffd" if 0xD800 <= p <= 0xDFFF or p > 0x10FFFF else chr(p) for p in points)


def collapse(text):
    return re.sub("\ufffd+", "\ufffd", text)


strings = [
    ("every C0 control", list(range(1, 0x20))),
    ("DEL and C1 controls", [0x7F] + list(range(0x80, 0xA0))),
    ("quote and backslash", [0x22, 0x5C, 0x2F, 0x22]),
    ("line separators", [0x41, 0x2028, 0x2029, 0x42]),
    ("an unpaired high surrogate", [0x41, 0xD800, 0x42]),
    ("an unpaired low surrogate", [0xDFFF]),
    ("past the last code point", [0x41, 0x110000, 0x42]),
    ("letters of other scripts", [0xE9, 0x4E2D, 0x1F39B, 0xFEFF, 0xFFFD]),
]
arguments = ["cp:" + ",".join(f"{p:x}" for p in points) for _, points in strings]
raw_bytes = [("a byte that starts nothing", "41ff42"), ("a cut-off sequence", "41e282"),
             ("an overlong slash", "41c0af42"), ("an encoded surrogate", "41eda08042")]
arguments += ["hex:" + h for _, h in raw_bytes]
shown = run([probe, "json"] + arguments)
lines = shown.stdout.split(b"\n")
check(shown.returncode == 0 and len(lines) == len(arguments) + 1 and lines[-1] == b"",
      f"history_probe json: {shown.returncode} {shown.stdout[:300]!r} {shown.stderr!r}")
for (name, points), raw in zip(strings, lines):
    value = strict_line(raw, name)
    if value is not None:
        want = collapse(expected_of(points))
        check(collapse(value.get("value", "")) == want and collapse(value["list"][0]) == want
              and collapse(value["list"][1]["nested"]) == want and value.get(value.get("value")) is True,
              f"{name}: read back as {value!r}, expected {want!r}")
for (name, _), raw in zip(raw_bytes, lines[len(strings):]):
    value = strict_line(raw, name)
    check(value is not None and value.get("value", "").startswith("A"), f"{name}: {raw!r}")

numbers = run([probe, "numbers"])
value = strict_line(numbers.stdout.rstrip(b"\n"), "numbers")
check(value == {"int": -2147483648, "int64Max": 2**63 - 1, "int64Min": -2**63, "tenth": 0.1, "huge": 1e300,
                "tiny": 5e-324, "negativeZero": 0, "infinity": None, "nan": None, "yes": True, "no": False,
                "nothing": None, "emptyList": [], "emptyObject": {}}, f"numbers: {numbers.stdout!r}")

# 50 processes appending at once, each many records with paths of different lengths: every
# record is there once, on a line of its own.
PROCESSES, ROUNDS = 50, 40
history = os.path.join(fast, "state", "cv-fu-tcompressor", "history.jsonl")
appenders = [subprocess.Popen([probe, "append", history, str(ROUNDS), f"p{n}"], stderr=subprocess.PIPE)
             for n in range(PROCESSES)]
for n, a in enumerate(appenders):
    _, errors = a.communicate(timeout=RUN_LIMIT_S)
    check(a.returncode == 0, f"appender {n}: status {a.returncode}: {errors[:300]!r}")
with open(history, "rb") as f:
    lines = f.read().split(b"\n")
check(lines[-1] == b"", "the history does not end with a line break")
serials = [r.get("serialNumber") for r in (strict_line(l, "concurrent append") for l in lines[:-1]) if r]
missing = {f"p{n}-{i}" for n in range(PROCESSES) for i in range(ROUNDS)} - set(serials)
check(len(serials) == PROCESSES * ROUNDS and not missing,
      f"{len(serials)} records of {PROCESSES * ROUNDS}, {len(set(serials))} distinct, missing {sorted(missing)[:10]}")


# As root: a small RAM filesystem in a mount namespace of this test's own, filled up or made
# read-only. The shell script runs inside the namespace; what it leaves is read from its output.
def in_own_mount(script, *arguments, **settings):
    return run(["unshare", "-m", "sh", "-euc", script, "sh"] + list(arguments), **settings)


record = lines[0] + b"\n"
can_mount = os.geteuid() == 0 and shutil.which("unshare") and in_own_mount(
    'mount -t tmpfs -o size=4k tmpfs "$1"', scratch).returncode == 0
if not can_mount:
    print("skipped: a full and a read-only filesystem need root and unshare -m")
    if os.geteuid() != 0:
        # A folder this user may not write to stands in for the read-only filesystem.
        folder = os.path.join(scratch, "read-only", "cv-fu-tcompressor")
        os.makedirs(folder)
        with open(os.path.join(folder, "history.jsonl"), "wb") as f:
            f.write(record)
        os.chmod(os.path.join(folder, "history.jsonl"), 0o400)
        os.chmod(folder, 0o500)
        result = run([probe, "append", os.path.join(folder, "history.jsonl"), "1", "ro"])
        with open(os.path.join(folder, "history.jsonl"), "rb") as f:
            check(result.returncode == 1 and result.stderr.decode().startswith("not written: ")
                  and f.read() == record, f"a read-only folder: {result}")
        os.chmod(folder, 0o700)
else:

    def filled(leave):
        """Whole history lines that fill the filesystem's two 4 KiB pages but for leave bytes."""
        size = 8192 - leave
        count = (size - 12) // len(record)
        pad = size - count * len(record) - len(b'{"pad":""}\n')
        return record * count + b'{"pad":"' + b"x" * pad + b'"}\n'

    mount = os.path.join(scratch, "mount")
    os.makedirs(mount)
    seed = os.path.join(scratch, "seed")
    full_disk = ('mount -t tmpfs -o size=8k tmpfs "$1"; mkdir -p "$1/cv-fu-tcompressor"; '
                 'cp "$2" "$1/cv-fu-tcompressor/history.jsonl"; shift 2; status=0; "$@" || status=$?; '
                 'echo "status $status"; od -An -tx1 -v "' + mount + '/cv-fu-tcompressor/history.jsonl" | tr -d " \\n"')

    # A record that does not fit: the file stays as it was, and the problem says which.
    for name, leave, problem in [("a few bytes of room", 40, "cut back after a short write: "),
                                 ("no room", 0, "not written: ")]:
        content = filled(leave)
        with open(seed, "wb") as f:
            f.write(content)
        result = in_own_mount(full_disk, mount, seed, probe, "append", mount + "/cv-fu-tcompressor/history.jsonl", "1", "full")
        out = result.stdout.decode()
        check(out.startswith("status 1\n") and result.stderr.decode().startswith(problem),
              f"{name}: {out[:40]!r}, stderr {result.stderr!r}")
        check(bytes.fromhex(out.partition("\n")[2]) == content, f"{name}: the history changed")

    # The real program's update on a full disk: its outcome stands, stderr says why there is no record.
    with open(seed, "wb") as f:
        f.write(filled(40))
    result = in_own_mount(full_disk, mount, seed, program, "--update", "--allow-stand-in", LD_PRELOAD=virtual_hidapi,
                          XDG_STATE_HOME=mount, VBOOT_EXPECT_HEX=image, VBOOT_REPORT=os.path.join(scratch, "report"))
    out = result.stdout.decode()
    errors = [l for l in result.stderr.decode().splitlines() if not l.startswith("sleep cannot be held off: ")]
    check("status 0\n" in out and "up-to-date!" in out and len(errors) == 2
        and errors[0].startswith("The update's start is not in the history: cut back after a short write: ")
        and errors[1].startswith("The update's record is not in the history: cut back after a short write: "),
        f"an update on a full disk: {out[-200:]!r}, stderr {result.stderr!r}")
    check(bytes.fromhex(out.rpartition("\n")[2]) == filled(40), "an update on a full disk changed the history")

    # A read-only filesystem.
    read_only = ('mount -t tmpfs -o size=64k tmpfs "$1"; mkdir -p "$1/cv-fu-tcompressor"; cp "$2" "$1/cv-fu-tcompressor/history.jsonl"; '
                 'mount -o remount,ro "$1"; shift 2; status=0; "$@" || status=$?; echo "status $status"; '
                 'cat "' + mount + '/cv-fu-tcompressor/history.jsonl"')
    with open(seed, "wb") as f:
        f.write(record)
    result = in_own_mount(read_only, mount, seed, probe, "append", mount + "/cv-fu-tcompressor/history.jsonl", "1", "ro")
    check(result.stdout == b"status 1\n" + record and result.stderr.decode().startswith("not written: cannot open ")
          and "Read-only" in result.stderr.decode(), f"a read-only filesystem: {result.stdout[:40]!r}, stderr {result.stderr!r}")

# --history on what the file may hold: a version 1 record, a start, a result, and damaged lines.
state = os.path.join(scratch, "state")
os.makedirs(os.path.join(state, "cv-fu-tcompressor"))
history = os.path.join(state, "cv-fu-tcompressor", "history.jsonl")
version1 = ('{"version": 1, "time": "2026-05-01T10:00:00.000Z", "from": "wizard", "programVersion": "1.0.0", '
            '"devicePath": "/dev/hidraw1", "serialNumber": "0001\\u001b[2J", "result": "updated", "durationMs": 9000, '
            '"commandsSent": 3010, "resends": 0, "lastAnswered": "finish", "lastStatus": "Finished"}')
start = ('{"version":2,"event":"started","time":"2026-05-02T10:00:00.000Z","from":"command line","updateId":"u1",'
         '"programVersion":"1.0.1","devicePath":"/dev/hidraw2","serialNumber":"0002","process":{"pid":1}}')
result_line = start.replace('"started"', '"result"').replace('"process":{"pid":1}', '"result":"stopped","durationMs":5')
damaged = ['{"version":2,"ti', '{"version":2}{"version":2}', '[1]', '\x07\x1b[31m', '{"a":"' + "x" * 70000 + '"}']
with open(history, "w") as f:
    f.write("\n".join([version1, damaged[0], start, damaged[1], damaged[2], result_line, damaged[3], damaged[4]]) + "\n")
environment = {"XDG_STATE_HOME": state}

shown = run([program, "--history", "--json"], **environment)
records = [strict_line(l, "--history --json") for l in shown.stdout.split(b"\n")[:-1]]
check(shown.returncode == 0 and [r and r.get("event") for r in records] == ["result", "started", "result"],
      f"--history --json: {shown.returncode} {shown.stdout[:400]!r}")
check(records and records[0] == dict(json.loads(version1), event="result"), f"the version 1 record: {records[:1]}")
check(shown.stderr.decode().startswith(f"{len(damaged)} damaged lines"), f"--history --json stderr: {shown.stderr!r}")

shown = run([program, "--history"], **environment)
text = shown.stdout.decode().splitlines()
check(shown.returncode == 0 and len(text) == 3 and " started  /dev/hidraw2  serial 0002  update u1" in text[1]
      and " stopped  /dev/hidraw2" in text[2] and "\x1b" not in shown.stdout.decode(),
      f"--history: {shown.returncode} {text!r}")
check(shown.stderr.decode().startswith(f"{len(damaged)} damaged lines"), f"--history stderr: {shown.stderr!r}")

# A history that is a folder cannot be read: status 1 and a line on stderr; none at all: status 0.
os.remove(history)
shown = run([program, "--history"], **environment)
check(shown.returncode == 0 and shown.stdout.decode() == f"No updates recorded ({history}).\n", f"no history: {shown}")
os.mkdir(history)
for arguments in (["--history"], ["--history", "--json"]):
    shown = run([program] + arguments, **environment)
    check(shown.returncode == 1 and shown.stdout == b"" and history in shown.stderr.decode()
          and "folder" in shown.stderr.decode(), f"{arguments} on a folder: {shown}")
os.rmdir(history)

# A large history is read a line at a time: the reader's peak memory stays far below the file.
LARGE = 64 * 1024 * 1024
with open(history, "wb") as f:
    for _ in range(LARGE // len(record) // 1024):
        f.write(record * 1024)
LARGE = LARGE // len(record) // 1024 * 1024 * len(record)
# GNU time gives the program's own peak: a child forked from this test would count the test's.
for arguments in (["--history"], ["--history", "--json"]):
    peak_file = os.path.join(scratch, "peak")
    shown = run(["/usr/bin/time", "-o", peak_file, "-f", "%M", program] + arguments, **environment)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1]) * 1024
    check(shown.returncode == 0 and shown.stdout.count(b"\n") == LARGE // len(record) and shown.stderr == b""
          and peak < LARGE // 4,
          f"{arguments} on {LARGE >> 20} MiB: status {shown.returncode}, peak {peak >> 20} MiB, stderr {shown.stderr[:200]!r}")

shutil.rmtree(fast, ignore_errors=True)
shutil.rmtree(scratch, ignore_errors=True)
finish()
