#!/usr/bin/env bash
# Runs inside the test guest, on the host's own bash, Xvfb and xdotool. For each scenario it
# starts the virtual bootloader as a kernel HID device (through uhid, or as a USB device on
# dummy_hcd for the usb-* scenarios) or none, starts the unchanged program, clicks its button
# the way a person would and records what the screen and the device did, in
# /out/<scenario>/result.txt. It judges nothing: run-guest-tests.sh does.
#
# Every wait is for an event or a settled screen, with a limit that grows with how slow the
# guest is at that moment (see calibrate).
set -u

in=/in
out=/out
probe=$in/screen_probe
program=$in/CV_FU_TCompressor
daemon=$in/uhid_bootloader
image=$in/firmware.hex

# In the program's 600 x 400 window: the one button, and the upper part of the text panel
# (above the progress bar, which moves on its own).
button=(225 358 150 30)
buttonCentre=(300 373)
panel=(50 150 500 125)

export DISPLAY=:1
export HOME=/root
mkdir -p "$HOME"

# An ordinary user, for the scenarios about access to the device node, and how to run the
# program as that user. The virtual hidapi library serves only as the reference of the
# no-access screen.
user=corvellauser
userId=4242
userHome=/tmp/$user
asUser=(setpriv --reuid="$userId" --regid="$userId" --clear-groups env HOME="$userHome")
shim=$in/libhidapi_virtual.so

nowMs() { date +%s%3N; }
say() { echo "guest: $*"; }

# How slow the guest is now, in percent of a quiet machine (never below 100): a fixed piece of
# shell work, timed, against what it took in the guest on an idle 2-core host. Measured again
# at each scenario, since the load beside the guest changes; every limit below is scaled by
# it, and screen_probe scales its own time-outs and the time a screen must stay unchanged to
# count as settled by it (SCREEN_PROBE_SCALE_PERCENT).
calibrationQuietMs=250
slowPercent=100 calibrationMs=0
calibrate() {
    local started i
    started=$(nowMs)
    for ((i = 0; i < 20000; i++)); do :; done
    calibrationMs=$(( $(nowMs) - started ))
    slowPercent=$(( calibrationMs * 100 / calibrationQuietMs ))
    [ "$slowPercent" -ge 100 ] || slowPercent=100
    export SCREEN_PROBE_SCALE_PERCENT=$slowPercent
}
limit() { echo $(( $1 * slowPercent / 100 )); }
pause() { local ms; ms=$(limit "$1"); sleep "$(( ms / 1000 )).$(printf %03d $(( ms % 1000 )))"; }

# waitFor LIMIT_MS COMMAND...: runs COMMAND every 50 ms until it succeeds or the scaled limit
# has passed; returns 1 then.
waitFor() {
    local until=$(( $(nowMs) + $(limit "$1") ))
    shift
    until "$@"; do
        [ "$(nowMs)" -lt "$until" ] || return 1
        sleep 0.05
    done
}

scenarioDir=""
window=""
programPid=""
daemonPid=""
recordPrefix=""   # set while a scenario runs two copies of the program: whose result it is

record() { echo "$recordPrefix$1=$2" >> "$scenarioDir/result.txt"; }

# probeWait REGION... MODE HASH TIMEOUT_MS: prints the settled hash; returns the probe's status.
probeWait() {
    local reply status
    reply=$("$probe" wait "$window" "$@")
    status=$?
    echo "${reply%% *}"
    return $status
}

regionHash() { "$probe" hash "$window" "$@"; }

click() {
    # Click, then move the pointer off the window, so the next screen is drawn without hover.
    xdotool mousemove --window "$window" "$1" "$2" click 1 mousemove 0 0
}

shot() { "$probe" shot "$window" "$scenarioDir/$1.png" || say "no screenshot $1"; }

hidrawCount() { ls /sys/class/hidraw 2>/dev/null | wc -l; }

# The device's node, root's alone as the kernel makes it when no udev is there to change it.
rootOnlyNode() {
    local node
    node=/dev/$(ls /sys/class/hidraw | head -1)
    chown root:root "$node" && chmod 0600 "$node"
    record nodeAccess "$(stat -c '%a:%U:%G' "$node")"
    echo "$node"
}

addUser() {
    grep -q "^$user:" /etc/passwd && return 0
    echo "$user:x:$userId:$userId:Corvella test user:$userHome:/bin/sh" >> /etc/passwd
    echo "$user:x:$userId:" >> /etc/group
    mkdir -p "$userHome" && chown "$userId:$userId" "$userHome"
}

# The USB device: a configfs gadget (vendor 04d8, product f045) with one FunctionFS function,
# which the daemon serves and binds to one of dummy_hcd's device controllers (two are loaded:
# dummy_udc.0 and dummy_udc.1, each with a host controller of its own). Made once per boot;
# a second device (the station) has a gadget of its own, bootloader2.
gadget=/sys/kernel/config/usb_gadget/bootloader
functionFs=/dev/ffs-bootloader
transport=uhid

setUpGadget() {   # [NAME]: the gadget /sys/kernel/config/usb_gadget/NAME, served at /dev/ffs-NAME
    local name=${1:-bootloader}
    local dir=/sys/kernel/config/usb_gadget/$name
    [ -d "$dir" ] && return 0
    grep -qs ' /sys/kernel/config ' /proc/mounts || mount -t configfs none /sys/kernel/config || return 1
    mkdir -p "$dir" "$dir/strings/0x409" "$dir/configs/c.1" "$dir/functions/ffs.$name" || return 1
    echo 0x04d8 > "$dir/idVendor"
    echo 0xf045 > "$dir/idProduct"
    echo 0x0100 > "$dir/bcdDevice"
    echo 0x0200 > "$dir/bcdUSB"
    echo "Corvella" > "$dir/strings/0x409/manufacturer"
    echo "Corvella virtual bootloader" > "$dir/strings/0x409/product"
    echo 100 > "$dir/configs/c.1/MaxPower"
    ln -s "$dir/functions/ffs.$name" "$dir/configs/c.1/" || return 1
    mkdir -p "/dev/ffs-$name"
    mount -t functionfs "$name" "/dev/ffs-$name"
}

# startDevice SETTINGS...: the device, with its VBOOT_* settings, and its hidraw node awaited.
startDevice() {
    launchDevice "$@" || return 0
    awaitDeviceNode hidrawNode
}

# Starts the device; returns 1 when it is to be absent.
launchDevice() {
    local usb=()
    if [ "$transport" = usb ]; then
        setUpGadget || say "cannot set up the USB gadget"
        usb=(--usb "$functionFs" --gadget "$gadget" --udc dummy_udc.0)
    fi
    env "$@" "$daemon" --report "$scenarioDir/device-report.txt" --expect-hex "$image" \
        --flash "$scenarioDir/flash.hex" --max-seconds 1800 "${usb[@]}" > "$scenarioDir/daemon.log" 2>&1 &
    daemonPid=$!

    local arg
    for arg in "$@"; do [ "$arg" = VBOOT_ABSENT=1 ] && return 1; done
    return 0
}

deviceIsThere() { grep -qs 'HID_ID=0003:000004D8:0000F045' /sys/class/hidraw/*/device/uevent; }

# Once udev has run its rules for every device it was told of (when a udev daemon runs): a
# scenario goes on with the node as udev left it, and Wine's bus driver has been told.
udevSettled() {
    [ -S /run/udev/control ] || return 0
    udevadm settle --timeout="$(( $(limit 30000) / 1000 ))" || say "udev did not settle"
}

# Waits for the kernel to make the device's hidraw node, and records its name under key.
awaitDeviceNode() {
    local since
    since=$(nowMs)
    if waitFor 20000 deviceIsThere && udevSettled; then
        record "$1" "$(ls /sys/class/hidraw | head -1)"
        record "${1}AfterMs" $(( $(nowMs) - since ))
        return 0
    fi

    say "no hidraw node appeared for the device"
    record "$1" none
    return 1
}

# The device's report as it stands now (the daemon writes it on SIGUSR1), kept as
# device-report-NAME.txt; the daemon's last report, at its end, is device-report.txt.
deviceSnapshot() {
    local report=$scenarioDir/device-report.txt
    rm -f "$report"
    kill -USR1 "$daemonPid"
    if waitFor 5000 test -s "$report"; then
        cp "$report" "$scenarioDir/device-report-$1.txt"
        return 0
    fi
    say "the device wrote no report when asked"
    return 1
}

snapshotValue() { sed -n "s/^$2=//p" "$scenarioDir/device-report-$1.txt" 2>/dev/null; }

daemonGone() { ! kill -0 "$daemonPid" 2>/dev/null; }
noHidrawNode() { [ "$(hidrawCount)" = 0 ]; }

stopDevice() {
    kill -TERM "$daemonPid" 2>/dev/null
    waitFor 10000 daemonGone
    wait "$daemonPid" 2>/dev/null
    record daemonExit $?

    # The next scenario must not see this device.
    waitFor 10000 noHidrawNode || say "the hidraw node did not go away"
}

# startProgram [COMMAND PREFIX...]: the program, run through the prefix if one is given (a
# user to run as, settings).
startProgram() {
    local started
    started=$(nowMs)
    "$@" "$program" >> "$scenarioDir/program.log" 2>&1 &
    programPid=$!

    local found
    found=$("$probe" find 600 400 120000) || { record windowShown 0; return 1; }
    window=${found%% *}
    record windowShown 1
    record windowMs $(( $(nowMs) - started ))
    record programUid "$(stat -c %u "/proc/$programPid")"
}

programAlive() { kill -0 "$programPid" 2>/dev/null && echo 1 || echo 0; }

programGone() { ! kill -0 "$programPid" 2>/dev/null; }

# Waits up to seconds (scaled) for the program to end; records its exit code and how long it took.
awaitProgramEnd() {
    local prefix=$1 seconds=$2 since
    since=$(nowMs)
    waitFor $(( seconds * 1000 )) programGone

    if kill -0 "$programPid" 2>/dev/null; then
        record "${prefix}Ended" 0
        kill -KILL "$programPid" 2>/dev/null
        wait "$programPid" 2>/dev/null
        return 1
    fi

    local status=0
    wait "$programPid" || status=$?
    record "${prefix}Ended" 1
    record "${prefix}Exit" "$status"
    record "${prefix}Ms" $(( $(nowMs) - since ))
}

# Closing the window the way a window manager's close button does.
closeWindow() {
    "$probe" close "$window"
    awaitProgramEnd close 15
}

# welcome -> "START" -> instructions -> "NEXT" -> updating. Sets startHash, nextHash,
# hiddenHash, nextPanel and nextClickedMs.
walkToUpdating() {
    walkToInstructions && pressNext
}

walkToInstructions() {
    startHash=$(probeWait "${button[@]}" drawn - 120000) || { record welcomeShown 0; return 1; }
    record welcomeShown 1
    shot "${recordPrefix}1-welcome"

    click "${buttonCentre[@]}"
    nextHash=$(probeWait "${button[@]}" not "$startHash" 30000) || { record instructionsShown 0; return 1; }
    record instructionsShown 1
    nextPanel=$(regionHash "${panel[@]}")
    shot "${recordPrefix}2-instructions"
}

# pressNext [COMMAND...]: COMMAND runs right after the click.
pressNext() {
    nextClickedMs=$(nowMs)
    click "${buttonCentre[@]}"
    "$@"
    hiddenHash=$(probeWait "${button[@]}" not "$nextHash" 30000) || { record updatingShown 0; return 1; }
    record updatingShown 1
    shot "${recordPrefix}3-updating"
}

# From updating to the screen of a stopped update (no response from the device): the button
# comes back within timeout ms. Records when, the button's and the text's pixels; sets
# stoppedHash and stoppedAtMs.
awaitStopped() {
    if stoppedHash=$(probeWait "${button[@]}" not "$hiddenHash" "$1"); then
        stoppedAtMs=$(nowMs)
        record stoppedShown 1
        record stoppedAfterMs $(( stoppedAtMs - nextClickedMs ))
        record stoppedButtonHash "$stoppedHash"
        record stoppedDiffersFromEarlierScreens $([ "$stoppedHash" != "$startHash" ] && [ "$stoppedHash" != "$nextHash" ] && echo 1 || echo 0)
        record panelHash "$(regionHash "${panel[@]}")"
        record programAlive "$(programAlive)"
        shot 4-stopped
    else
        record stoppedShown 0
        shot 4-not-stopped
        return 1
    fi
}

# "RETRY" starts over: the button goes, and the screen it was on comes back.
recordRetryAgain() {   # $1: that screen's button hash, $2: the name of the screenshot after
    click "${buttonCentre[@]}"   # RETRY
    if probeWait "${button[@]}" is "$hiddenHash" 30000 > /dev/null \
        && probeWait "${button[@]}" is "$1" 60000 > /dev/null; then
        record retryAgain 1
    else
        record retryAgain 0
    fi
    shot "$2"
}

scenarioPrefix=""   # usb- while a scenario runs over USB

beginScenario() {
    scenarioDir=$out/$scenarioPrefix$1
    mkdir -p "$scenarioDir"
    : > "$scenarioDir/result.txt"
    record startedAtUptime "$(cut -d' ' -f1 /proc/uptime)"
    record transport "$transport"
    calibrate
    record calibrationMs "$calibrationMs"
    record slowPercent "$slowPercent"
    say "scenario $scenarioPrefix$1 (slowness ${slowPercent}%)"
}

# From updating to the screen after it, which must be the last one: its button ends the
# program, as only "CLOSE" does. Any hashes given are of earlier screens it must differ from.
awaitUpToDateAndClose() {
    awaitUpToDate "$@" && closeUpToDate
}

awaitUpToDate() {
    local finalHash earlier
    if finalHash=$(probeWait "${button[@]}" not "$hiddenHash" 600000); then
        record finalShown 1
        record updateMs $(( $(nowMs) - nextClickedMs ))
        local differs=1
        for earlier in "$startHash" "$nextHash" "$@"; do [ "$finalHash" != "$earlier" ] || differs=0; done
        record finalDiffersFromEarlierScreens $differs
        shot "${recordPrefix}6-up-to-date"
    else
        record finalShown 0
        shot "${recordPrefix}6-no-final-screen"
        return 1
    fi
}

closeUpToDate() {
    click "${buttonCentre[@]}"
    awaitProgramEnd buttonClose 20
}

scenarioUpdate() {
    beginScenario update
    startDevice
    if startProgram && walkToUpdating; then
        awaitUpToDateAndClose
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# An ordinary user and the node root's alone (no udev rule): the program finds the device but
# may not open it, and shows the no-access screen; once the user is given access, "RETRY"
# updates it. The screen must be the one the program shows when the virtual hidapi library
# refuses the open with EACCES: a real permission error reaches the program as that.
scenarioNoAccess() {
    beginScenario noaccess
    addUser
    startDevice
    local node referencePanel="" retryHash
    node=$(rootOnlyNode)

    if startProgram "${asUser[@]}" LD_PRELOAD="$shim" VBOOT_OPEN_ERRNO=EACCES && walkToUpdating \
        && probeWait "${button[@]}" not "$hiddenHash" 60000 > /dev/null; then
        referencePanel=$(regionHash "${panel[@]}")
        shot 4-reference-no-access
    fi
    record referenceShown $([ -n "$referencePanel" ] && echo 1 || echo 0)
    [ "$(programAlive)" = 1 ] && { "$probe" close "$window"; awaitProgramEnd referenceClose 15; }

    if startProgram "${asUser[@]}" && walkToUpdating; then
        if retryHash=$(probeWait "${button[@]}" not "$hiddenHash" 60000); then
            record retryShown 1
            record retryAfterMs $(( $(nowMs) - nextClickedMs ))
            record panelHash "$(regionHash "${panel[@]}")"
            record panelIsNoAccessText $([ "$(regionHash "${panel[@]}")" = "$referencePanel" ] && echo 1 || echo 0)
            shot 4-no-access

            setfacl -m "u:$user:rw" "$node"
            record accessGranted $?
            nextClickedMs=$(nowMs)
            click "${buttonCentre[@]}"   # RETRY
            if probeWait "${button[@]}" is "$hiddenHash" 30000 > /dev/null; then
                record retryStarted 1
                shot 5-updating-again
                awaitUpToDateAndClose "$retryHash"
            else
                record retryStarted 0
            fi
        else
            record retryShown 0
            shot 4-no-retry-screen
        fi
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# Access as the package's udev rule gives it to the user at the desktop: an ACL entry for that
# user on the node, which stays root's (logind writes it; the guest has no login manager).
scenarioAcl() {
    beginScenario acl
    addUser
    startDevice
    local node
    node=$(rootOnlyNode)
    setfacl -m "u:$user:rw" "$node"
    record nodeAcl "$(getfacl -cp "$node" 2>/dev/null | grep "^user:$user:")"

    if startProgram "${asUser[@]}" && walkToUpdating; then
        awaitUpToDateAndClose
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

scenarioAbsent() {
    beginScenario absent
    startDevice VBOOT_ABSENT=1
    if startProgram && walkToUpdating; then
        local retryHash
        if retryHash=$(probeWait "${button[@]}" not "$hiddenHash" 60000); then
            record retryShown 1
            record retryAfterMs $(( $(nowMs) - nextClickedMs ))
            record retryButtonHash "$retryHash"
            record panelHash "$(regionHash "${panel[@]}")"
            record retryLabelDiffersFromNext $([ "$retryHash" != "$nextHash" ] && echo 1 || echo 0)
            record retryPanelDiffersFromInstructions $([ "$(regionHash "${panel[@]}")" != "$nextPanel" ] && echo 1 || echo 0)
            shot 4-retry

            recordRetryAgain "$retryHash" 5-retry-again
        else
            record retryShown 0
            shot 4-no-retry-screen
        fi
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# A device that never answers: 30 device checks, 200 ms apart, then the program stops with a
# message and "RETRY". "RETRY" starts a whole new update: the device is closed and opened
# again, checked 30 times more, and the same screen comes back.
scenarioSilent() {
    beginScenario silent
    startDevice VBOOT_SILENT=1
    if startProgram && walkToUpdating && awaitStopped 60000; then
        recordRetryAgain "$stoppedHash" 5-stopped-again
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# The device goes away after 100 commands, in the middle of programming: the kernel removes
# it, as when the cable is pulled, and the program stops with the message of a silent
# device and "RETRY". Then the device is plugged in again (a new kernel device) and "RETRY"
# updates it.
scenarioUnplug() {
    beginScenario unplug
    startDevice VBOOT_UNPLUG_AFTER=100
    if startProgram && walkToInstructions; then
        # When the kernel device goes, seen from here.
        ( while deviceIsThere; do sleep 0.02; done; nowMs > "$scenarioDir/gone-ms" ) &
        local watcher=$!

        if pressNext && awaitStopped 60000; then
            sleep 0.1
            [ -s "$scenarioDir/gone-ms" ] && record stoppedAfterUnplugMs $(( stoppedAtMs - $(cat "$scenarioDir/gone-ms") ))
            deviceSnapshot unplugged

            kill -USR2 "$daemonPid"
            if awaitDeviceNode pluggedInNode; then
                nextClickedMs=$(nowMs)
                click "${buttonCentre[@]}"   # RETRY
                if probeWait "${button[@]}" is "$hiddenHash" 30000 > /dev/null; then
                    record retryStarted 1
                    shot 5-updating-again
                    awaitUpToDateAndClose "$stoppedHash"
                else
                    record retryStarted 0
                fi
            fi
        fi
        kill "$watcher" 2>/dev/null
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# The device enters its update mode while the instructions show, and nobody clicks "NEXT":
# the update starts by itself, as the instructions say, and ends up-to-date. The device
# answers 2 ms late, so that the update screen lasts long enough to be seen.
scenarioArrives() {
    beginScenario arrives
    if startProgram && walkToInstructions; then
        startDevice VBOOT_LATENCY_MS=2
        nextClickedMs=$(nowMs)
        if hiddenHash=$(probeWait "${button[@]}" not "$nextHash" 30000); then
            record updatingShown 1
            record startedByItself 1
            shot 3-updating
            awaitUpToDateAndClose
        else
            record startedByItself 0
            shot 3-not-started
        fi
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# "NEXT" a moment before the device enters its update mode: it is found while the program
# still looks for it (2 s), and updated. A guest under emulation makes the device too slowly
# to say whether it came within the 2 s (the host's workflow test times that exactly), so the
# final screen is judged once the device has seen the closing command: a retry screen
# followed by the update that the device's arrival starts would end there too. Through uhid
# the device starts once the update screen has settled; over USB it is plugged in as "NEXT"
# is clicked, and its own enumeration makes it late (1.2 to 3.2 s here).
scenarioLate() {
    beginScenario late
    local started=1
    if startProgram && walkToInstructions; then
        if [ "$transport" = usb ]; then
            pressNext launchDevice VBOOT_LATENCY_MS=2 && awaitDeviceNode hidrawNode || started=0
        else
            pressNext && startDevice VBOOT_LATENCY_MS=2 || started=0
        fi
        if [ $started = 1 ]; then
            record deviceAfterNextMs $(( $(nowMs) - nextClickedMs ))
            local until=$(( $(nowMs) + $(limit 600000) ))
            while [ "$(nowMs)" -lt "$until" ] && deviceSnapshot progress; do
                [ "$(snapshotValue progress finishSeen)" = 1 ] && break
                sleep 0.5
            done
            awaitUpToDateAndClose
        fi
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# An erase slower than the program's resend (7 s): the device reads no report while it
# erases, so the program's writes block, and one that waits longer than the host's time-out
# fails with its report lost. The update must end either up-to-date with the flash equal to
# the image, or on the stopped screen with "RETRY": never up-to-date with anything missing.
# Which screen it is, the button tells: "CLOSE" ends the program, "RETRY" does not.
scenarioBusyErase() {
    beginScenario busy-erase
    startDevice VBOOT_ERASE_MS=7000
    if startProgram && walkToUpdating; then
        local endHash
        if endHash=$(probeWait "${button[@]}" not "$hiddenHash" 600000); then
            record endShown 1
            record endAfterMs $(( $(nowMs) - nextClickedMs ))
            record endButtonHash "$endHash"
            record panelHash "$(regionHash "${panel[@]}")"
            shot 6-end
            deviceSnapshot end
            click "${buttonCentre[@]}"
            awaitProgramEnd buttonClose 20
        else
            record endShown 0
            shot 6-no-end-screen
        fi
    fi
    [ "$(programAlive)" = 1 ] && closeWindow
    stopDevice
}

# The program's viewable top-level window, by its process (the framework names it there).
windowOf() {
    local until=$(( $(nowMs) + $(limit "$2") )) id
    while [ "$(nowMs)" -lt "$until" ]; do
        id=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# Two copies of the program, as two users, on one device. The first (root) is sent to the
# update; once it programs the device the second (the ordinary user, with an ACL entry on the
# node) is sent too, and must show its own retry screen and write nothing: the first ends
# up-to-date over the image alone. Then "RETRY" in the second updates the device again.
# The windows sit in opposite corners, where neither covers the other's button or text.
declare -A windows=() pids=()
use() { window=${windows[$1]}; programPid=${pids[$1]}; recordPrefix="$1."; }

# Moves the window to x y and waits until it stays there: a window that the framework is
# still setting up may be put back where the framework wanted it.
placeWindow() {
    local n settled=0 X Y WIDTH HEIGHT SCREEN WINDOW
    for ((n = 0; n < $(limit 50) && settled < 2; n++)); do
        xdotool windowmove "$window" "$1" "$2"
        sleep 0.3
        eval "$(xdotool getwindowgeometry --shell "$window")"
        if [ "$X" = "$1" ] && [ "$Y" = "$2" ]; then settled=$((settled + 1)); else settled=0; fi
    done
    record windowPlaced $([ $settled -ge 2 ] && echo 1 || echo 0)
    [ $settled -ge 2 ]
}

scenarioTwoPrograms() {
    beginScenario two-programs
    addUser
    # The device answers each command 8 ms late, so that the first copy's update (3755
    # commands, about 30 s) is still running when the second copy is sent to it; at the
    # device's own speed the whole update takes two or three seconds here.
    startDevice VBOOT_LATENCY_MS=8
    local node claimedHash
    node=/dev/$(ls /sys/class/hidraw | head -1)
    setfacl -m "u:$user:rw" "$node"
    record nodeAcl "$(getfacl -cp "$node" 2>/dev/null | grep "^user:$user:")"

    recordPrefix=first.
    startProgram && windows[first]=$window pids[first]=$programPid && placeWindow 0 0 \
        && walkToInstructions || { recordPrefix=""; stopTwoPrograms; return; }

    recordPrefix=second.
    "${asUser[@]}" "$program" >> "$scenarioDir/program-second.log" 2>&1 &
    pids[second]=$!
    if ! windows[second]=$(windowOf "${pids[second]}" 120000); then
        record windowShown 0
        recordPrefix=""
        stopTwoPrograms
        return
    fi
    record windowShown 1
    record programUid "$(stat -c %u "/proc/${pids[second]}")"
    use second
    placeWindow 424 368 && walkToInstructions || { recordPrefix=""; stopTwoPrograms; return; }

    use first
    pressNext || { recordPrefix=""; stopTwoPrograms; return; }
    local firstNextClickedMs=$nextClickedMs firstHiddenHash=$hiddenHash

    # The second is sent to the update once the first is programming.
    recordPrefix=""
    local until=$(( $(nowMs) + $(limit 120000) ))
    while [ "$(nowMs)" -lt "$until" ] && deviceSnapshot programming; do
        [ "$(snapshotValue programming commands.program)" -gt 0 ] 2>/dev/null && break
        sleep 0.2
    done

    use second
    if pressNext && claimedHash=$(probeWait "${button[@]}" not "$hiddenHash" 60000); then
        local secondHiddenHash=$hiddenHash
        record claimedShown 1
        record claimedAfterMs $(( $(nowMs) - nextClickedMs ))
        record claimedButtonHash "$claimedHash"
        record panelHash "$(regionHash "${panel[@]}")"
        record panelDiffersFromInstructions $([ "$(regionHash "${panel[@]}")" != "$nextPanel" ] && echo 1 || echo 0)
        shot second.4-claimed
        recordPrefix=""
        deviceSnapshot claimed

        use first
        nextClickedMs=$firstNextClickedMs hiddenHash=$firstHiddenHash
        if awaitUpToDate; then
            recordPrefix=""
            deviceSnapshot first-done
            use first
            closeUpToDate
        fi

        # The first copy's end reaches the display a moment after the process has gone.
        pause 1000
        use second
        nextClickedMs=$(nowMs) hiddenHash=$secondHiddenHash
        click "${buttonCentre[@]}"   # RETRY
        if probeWait "${button[@]}" is "$hiddenHash" 30000 > /dev/null; then
            record retryStarted 1
            shot second.5-updating
            awaitUpToDateAndClose "$claimedHash"
        else
            record retryStarted 0
            shot second.5-no-new-update
        fi
    else
        record claimedShown 0
        shot second.4-no-retry-screen
    fi

    recordPrefix=""
    stopTwoPrograms
}

# Two copies again, but the first one's update has stopped (a silent device): it keeps the
# device for a late reply, so the second is told that another copy has it open and to close
# that window if it shows "RETRY". Once that window is closed, "RETRY" in the second opens the
# device and checks it (and stops in its turn, the device being silent).
scenarioTwoProgramsStopped() {
    beginScenario two-programs-stopped
    addUser
    startDevice VBOOT_SILENT=1
    local node claimedHash
    node=/dev/$(ls /sys/class/hidraw | head -1)
    setfacl -m "u:$user:rw" "$node"

    recordPrefix=first.
    startProgram && windows[first]=$window pids[first]=$programPid && placeWindow 0 0 \
        && walkToUpdating && awaitStopped 60000 || { recordPrefix=""; stopTwoPrograms; return; }

    recordPrefix=second.
    "${asUser[@]}" "$program" >> "$scenarioDir/program-second.log" 2>&1 &
    pids[second]=$!
    if ! windows[second]=$(windowOf "${pids[second]}" 120000); then
        record windowShown 0
        recordPrefix=""
        stopTwoPrograms
        return
    fi
    record windowShown 1
    use second
    placeWindow 424 368 && walkToUpdating || { recordPrefix=""; stopTwoPrograms; return; }

    if claimedHash=$(probeWait "${button[@]}" not "$hiddenHash" 60000); then
        record claimedShown 1
        record claimedButtonHash "$claimedHash"
        record claimedPanelHash "$(regionHash "${panel[@]}")"
        shot second.4-claimed
        recordPrefix=""
        deviceSnapshot claimed

        use first
        closeWindow
        pause 1000
        use second
        nextClickedMs=$(nowMs)
        click "${buttonCentre[@]}"   # RETRY
        if probeWait "${button[@]}" is "$hiddenHash" 30000 > /dev/null && awaitStopped 60000; then
            record retryOpened 1
        else
            record retryOpened 0
        fi
    else
        record claimedShown 0
        shot second.4-no-retry-screen
    fi

    recordPrefix=""
    stopTwoPrograms
}

stopTwoPrograms() {
    local copy
    for copy in "${!pids[@]}"; do
        use "$copy"
        [ "$(programAlive)" = 1 ] && closeWindow
    done
    recordPrefix=""
    stopDevice
}

# Two kernel HID devices updated at once from the command line, without a display: each
# device its own daemon, report and flash; the program's output and exit status kept.
twoNodes() { [ "$(hidrawCount)" -ge 2 ]; }

scenarioCommandLineAll() {
    beginScenario cli-all
    startDevice
    local first=$daemonPid second
    "$daemon" --report "$scenarioDir/device-report-2.txt" --expect-hex "$image" \
        --flash "$scenarioDir/flash-2.hex" --max-seconds 1800 > "$scenarioDir/daemon-2.log" 2>&1 &
    second=$!
    waitFor 10000 twoNodes
    record hidrawNodes "$(hidrawCount)"

    local started
    started=$(nowMs)
    env -u DISPLAY "$program" --all --allow-stand-in > "$scenarioDir/program.log" 2>&1
    record cliExit $?
    record cliMs $(( $(nowMs) - started ))
    record upToDateLines "$(grep -c ': Your Corvella Compressor is up-to-date! \[stand-in image\]$' "$scenarioDir/program.log")"
    record updatedRows "$(grep -cE '^/dev/hidraw[0-9]+ +[^ ]+ +updated +0$' "$scenarioDir/program.log")"

    daemonPid=$second
    kill -TERM "$second" 2>/dev/null
    wait "$second" 2>/dev/null
    record secondDaemonExit $?
    daemonPid=$first
    stopDevice
}

# The station (--station) on a bench with two USB units: started with none, it updates the
# first as it is plugged in and the second, plugged in once the first is named, beside it;
# after both results it is stopped with a signal and must end with status 0, each unit's
# lines naming its own path, and its report holding both units' records and the summary.
# The units have no serial number: the station tells them apart by their path alone.
#
# startStation REPORT and stationProcess (the process the stop signal goes to, with
# stationSignal) are the Linux program's here, the Windows console program's in
# windows/guest-windows-scenarios.sh.
stationSignal=TERM
stationPid="" secondDaemonPid=""
startStation() {
    env -u DISPLAY "$program" --station --allow-stand-in --report "$1" \
        > "$scenarioDir/station.log" 2> "$scenarioDir/station-errors.log" &
    stationPid=$!
}
stationProcess() { echo "$stationPid"; }

stationSays() { grep -q "$1" "$scenarioDir/station.log" 2> /dev/null; }
stationResults() { [ "$(grep -c ' may be unplugged now\.' "$scenarioDir/station.log" 2> /dev/null)" -ge "$1" ]; }
stationGone() { ! kill -0 "$stationPid" 2> /dev/null; }

# The second unit: a gadget and a daemon of its own, on the second device controller.
launchSecondUnit() {
    setUpGadget bootloader2 || say "cannot set up the second USB gadget"
    env VBOOT_LATENCY_MS=2 "$daemon" --report "$scenarioDir/device-report-2.txt" --expect-hex "$image" \
        --flash "$scenarioDir/flash-2.hex" --max-seconds 1800 \
        --usb /dev/ffs-bootloader2 --gadget /sys/kernel/config/usb_gadget/bootloader2 --udc dummy_udc.1 \
        > "$scenarioDir/daemon-2.log" 2>&1 &
    secondDaemonPid=$!
}

# What the station's lines and its report (REPORT) say, as key=value lines for result.txt:
# each unit's path as its one up-to-date line gives it (resultPaths, unit=path), how many
# units' plugged-in and may-be-unplugged lines name that same path, the summary line, and
# the report's unit records and summary.
readStation() {
    python3 - "$scenarioDir/station.log" "$1" << 'EOF'
import json, re, sys
log, report = sys.argv[1:3]
try:
    lines = open(log, encoding="utf-8", errors="replace").read().replace("\r", "").splitlines()
except OSError:
    lines = []
label = r"unit (\d+): (.+?)(?: \(serial [^)]*\))?"
results = {}
for line in lines:
    m = re.fullmatch(label + r": Your Corvella Compressor is up-to-date! \[stand-in image\]", line)
    if m:
        results.setdefault(m.group(1), []).append(m.group(2))
paths = {unit: found[0] for unit, found in results.items() if len(found) == 1}
whole = 0
for unit, path in paths.items():
    told = [m for line in lines for ending in (r": plugged in", r" may be unplugged now\.")
            for m in [re.fullmatch(label + ending, line)] if m and m.group(1) == unit and m.group(2) == path]
    whole += len(told) == 2
print("resultLines=%d" % sum(len(found) for found in results.values()))
print("resultPaths=" + ",".join("%s=%s" % (unit, paths[unit]) for unit in sorted(paths)))
print("distinctResultPaths=%d" % len(set(paths.values())))
print("unitsWithTheirOwnPath=%d" % whole)
print("summaryLine=%d" % sum(1 for line in lines if line.startswith("Station: 2 units, 2 updated;")))
try:
    records = [json.loads(line) for line in open(report, encoding="utf-8")]
except (OSError, ValueError) as problem:
    print("reportReadable=0")
    print("reportProblem=%s" % str(problem).replace("\n", " "))
    sys.exit(0)
print("reportReadable=1")
units = sorted((r for r in records if r.get("event") == "result"), key=lambda r: str(r.get("unit")))
print("reportUnits=" + ",".join("%s=%s:%s:%s" % (r.get("unit"), r.get("devicePath"), r.get("result"), r.get("exitStatus"))
                                for r in units))
summary = records[-1] if records else {}
print("reportSummary=%s units %s, updated %s, failed %s, exitStatus %s" % (
    summary.get("event"), summary.get("units"), summary.get("updated"), json.dumps(summary.get("failed")),
    summary.get("exitStatus")))
EOF
}

scenarioStation() {
    beginScenario station
    local report=$scenarioDir/station-report.jsonl stopped
    secondDaemonPid=""
    startStation "$report"
    # The Windows console program's first start brings up Wine, as slow as its window's.
    if waitFor 600000 stationSays '^Station ready'; then
        record stationReady 1
        launchDevice VBOOT_LATENCY_MS=2
        awaitDeviceNode hidrawNode
        if waitFor 120000 stationSays '^unit 1: .*: plugged in'; then
            launchSecondUnit
            waitFor 20000 twoNodes && udevSettled
            record hidrawNodes "$(hidrawCount)"
            waitFor 600000 stationResults 2
            # Whether the second unit came while the first one updated (its line before any result).
            record secondPluggedInDuringFirst "$(grep -m1 -e '^unit 2: .*: plugged in' -e ' may be unplugged now\.' \
                "$scenarioDir/station.log" | grep -c '^unit 2')"
        fi
    else
        record stationReady 0
    fi

    stopped=$(nowMs)
    kill -"$stationSignal" "$(stationProcess)" 2> /dev/null
    if waitFor 60000 stationGone; then
        local status=0
        wait "$stationPid" || status=$?
        record stationEnded 1
        record stationExit "$status"
        record stationEndedAfterSignalMs $(( $(nowMs) - stopped ))
    else
        record stationEnded 0
        kill -KILL "$stationPid" 2> /dev/null
        wait "$stationPid" 2> /dev/null
    fi
    record stoppingLine "$(grep -c '^Stopping (.*): no new units; no update is running\.' "$scenarioDir/station-errors.log")"
    readStation "$report" >> "$scenarioDir/result.txt"

    if [ -n "$secondDaemonPid" ]; then
        kill -TERM "$secondDaemonPid" 2> /dev/null
        wait "$secondDaemonPid" 2> /dev/null
        record secondDaemonExit $?
    fi
    stopDevice
}

# The scenarios by the names the kernel command line gives them.
declare -A scenarioFunctions=(
    [update]=scenarioUpdate [absent]=scenarioAbsent [silent]=scenarioSilent
    [unplug]=scenarioUnplug [noaccess]=scenarioNoAccess [acl]=scenarioAcl
    [two-programs]=scenarioTwoPrograms [two-programs-stopped]=scenarioTwoProgramsStopped
    [arrives]=scenarioArrives [late]=scenarioLate [busy-erase]=scenarioBusyErase
    [cli-all]=scenarioCommandLineAll [station]=scenarioStation
)

# The same scenarios with the device on USB, recorded as usb-NAME.
usbScenario() {
    transport=usb scenarioPrefix=usb-
    "$1"
    transport=uhid scenarioPrefix=""
}
for scenario in update silent unplug arrives late busy-erase station; do
    scenarioFunctions[usb-$scenario]="usbScenario ${scenarioFunctions[$scenario]}"
done

# runScenarios LIST: runs the comma-separated scenarios of LIST on a virtual display, or the
# subset of them that the kernel command line names (e.g. GUEST_SCENARIOS=update), then says
# "done". windows/guest-windows-scenarios.sh calls it too, with the scenarios it runs.
displayAnswers() { xdpyinfo > /dev/null 2>&1; }

runScenarios() {
    local scenario scenarios xvfbPid
    # -noreset keeps the atoms that "screen_probe prepare" makes for the whole run.
    calibrate
    echo "$calibrationMs" > "$out/calibration-ms"
    Xvfb :1 -screen 0 1024x768x24 -nolisten tcp -noreset > "$out/xvfb.log" 2>&1 &
    xvfbPid=$!
    waitFor 60000 displayAnswers

    # Whether udev's daemon (guest-init.sh) answers: Wine's bus driver hears of devices from it.
    udevadm control --ping > /dev/null 2>&1 && echo 1 > "$out/udev-running"

    if xdpyinfo > /dev/null 2>&1 && "$probe" prepare; then
        echo "$(cut -d' ' -f1 /proc/uptime)" > "$out/display-ready-seconds"
        scenarios=${GUEST_SCENARIOS:-$1}
        for scenario in ${scenarios//,/ }; do
            if [[ ",$1," == *",$scenario,"* ]]; then
                ${scenarioFunctions[$scenario]}
            else
                say "no scenario $scenario here"
            fi
        done
    else
        say "the virtual display did not start"
    fi

    kill "$xvfbPid" 2>/dev/null
    echo "$(cut -d' ' -f1 /proc/uptime)" > "$out/done-seconds"
    say "done"
}

# The Windows scenarios read this file for the functions above.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

runScenarios update,absent,silent,noaccess,acl,two-programs,two-programs-stopped,late,cli-all,usb-update,usb-busy-erase,usb-unplug,usb-silent,usb-arrives,usb-late,usb-station
