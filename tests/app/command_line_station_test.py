#!/usr/bin/env python3
"""The real program's station (--station) against the virtual bootloader preloaded in front of
hidapi: units updated at once as they appear and never twice while they stay, units told apart
by their port (the same serial twice, none at all), a silent and a wrong unit beside healthy
ones, units plugged in while others update, one unplugged halfway and plugged in again, a stop
that lets running updates finish and a second one that interrupts them. Every JSON line, the
summary and the report are checked against what each virtual device recorded.

    command_line_station_test.py <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, device_report, finish, program_environment, without_sleep_line  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
scratch = tempfile.mkdtemp(prefix="cli-station-")
RUN_LIMIT_S = scaled_seconds(300)
UPDATED, STOPPED, INTERRUPTED = 0, 7, 8


class Station:
    """One station run: its JSON lines read as they come."""

    def __init__(self, name, **settings):
        self.name = name
        self.report = os.path.join(scratch, name.replace(" ", "-"))
        self.summary_file = self.report + ".summary.jsonl"
        self.events = []
        env = program_environment(virtual_hidapi, os.path.join(scratch, "state"), image, self.report, **settings)
        self.process = subprocess.Popen([program, "--station", "--json", "--allow-stand-in", "--report", self.summary_file],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_for(self, wanted, what):
        """Reads lines until wanted(events) holds."""
        deadline = time.monotonic() + RUN_LIMIT_S
        while not wanted(self.events) and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.events.append(json.loads(line))
        return check(wanted(self.events), f"{self.name}: never {what}; last lines {self.events[-3:]}")

    def named(self, event):
        return [e for e in self.events if e.get("event") == event]

    def stop(self, *signals):
        for which in signals:
            self.process.send_signal(which)
            time.sleep(0.2)
        rest, self.errors = self.process.communicate(timeout=RUN_LIMIT_S)
        self.events += [json.loads(l) for l in rest.splitlines()]
        return self.process.returncode

    def device(self, index):
        """The report of the virtual device index (from 1)."""
        return device_report(f"{self.report}.{index}")


def control_file(name, text):
    """Writes the virtual bootloader's control file (which units are plugged in, their serials)
    as a script would: a new file moved into place."""
    path = os.path.join(scratch, name + ".control")
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)
    return path


def results_of(station):
    return {e["unit"]: e for e in station.named("result")}


def check_each_updated(station, units, what):
    for unit in units:
        r = results_of(station).get(unit, {})
        device = station.device(unit)
        check(r.get("result") == "updated" and r.get("mayUnplug") is True, f"{station.name}: unit {unit}: {r}")
        check(device.get("flashMatchesImage") == "yes" and device.get("commands.erase") == "1"
              and device.get("commands.finish") == "1", f"{station.name}: {what}: device {unit}: {device}")
        check(r.get("commandsSent") == int(device.get("writes", -1)),
              f"{station.name}: unit {unit} told {r.get('commandsSent')} commands, its device took {device.get('writes')}")


def check_summary(station, status, units, updated, failed):
    summary = station.named("summary")
    check(station.process.returncode == status, f"{station.name}: status {station.process.returncode}, expected {status}; "
                                                f"stderr {station.errors!r}")
    if check(len(summary) == 1, f"{station.name}: {len(summary)} summaries"):
        s = summary[0]
        check((s["exitStatus"], s["units"], s["updated"], s["failed"]) == (status, units, updated, failed),
              f"{station.name}: summary {s}")
    with open(station.summary_file) as f:
        report = [json.loads(l) for l in f]
    check(report[-1] == summary[0] if summary else False, f"{station.name}: the report's summary {report[-1:]}")
    check(sorted(r["unit"] for r in report[:-1]) == list(range(1, units + 1))
          and all(r["result"] == results_of(station)[r["unit"]]["result"] for r in report[:-1]),
          f"{station.name}: the report's units {report[:-1]}")


# Three units at once; they stay attached after their update and are not updated again.
station = Station("three at once", VBOOT_DEVICES=3, VBOOT_LATENCY_MS=1)
station.wait_for(lambda e: len([x for x in e if x.get("event") == "result"]) == 3, "three results")
time.sleep(1.5)   # several looks at the attached units
station.stop(signal.SIGINT)
check([e["unit"] for e in station.named("device")] == [1, 2, 3], f"{station.name}: units {station.named('device')}")
check_each_updated(station, (1, 2, 3), "updated once")
check_summary(station, UPDATED, 3, 3, {})

# Told apart by their port: the same serial twice, and two with none.
serials = control_file("serials", "1-2 present serial=A1\n3-4 present serial=\n")
station = Station("same and no serials", VBOOT_DEVICES=4, VBOOT_LATENCY_MS=1, VBOOT_CONTROL=serials)
station.wait_for(lambda e: len([x for x in e if x.get("event") == "result"]) == 4, "four results")
station.stop(signal.SIGINT)
devices = station.named("device")
check([d["serialNumber"] for d in devices] == ["A1", "A1", "", ""] and len({d["path"] for d in devices}) == 4,
      f"{station.name}: {devices}")
check_each_updated(station, (1, 2, 3, 4), "one of a kind")
check_summary(station, UPDATED, 4, 4, {})

# A silent and a wrong unit beside a healthy one: each reported, none retried while attached.
station = Station("silent and wrong", VBOOT_DEVICES=3, VBOOT_LATENCY_MS=1, VBOOT_SILENT_2=1, VBOOT_IDENTITY_3="0402")
station.wait_for(lambda e: len([x for x in e if x.get("event") == "result"]) == 3, "three results")
time.sleep(1.5)
station.stop(signal.SIGINT)
check({u: r["result"] for u, r in results_of(station).items()} == {1: "updated", 2: "stopped", 3: "wrong-device"},
      f"{station.name}: {results_of(station)}")
check(station.device(2).get("commands.erase") == "0" and station.device(3).get("commands.erase") == "0",
      f"{station.name}: a failed unit was erased")
check_summary(station, STOPPED, 3, 1, {"stopped": 1, "wrong-device": 1})

# A stop while three update: they finish, then the station ends.
station = Station("stop while updating", VBOOT_DEVICES=3, VBOOT_LATENCY_MS=3)
station.wait_for(lambda e: len({x["unit"] for x in e if x.get("event") == "progress" and x["percent"] >= 5}) == 3,
                 "three programming")
station.stop(signal.SIGINT)
check("Stopping (SIGINT): no new units; 3 running updates finish first." in station.errors, f"{station.name}: {station.errors!r}")
check_each_updated(station, (1, 2, 3), "finished after the stop")
check_summary(station, UPDATED, 3, 3, {})

# A second stop interrupts them, each recorded so.
station = Station("second stop", VBOOT_DEVICES=3, VBOOT_LATENCY_MS=3)
station.wait_for(lambda e: len({x["unit"] for x in e if x.get("event") == "progress" and x["percent"] >= 5}) == 3,
                 "three programming")
station.stop(signal.SIGINT, signal.SIGINT)
check({r["result"] for r in results_of(station).values()} == {"interrupted"}, f"{station.name}: {results_of(station)}")
for unit in (1, 2, 3):
    device = station.device(unit)
    check(device.get("closes") == device.get("opens") == "1" and device.get("commands.finish") == "0",
          f"{station.name}: device {unit}: {device}")
check_summary(station, INTERRUPTED, 3, 0, {"interrupted": 3})
check(not without_sleep_line(station.errors).count("Traceback"), station.errors)

def programming(unit, percent=5):
    return lambda e: any(x.get("event") == "progress" and x["unit"] == unit and x["percent"] >= percent for x in e)


def result_count(count):
    return lambda e: len([x for x in e if x.get("event") == "result"]) == count


# Sixteen units plugged in at once on a bench that waits with none.
bench = control_file("sixteen", "1-16 absent\n")
station = Station("sixteen at once", VBOOT_DEVICES=16, VBOOT_LATENCY_MS=1, VBOOT_CONTROL=bench)
station.wait_for(lambda e: any(x.get("event") == "station" for x in e), "ready")
control_file("sixteen", "1-16 present\n")
station.wait_for(result_count(16), "sixteen results")
station.stop(signal.SIGINT)
check([e["unit"] for e in station.named("device")] == list(range(1, 17)), f"{station.name}: {station.named('device')}")
check_each_updated(station, range(1, 17), "sixteen at once")
check_summary(station, UPDATED, 16, 16, {})

# Units plugged in one after another while the others update.
bench = control_file("one by one", "1 present\n2-3 absent\n")
station = Station("one after another", VBOOT_DEVICES=3, VBOOT_LATENCY_MS=3, VBOOT_CONTROL=bench)
station.wait_for(programming(1), "unit 1 programming")
control_file("one by one", "1-2 present\n3 absent\n")
station.wait_for(programming(2), "unit 2 programming")
control_file("one by one", "1-3 present\n")
station.wait_for(result_count(3), "three results")
station.stop(signal.SIGINT)
check([(e["unit"], e["path"]) for e in station.named("device")] == [(1, "/proc/self/stat"), (2, "/proc/self/statm"),
                                                                    (3, "/proc/self/status")], f"{station.name}: {station.named('device')}")
check_each_updated(station, (1, 2, 3), "plugged in one after another")
check_summary(station, UPDATED, 3, 3, {})

# One unplugged halfway: it is stopped, the other goes on; plugged in again, it is a new unit
# and is updated.
bench = control_file("unplug", "1-2 present\n")
station = Station("unplugged and back", VBOOT_DEVICES=2, VBOOT_LATENCY_MS=3, VBOOT_CONTROL=bench)
station.wait_for(programming(2, 10), "unit 2 programming")
control_file("unplug", "1 present\n2 absent\n")
station.wait_for(lambda e: any(x.get("event") == "result" and x["unit"] == 2 for x in e), "unit 2's result")
check(results_of(station)[2]["result"] == "stopped" and 1 not in results_of(station),
      f"{station.name}: unplugged unit 2: {results_of(station)}; unit 1 must still be updating")
control_file("unplug", "1-2 present\n")
station.wait_for(result_count(3), "three results")
station.stop(signal.SIGINT)
check([(e["unit"], e["path"]) for e in station.named("device")] == [(1, "/proc/self/stat"), (2, "/proc/self/statm"),
                                                                    (3, "/proc/self/statm")], f"{station.name}: {station.named('device')}")
check(results_of(station)[1]["result"] == "updated" and results_of(station)[3]["result"] == "updated",
      f"{station.name}: {results_of(station)}")
check(station.device(1).get("flashMatchesImage") == "yes" and station.device(2).get("flashMatchesImage") == "yes"
      and station.device(2).get("plugIns") == "2", f"{station.name}: devices {station.device(1)} {station.device(2)}")
check_summary(station, STOPPED, 3, 2, {"stopped": 1})

subprocess.run(["rm", "-rf", scratch])
finish()
