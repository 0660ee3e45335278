#!/usr/bin/env bash
# Times the program's update from the command line, unchanged, with the virtual bootloader
# preloaded in front of the system's hidapi, answering each command after the given latency:
# one unit (--update), then several at once (--all with VBOOT_DEVICES). For each run it prints
# the wall time of the whole process, each device's update time as the program's JSON result
# gives it (from the start of the BootLoader to the closing command written), and the floor:
# (program commands + check + erase) x latency, the commands counted by the device. Below each
# run, where the time of the slowest device went, from its report (README.md of the virtual
# bootloader): the process's start to the device listed, listed to opened, opened to the
# device check written (the BootLoader's first timer tick), the round trips from the check to
# the last reply read, split into the latency, the read delay (the reader's wake-up after the
# reply became readable) and the host's turnaround (from the read to its next write), the
# last reply to the closing command written (the tick that arms it), that command to the
# device closed (the tick that reports it, then the close), and the close to the exit.
#
#   tools/benchmark/measure-command-line.sh <release build dir> [runs, default 5] [latency ms, default 1] [units at once, default 4]
#
# Needs CV_FU_TCompressor and hidapi_virtual built in that directory, and python3.
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

build=$(cd "${1:?usage: measure-command-line.sh <release build dir> [runs] [latency ms] [units]}" && pwd)
runs=${2:-5}
latency=${3:-1}
units=${4:-4}
app="$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
image=$(sed -n 's/^CORVELLA_FIRMWARE_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# run NAME DEVICES ARGUMENTS...: one run; prints a line of figures.
run() {
    local name=$1 devices=$2 start end
    shift 2
    start=$(now_ns)
    env -u DISPLAY LD_PRELOAD="$shim" XDG_STATE_HOME="$work/state" VBOOT_DEVICES="$devices" \
        VBOOT_LATENCY_MS="$latency" VBOOT_REPORT="$work/report" VBOOT_EXPECT_HEX="$image" \
        "$app" "$@" --json --allow-stand-in >"$work/out.json"
    end=$(now_ns)
    python3 - "$name" "$devices" "$latency" "$(((end - start) / 1000))" "$work" "$((start / 1000))" "$((end / 1000))" <<'PY'
import glob, json, sys
name, devices, latency, wall_us, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
started_us, ended_us = int(sys.argv[6]), int(sys.argv[7])
results = [json.loads(l) for l in open(work + "/out.json") if '"event": "result"' in l]
assert len(results) == devices and all(r["result"] == "updated" for r in results), results
reports = [work + "/report"] if devices == 1 else sorted(glob.glob(work + "/report.*"))
floors, devices_seen = [], []
for path in reports:
    values = dict(l.rstrip("\n").split("=", 1) for l in open(path))
    assert values["flashMatchesImage"] == "yes", path
    commands = sum(int(values["commands." + c]) for c in ("checkDevice", "erase", "program"))
    floors.append(commands * latency)
    devices_seen.append(values)
slowest = max(r["durationMs"] for r in results)
print(f"{name} units={devices} wall={wall_us / 1e6:.3f}s update={slowest / 1e3:.3f}s floor={max(floors) / 1e3:.3f}s "
      f"update/floor={slowest / max(floors):.3f}")

# The device whose update ended last, and its timeline in ms.
v = max(devices_seen, key=lambda d: int(d["closedAtUs"]))
at = {k: int(v[k]) for k in ("listedAtUs", "openedAtUs", "firstWriteAtUs", "lastReadAtUs", "lastWriteAtUs", "closedAtUs")}
trips = int(v["writes"]) - 1                  # every write but the closing command is answered
due_ms = trips * (int(v["minReplyDueUs"]) + int(v["maxReplyDueUs"])) / 2 / 1e3
delay_ms = float(v["meanReadDelayUs"]) * trips / 1e3
# The turnarounds include the one from the last reply to the closing command: taken out here.
turn_ms = (float(v["meanTurnaroundUs"]) * trips - (at["lastWriteAtUs"] - at["lastReadAtUs"])) / 1e3
ms = lambda a, b: (at[b] - at[a]) / 1e3
# The result's duration runs from the BootLoader's start, which lists the device at once (well
# under a millisecond before), to the tick that reports the update finished.
reported_us = at["listedAtUs"] + 1000 * max(r["durationMs"] for r in results if r["devicePath"] == v["path"])
print(f"    start>listed={(at['listedAtUs'] - started_us) / 1e3:.1f} listed>opened={ms('listedAtUs', 'openedAtUs'):.1f} "
      f"opened>check={ms('openedAtUs', 'firstWriteAtUs'):.1f} "
      f"round-trips={ms('firstWriteAtUs', 'lastReadAtUs'):.1f} (due={due_ms:.1f} read-delay={delay_ms:.1f} "
      f"turnaround={turn_ms:.1f}; per trip delay={float(v['meanReadDelayUs']):.1f}us p99={v['p99ReadDelayUs']}us "
      f"turnaround={turn_ms * 1e3 / trips:.1f}us) "
      f"last-reply>finish={ms('lastReadAtUs', 'lastWriteAtUs'):.1f} "
      f"finish>reported={(reported_us - at['lastWriteAtUs']) / 1e3:.1f} reported>closed={(at['closedAtUs'] - reported_us) / 1e3:.1f} "
      f"closed>exit={(ended_us - at['closedAtUs']) / 1e3:.1f} ms")
PY
}

echo "latency ${latency} ms, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; i++)); do
    run one 1 --update
    run all "$units" --all
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
