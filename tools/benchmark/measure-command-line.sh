#!/usr/bin/env bash
# Times the program's update from the command line, unchanged, with the virtual bootloader
# preloaded in front of the system's hidapi, answering each command after the given latency:
# one unit (--update), then several at once (--all with VBOOT_DEVICES). For each run it prints
# the wall time of the whole process, each device's update time as the program's JSON result
# gives it (from the start of the BootLoader to the closing command written), and the floor:
# (program commands + check + erase) x latency, the commands counted by the device.
#
#   tools/benchmark/measure-command-line.sh <release build dir> [runs, default 5] [latency ms, default 1] [units at once, default 4]
#
# Needs CV_FU_TCompressor and hidapi_virtual built in that directory, and python3.
set -euo pipefail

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
        "$app" "$@" --json >"$work/out.json"
    end=$(now_ns)
    python3 - "$name" "$devices" "$latency" "$(((end - start) / 1000))" "$work" <<'PY'
import glob, json, sys
name, devices, latency, wall_us, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
results = [json.loads(l) for l in open(work + "/out.json") if '"event": "result"' in l]
assert len(results) == devices and all(r["result"] == "updated" for r in results), results
reports = [work + "/report"] if devices == 1 else sorted(glob.glob(work + "/report.*"))
floors = []
for path in reports:
    values = dict(l.rstrip("\n").split("=", 1) for l in open(path))
    assert values["flashMatchesImage"] == "yes", path
    commands = sum(int(values["commands." + c]) for c in ("checkDevice", "erase", "program"))
    floors.append(commands * latency)
slowest = max(r["durationMs"] for r in results)
print(f"{name} units={devices} wall={wall_us / 1e6:.3f}s update={slowest / 1e3:.3f}s floor={max(floors) / 1e3:.3f}s "
      f"update/floor={slowest / max(floors):.3f}")
PY
}

echo "latency ${latency} ms, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; i++)); do
    run one 1 --update
    run all "$units" --all
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
