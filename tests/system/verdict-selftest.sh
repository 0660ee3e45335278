#!/usr/bin/env bash
# Shows that the guest test's verdict fails on wrong screens and wrong devices: it judges the
# results of a passing guest run (verdict-results/, recorded), which must pass, and then the
# same results with one recorded value made wrong per case, each of which must fail with its
# own message. Boots nothing; about half a minute on a busy machine.
#
#   verdict-selftest.sh
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
recorded=$here/verdict-results
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scenarios=$(cd "$recorded" && ls -d -- */ | tr -d / | paste -sd,)

# judge RESULTS [SCENARIOS]: all recorded scenarios by default.
judge() { bash "$here/run-guest-tests.sh" --judge "$1" --scenarios "${2:-$scenarios}"; }

passed=0 failed=0
report() { # verdict name detail
    if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2: $3"; fi
}

if output=$(judge "$recorded"); then
    report ok recorded
else
    report bad recorded "the recorded passing run does not pass:"$'\n'"$output"
fi

# scenario | file in its directory | key | wrong value | what the verdict must say
cases=(
    "update|device-report.txt|flashMatchesImage|no|the device's flash equals the embedded image"
    "update|result.txt|finalDiffersFromEarlierScreens|0|that button is neither"
    "update|device-report.txt|outputsNotReportZero|3|every write began with report number 0"
    "usb-update|device-report.txt|outputLengths|63x2,64x3756|every write reached the OUT endpoint as one 64-byte report"
    "usb-update|device-report.txt|reportDescriptorRequests|0|never read the report descriptor"
    "absent|result.txt|retryAfterMs|450|before the 2 s wait"
    "silent|result.txt|stoppedButtonHash|0123456789abcdef|the stopped screen's button is not \"RETRY\""
    "silent|device-report.txt|commands.checkDevice|59|the device check was sent 30 times"
    "silent|device-report.txt|closes|1|each update closed the device"
    "usb-silent|result.txt|panelHash|0123456789abcdef|a silent device on USB did not end on the message"
    "usb-unplug|device-report-unplugged.txt|commands.program|140|programming stopped where the device went"
    "usb-unplug|result.txt|buttonCloseEnded|0|\"CLOSE\" does"
    "usb-busy-erase|device-report-end.txt|flashMatchesImage|no|up-to-date, and the device's flash equals the image"
    "usb-busy-erase|device-report-end.txt|longestRefusalMs|3000|not longer than the host's 5 s write time-out"
    "usb-busy-erase|device-report-end.txt|busyRefusals|0|never stopped reading its OUT endpoint"
    "noaccess|result.txt|panelIsNoAccessText|0|the one for a device this user may not open"
    "acl|result.txt|nodeAcl||an ACL entry gave the user access"
    "two-programs|result.txt|second.claimedButtonHash|0123456789abcdef|the second copy's button is not \"RETRY\""
    "two-programs|device-report-claimed.txt|commands.erase|2|the second copy did not erase the device"
    "late|result.txt|deviceAfterNextMs|150|not a moment later"
    "two-programs-stopped|device-report-claimed.txt|commands.checkDevice|31|did not check the device the first one holds"
    "cli-all|result.txt|updatedRows|1|its table lists both devices as updated"
    "usb-arrives|result.txt|startedByItself|0|started the update without \"NEXT\""
    "absent|result.txt|closeExit|1|the program ended cleanly"
    "usb-station|result.txt|stationExit|8|the station ended with status 0"
    "usb-station|result.txt|distinctResultPaths|1|each unit's result line names a path of its own"
    "usb-station|result.txt|unitsWithTheirOwnPath|1|each unit's plugged-in and may-be-unplugged lines name the path"
    "usb-station|result.txt|resultPaths|1=/dev/hidraw0,2=/proc/self/stat|the units' paths are not their hidraw nodes"
    "usb-station|result.txt|reportUnits|1=/dev/hidraw1:updated:0,2=/dev/hidraw0:updated:0|its report holds each unit's record"
    "usb-station|result.txt|reportSummary|summary units 2, updated 1, failed {\"stopped\": 1}, exitStatus 7|its report ends with the summary"
    "usb-station|result.txt|stoppingLine|0|the signal stopped it in order"
    "usb-station|device-report-2.txt|flashMatchesImage|no|device-report-2.txt: the flash equals the image"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r scenario file key wrong says <<< "$entry"
    name="$scenario $file $key=$wrong"
    if [ ! -f "$recorded/$scenario/$file" ]; then
        report bad "$name" "no recorded $scenario/$file"
        continue
    fi
    rm -rf "$work/results" && cp -r "$recorded" "$work/results"
    target=$work/results/$scenario/$file
    if grep -q "^$key=" "$target"; then
        sed -i "s|^$key=.*|$key=$wrong|" "$target"
    else
        echo "$key=$wrong" >> "$target"
    fi

    # The case's scenario and those its screens are compared with.
    output=$(judge "$work/results" "$scenario,absent,silent,usb-silent")
    status=$?
    if [ $status -ne 1 ]; then
        report bad "$name" "the verdict exited $status, not 1"
    elif ! grep -qF -- "$says" <<< "$output"; then
        report bad "$name" "the verdict failed without saying '$says'; it said:"$'\n'"$(grep FAIL <<< "$output")"
    else
        report ok "$name"
    fi
done

# The kernel's word on the device: a HID parser warning in the guest's kernel log fails the run.
rm -rf "$work/results" && cp -r "$recorded" "$work/results"
echo "hid-generic 0003:04D8:F045.0001: unknown main item tag 0x0" >> "$work/results/kernel.log"
if output=$(judge "$work/results" "update,absent,silent,usb-silent"); then
    report bad "kernel.log with a parser warning" "the verdict passed"
elif ! grep -qF "the kernel's HID parser warned about the device" <<< "$output"; then
    report bad "kernel.log with a parser warning" "the verdict failed without naming the warning"
else
    report ok "kernel.log with a parser warning"
fi

# Without udev's daemon in the guest Wine's bus driver never hears of a device plugged in later.
rm -rf "$work/results" && cp -r "$recorded" "$work/results"
rm -f "$work/results/udev-running"
if output=$(judge "$work/results" "update,absent"); then
    report bad "no udev daemon" "the verdict passed"
elif ! grep -qF "udev's daemon did not answer in the guest" <<< "$output"; then
    report bad "no udev daemon" "the verdict failed without saying so"
else
    report ok "no udev daemon"
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
