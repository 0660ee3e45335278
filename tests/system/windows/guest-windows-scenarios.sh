#!/usr/bin/env bash
# Runs inside the test guest in place of guest-scenarios.sh: the same scenarios (update,
# absent, silent; over USB also an unplug, arrivals and the station) with the Windows
# programs as they ship (the exes and the real hidapi.dll) under Wine, against the same
# kernel HID devices. It takes its helpers and scenarios from guest-scenarios.sh and changes
# only how the programs are started and stopped. See tests/system/README.md.
#
# In /in/windows: program/ (the two exes, hidapi.dll and the test's cfgmgr32.dll),
# wine_repaint.exe and prefix.tar (the Wine prefix, made on the host by
# run-windows-guest-tests.sh).
set -u

# shellcheck source=../guest-scenarios.sh
source /in/guest-scenarios.sh

windowsIn=/in/windows

# The guest's /etc is not the host's, so the names Debian's alternatives give Wine's
# commands lead nowhere; these are the commands they name.
mkdir -p /tmp/wine-bin
ln -sf /usr/bin/wine-stable /tmp/wine-bin/wine
ln -sf /usr/bin/wineserver-stable /tmp/wine-bin/wineserver
export PATH=/tmp/wine-bin:$PATH
export WINEPREFIX=/tmp/wineprefix WINEDEBUG=-all
# No debugger for a program that crashes: the process ends, with Wine's one-line report of
# the fault in program.log, instead of waiting on winedbg.
export WINEDLLOVERRIDES="winedbg.exe=d"

mkdir -p "$WINEPREFIX"
tar -xf "$windowsIn/prefix.tar" -C "$WINEPREFIX" || say "cannot unpack the Wine prefix"

# Everything of Wine goes with the program: the HID bus driver holds the device's hidraw node
# open for as long as Wine runs, and the next scenario must start from a fresh Wine.
stopWine() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
}

# Wine's first start in a scenario (its services, the HID bus, the desktop) takes a minute or
# more under software emulation, so the window gets up to ten minutes (scaled with the guest's
# slowness) to appear, as long as the program runs.
#
# Under emulation, Wine's DXGI factory (Direct3D on OpenGL in software) now and then cannot be
# made, and the framework, which asks DXGI for the displays' vertical blanks, does not check
# for that: the program dies at start, in its VBlankDispatcher, before it has a window or
# has touched the device. Such a start is made once more and counted (Wine's backtrace stays in
# program.log); a second death is a failure.
startProgram() {
    local attempt started found=""
    for attempt in 1 2; do
        started=$(nowMs)
        (cd "$windowsIn/program" && exec wine ./CV_FU_TCompressor.exe) >> "$scenarioDir/program.log" 2>&1 &
        programPid=$!
        # Under Wine the framework's window repaints only when asked (tests/windows/WineRepaint.cpp).
        wine "$windowsIn/wine_repaint.exe" CV_FU_TCompressor > /dev/null 2>&1 &

        while [ -z "$found" ] && [ $(( $(nowMs) - started )) -lt "$(limit 600000)" ] && kill -0 "$programPid" 2> /dev/null; do
            found=$("$probe" find 600 400 10000 2> /dev/null)
        done
        [ -n "$found" ] || kill -0 "$programPid" 2> /dev/null || [ $attempt = 2 ] || {
            record startsDiedBeforeWindow 1
            stopWine
            continue
        }
        break
    done

    if [ -z "$found" ]; then
        record windowShown 0
        return 1
    fi
    window=${found%% *}
    record windowShown 1
    record windowMs $(( $(nowMs) - started ))
}

# Wine lets go of the device before the device goes: the counts of opens and closes the
# device reports then cover Wine's own hold on it too.
eval "$(declare -f stopDevice | sed '1s/stopDevice/stopKernelDevice/')"
stopDevice() {
    stopWine
    stopKernelDevice
}

# A program that does not end in time leaves what it was doing in stuck-PREFIX.txt before it
# is killed: its window, each of its threads (state, kernel wait, system call) and Wine's
# processes, then where each of its threads is in Wine's DLLs and the program, as Wine's
# debugger tells it (switched off for the program above, run by name here). Under Wine a
# thread that waits on a critical section or a lock waits in a futex, which the kernel's
# view does not tell from any other. run-windows-guest-tests.sh prints it beside the verdict.
describeStuckProgram() {
    local file=$scenarioDir/stuck-$1.txt task
    {
        echo "after ${2} ms, the program (pid $programPid) still runs"
        if regionHash "${button[@]}" > /dev/null 2>&1; then echo "its window is still there"; else echo "its window is gone"; fi
        for task in /proc/"$programPid"/task/*; do
            echo "thread $(basename "$task") $(cat "$task/comm" 2> /dev/null): state $(awk '{ print $3 }' "$task/stat" 2> /dev/null)," \
                 "waits in $(cat "$task/wchan" 2> /dev/null), system call $(cut -d' ' -f1 "$task/syscall" 2> /dev/null)"
        done
        echo "Wine's processes:"
        ps -eo pid,stat,etimes,time,args 2> /dev/null | grep -i -e wine -e '\.exe' | grep -v grep
        local windowsPid
        windowsPid=$(WINEDLLOVERRIDES= timeout "$(( $(limit 20000) / 1000 ))" wine winedbg --command "info process" 2> /dev/null \
                     | awk "/'CV_FU_TCompressor.exe'/ { sub(/^[ =]*/, \"\"); print \$1; exit }")
        if [ -n "$windowsPid" ]; then
            echo "Its threads as Wine's debugger sees them (process $windowsPid):"
            printf 'attach 0x%s\nbt all\ndetach\nquit\n' "$windowsPid" > "$scenarioDir/winedbg-commands"
            WINEDLLOVERRIDES= timeout "$(( $(limit 60000) / 1000 ))" wine winedbg --file "$scenarioDir/winedbg-commands" 2>&1 \
                | awk '/^Backtracing for thread/ { keep = index($0, "CV_FU_TCompressor.exe") > 0 } keep'
        else
            echo "Wine's debugger did not find the program"
        fi
    } > "$file" 2>&1
    "$probe" shot "$window" "$scenarioDir/stuck-$1.png" 2> /dev/null
}

# guest-scenarios.sh's, with that record made before the kill, and the exit status the
# program's own (there it is the status of the line that records the end). A program whose
# window is still there then is sent the window's close once more, which tells a close that
# was lost on its way (PREFIXAgainEnded=1) from a program that does not take it (0); the
# check has failed either way.
awaitProgramEnd() {
    local prefix=$1 seconds=$2 since
    since=$(nowMs)
    if ! waitFor $(( seconds * 1000 )) programGone && kill -0 "$programPid" 2> /dev/null; then
        describeStuckProgram "$prefix" $(( $(nowMs) - since ))
        record "${prefix}Ended" 0
        if regionHash "${button[@]}" > /dev/null 2>&1; then
            "$probe" close "$window"
            if waitFor $(( seconds * 1000 )) programGone; then record "${prefix}AgainEnded" 1; else record "${prefix}AgainEnded" 0; fi
        fi
        kill -KILL "$programPid" 2> /dev/null
        wait "$programPid" 2> /dev/null
        return 1
    fi

    local status=0
    wait "$programPid" || status=$?
    record "${prefix}Ended" 1
    record "${prefix}Exit" "$status"
    record "${prefix}Ms" $(( $(nowMs) - since ))
}

# The close's limit grows with the guest's slowness at the close, not only as it was when the
# scenario began: a silent device's close comes minutes after that, after two rounds of device
# checks under Wine, and the load beside the guest may have grown since. The larger counts.
closeWindow() {
    local atStart=$slowPercent
    calibrate
    record closeSlowPercent "$slowPercent"
    if [ "$slowPercent" -lt "$atStart" ]; then
        slowPercent=$atStart
        export SCREEN_PROBE_SCALE_PERCENT=$slowPercent
    fi
    "$probe" close "$window"
    awaitProgramEnd close 15
}

# The station is the console program, run from cmd as a bench's script would; Ctrl-C is the
# SIGINT that Wine hands to its console control handler, sent to the program's own process
# (whose command line Wine makes its Windows path), not to cmd.
stationSignal=INT
windowsPath() { local path=${1//\//\\}; echo "Z:$path"; }
startStation() {
    (cd "$windowsIn/program" && exec wine cmd /c "$(windowsPath "$windowsIn/program/CV_FU_TCompressor-cli.exe") --station --allow-stand-in --report $(windowsPath "$1")") \
        > "$scenarioDir/station.log" 2> "$scenarioDir/station-errors.log" &
    stationPid=$!
}
stationProcess() { pgrep -f '^Z:.*CV_FU_TCompressor-cli\.exe' | head -1; }

runScenarios update,absent,silent,usb-update,usb-busy-erase,usb-silent,usb-unplug,usb-arrives,usb-late,usb-station
