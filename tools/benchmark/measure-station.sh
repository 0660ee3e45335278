#!/usr/bin/env bash
# Measures the command line's station (--station), unchanged, with the virtual bootloader
# preloaded in front of the system's hidapi answering each command after the given latency.
# For each number of units it starts a station on an empty bench, measures it waiting (CPU,
# wake-ups of its threads and hidapi enumerations per second, over a few seconds, counted by
# strace on the control file the library looks at in each hid_enumerate), then plugs every
# unit in at once and prints the time from the plug-in to the last unit's result beside one
# unit's update time, the program's CPU time for the updates, and the most threads, open
# files and memory it had.
#
#   tools/benchmark/measure-station.sh <release build dir> [latency ms, default 1] [units, default "1 4 16 64"]
#
# Needs CV_FU_TCompressor and hidapi_virtual built in that directory, python3 and strace.
set -euo pipefail
case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

build=$(cd "${1:?usage: measure-station.sh <release build dir> [latency ms] [units]}" && pwd)
latency=${2:-1}
counts=${3:-"1 4 16 64"}
app="$build/app/CV_FU_TCompressor_artefacts/Release/CV_FU_TCompressor"
shim="$build/tools/virtualbootloader/libhidapi_virtual.so"
image=$(sed -n 's/^CORVELLA_FIRMWARE_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "latency ${latency} ms, $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for units in $counts; do
    python3 - "$app" "$shim" "$image" "$work" "$units" "$latency" <<'PY'
import json, os, signal, subprocess, sys, threading, time
app, shim, image, work, units, latency = sys.argv[1:4] + [sys.argv[4], int(sys.argv[5]), int(sys.argv[6])]
tick = os.sysconf("SC_CLK_TCK")
control = os.path.join(work, "control")

def plug(text):
    with open(control + ".new", "w") as f:
        f.write(text)
    os.replace(control + ".new", control)

def cpu_s(pid):
    fields = open(f"/proc/{pid}/stat").read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / tick

def switches(pid):
    """Every thread's context switches: how often the program's threads woke up."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        for line in open(f"/proc/{pid}/task/{task}/status"):
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
    return total

def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0

plug(f"1-{units} absent\n")
env = {k: v for k, v in os.environ.items() if not k.startswith("VBOOT_") and k != "DISPLAY"}
env.update(LD_PRELOAD=shim, XDG_STATE_HOME=os.path.join(work, "state"), VBOOT_DEVICES=str(units),
           VBOOT_LATENCY_MS=str(latency), VBOOT_CONTROL=control, VBOOT_EXPECT_HEX=image,
           VBOOT_REPORT=os.path.join(work, f"report-{units}"))
program = subprocess.Popen([app, "--station", "--json", "--allow-stand-in"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
pid = program.pid
assert json.loads(program.stdout.readline())["event"] == "station"

# Waiting with nothing attached: first untouched, then under strace for the enumerations
# (strace's own stops would count as wake-ups).
idle_s = 5
time.sleep(1)
cpu0, sw0 = cpu_s(pid), switches(pid)
time.sleep(idle_s)
cpu1, sw1 = cpu_s(pid), switches(pid)
trace = os.path.join(work, f"strace-{units}")
subprocess.run(["timeout", str(idle_s), "strace", "-f", "-qq", "-e", "trace=newfstatat,statx,stat", "-o", trace,
                "-p", str(pid)], stderr=subprocess.DEVNULL)
looks = sum(1 for line in open(trace) if control in line)

# Every unit plugged in at once.
peak = {"threads": 0, "fds": 0}
done = threading.Event()
def sample():
    while not done.is_set():
        try:
            peak["threads"] = max(peak["threads"], status(pid, "Threads"))
            peak["fds"] = max(peak["fds"], len(os.listdir(f"/proc/{pid}/fd")))
        except OSError:
            break
        time.sleep(0.05)
sampler = threading.Thread(target=sample)
sampler.start()
cpu2 = cpu_s(pid)
plugged = time.monotonic()
plug(f"1-{units} present\n")
results = []
while len(results) < units:
    event = json.loads(program.stdout.readline())
    if event["event"] == "result":
        results.append(event)
last = time.monotonic() - plugged
cpu3 = cpu_s(pid)
memory_kib = status(pid, "VmHWM")
done.set()
sampler.join()
program.send_signal(signal.SIGINT)
program.communicate(timeout=60)

assert all(r["result"] == "updated" for r in results), [r["result"] for r in results if r["result"] != "updated"]
slowest = max(r["durationMs"] for r in results) / 1000
print(f"units={units} plug-in>last-result={last:.3f}s slowest-unit={slowest:.3f}s "
      f"cpu={cpu3 - cpu2:.2f}s ({(cpu3 - cpu2) / units:.3f}s/unit) threads={peak['threads']} fds={peak['fds']} "
      f"peak-rss={memory_kib / 1024:.1f}MiB | waiting: cpu={100 * (cpu1 - cpu0) / idle_s:.2f}% "
      f"wake-ups={(sw1 - sw0) / idle_s:.0f}/s enumerations={looks / idle_s:.1f}/s")
PY
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
