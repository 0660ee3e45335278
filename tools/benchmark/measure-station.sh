#!/usr/bin/env bash
# Measures the command line's station (--station), unchanged, with the virtual bootloader
# preloaded in front of the system's hidapi answering each command after the given latency.
# For each number of units it starts a station on an empty bench, measures it waiting (CPU,
# wake-ups of its threads and hidapi enumerations per second, over a few seconds, counted by
# strace on the control file the library looks at in each hid_enumerate), then plugs every
# unit in at once and prints the time from the plug-in to the last unit's result beside one
# unit's update time, the program's CPU time for the updates, and the most threads, open
# files and memory it had. Last, the wizard on its front-panel instructions screen (a private
# virtual display, "START" clicked, no unit plugged in) is measured waiting the same way.
#
#   tools/benchmark/measure-station.sh <release build dir> [latency ms, default 1] [units, default "1 4 16 64"]
#
# Needs CV_FU_TCompressor and hidapi_virtual built in that directory, python3, strace, and
# for the wizard Xvfb and xdotool.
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
# A file, not standard input: the virtual display's wrapper gives its command none.
cat > "$work/measure.py" <<'PY'
import json, os, signal, subprocess, sys, threading, time
app, shim, image, work, units, latency = sys.argv[1:4] + [sys.argv[4], sys.argv[5], int(sys.argv[6])]
wizard = units == "wizard"
units = 1 if wizard else int(units)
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

def waiting(pid, name):
    """CPU, wake-ups and hidapi enumerations per second while waiting for a unit: first
    untouched, then under strace for the enumerations (strace's own stops would count as
    wake-ups)."""
    idle_s = 5
    time.sleep(1)
    cpu0, sw0 = cpu_s(pid), switches(pid)
    time.sleep(idle_s)
    cpu1, sw1 = cpu_s(pid), switches(pid)
    trace = os.path.join(work, f"strace-{name}")
    subprocess.run(["timeout", str(idle_s), "strace", "-f", "-qq", "-e", "trace=newfstatat,statx,stat", "-o", trace,
                    "-p", str(pid)], stderr=subprocess.DEVNULL)
    looks = sum(1 for line in open(trace) if control in line)
    return (f"waiting: cpu={100 * (cpu1 - cpu0) / idle_s:.2f}% wake-ups={(sw1 - sw0) / idle_s:.0f}/s "
            f"enumerations={looks / idle_s:.1f}/s threads={status(pid, 'Threads')}")

plug(f"1-{units} absent\n")
env = {k: v for k, v in os.environ.items() if not k.startswith("VBOOT_") and (wizard or k != "DISPLAY")}
env.update(LD_PRELOAD=shim, XDG_STATE_HOME=os.path.join(work, "state"), VBOOT_DEVICES=str(units),
           VBOOT_LATENCY_MS=str(latency), VBOOT_CONTROL=control, VBOOT_EXPECT_HEX=image,
           VBOOT_REPORT=os.path.join(work, f"report-{units}"))

if wizard:
    program = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window, waited = "", 0.0
    while not window:
        assert waited < 60 and program.poll() is None, "the wizard showed no window"
        time.sleep(0.05)
        waited += 0.05
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^CV_FU_TCompressor$"],
                                capture_output=True, text=True).stdout.split("\n")[0]
    time.sleep(1)
    subprocess.run(["xdotool", "mousemove", "--window", window, "300", "373", "click", "1"], check=True)
    print(f"wizard on its instructions screen | {waiting(program.pid, 'wizard')}")
    program.terminate()
    program.wait(timeout=60)
    sys.exit(0)

program = subprocess.Popen([app, "--station", "--json", "--allow-stand-in"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
pid = program.pid
assert json.loads(program.stdout.readline())["event"] == "station"
idle = waiting(pid, str(units))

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
      f"peak-rss={memory_kib / 1024:.1f}MiB | {idle}")
PY
for units in $counts wizard; do
    run=()
    [ "$units" = wizard ] && run=(bash "$(dirname "$0")/../../scripts/with-xvfb.sh" --screen 1024x768x24)
    "${run[@]}" python3 "$work/measure.py" "$app" "$shim" "$image" "$work" "$units" "$latency"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
