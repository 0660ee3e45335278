#!/usr/bin/env bash
# The real device path test. Boots a Linux guest under QEMU (software emulation), in which
# the virtual bootloader is a real kernel HID device, runs the unchanged program in it under
# Xvfb, and judges what came back. See README.md beside this file.
#
#   run-guest-tests.sh --program BIN --daemon BIN --probe BIN --shim LIB --image HEX --work DIR
#                      [--scenarios update,absent,silent,noaccess,acl,two-programs,two-programs-stopped,late,cli-all,
#                                   usb-update,usb-busy-erase,usb-unplug,usb-silent,usb-arrives,usb-late,usb-station]
#                      [--timeout SECONDS] [--guest-script FILE --stage DIR]
#   run-guest-tests.sh --judge RESULTS_DIR [--scenarios ...] [--guest-script FILE]
#
# The usb-* scenarios run the device on USB (dummy_hcd and FunctionFS), the others on uhid.
# --judge boots nothing: it judges results recorded before (verdict-selftest.sh feeds it
# wrong ones).
# --guest-script runs another script in the guest instead of guest-scenarios.sh (which stays
# there for it to read), and --stage shares a directory of further files with the guest, in
# /in; windows/run-windows-guest-tests.sh uses both. --shim is needed only for noaccess.
#
# Exit code: 0 all checks passed, 1 a check failed, 77 QEMU cannot run here (skipped).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program="" daemon="" probe="" shim="" image="" work="" guestScript="" stage="" judge=""
scenarios=update,absent,silent,noaccess,acl,two-programs,two-programs-stopped,late,cli-all,usb-update,usb-busy-erase,usb-unplug,usb-silent,usb-arrives,usb-late,usb-station
guestTimeout=3000

while [ $# -gt 0 ]; do
    case $1 in
        --program)   program=$2 ;;
        --daemon)    daemon=$2 ;;
        --probe)     probe=$2 ;;
        --shim)      shim=$2 ;;
        --image)     image=$2 ;;
        --work)      work=$2 ;;
        --scenarios) scenarios=$2 ;;
        --timeout)   guestTimeout=$2 ;;
        --guest-script) guestScript=$2 ;;
        --stage)     stage=$2 ;;
        --judge)     judge=$2 ;;
        *) echo "run-guest-tests.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

skip() { echo "SKIPPED: QEMU cannot run here: $*"; exit 77; }

bootGuest() {
for f in "$program" "$daemon" "$probe" "$image" ${shim:+"$shim"} ${guestScript:+"$guestScript"}; do
    [ -f "$f" ] || { echo "run-guest-tests.sh: missing file '$f'" >&2; exit 2; }
done
[ -z "$stage" ] || [ -d "$stage" ] || { echo "run-guest-tests.sh: missing directory '$stage'" >&2; exit 2; }
[ -n "$work" ] || { echo "run-guest-tests.sh: --work is required" >&2; exit 2; }


# --- What the guest needs from this machine --------------------------------------------------

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" > /dev/null 2>&1 || skip "no static busybox at $busybox (package busybox-static)"

# The newest installed kernel that has its modules here.
kernel="" modules=""
for candidate in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    version=${candidate#/boot/vmlinuz-}
    if [ -r "$candidate" ] && [ -f "/lib/modules/$version/modules.dep" ]; then
        kernel=$candidate
        modules=/lib/modules/$version
        break
    fi
done
[ -n "$kernel" ] || skip "no readable /boot/vmlinuz-* with its modules (package linux-image-amd64)"

# --- The initramfs ----------------------------------------------------------------------------

rm -rf "$work"
root=$work/initramfs
staging=$work/in
results=$work/out
mkdir -p "$root"/{bb,modules,proc,sys,dev,tmp,run,usr,in,out,root,etc,var/lib/xkb,var/tmp} "$staging" "$results"

cp "$busybox" "$root/bb/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod +x "$root/init"
# The guest's /bin, /lib, /lib64 and /sbin are the host's, through the shared /usr.
for d in bin lib lib64 sbin; do ln -s "usr/$d" "$root/$d"; done

# Files of /etc that the dynamic loader, fonts and user lookups read.
for f in ld.so.cache ld.so.conf ld.so.conf.d fonts passwd group nsswitch.conf hosts; do
    [ -e "/etc/$f" ] && cp -a "/etc/$f" "$root/etc/"
done

# Each wanted module after the modules it needs, in the order modprobe would load them.
declare -A listed=()
order=()
addModule() {
    local line path deps dep
    line=$(grep -E "/$1\.ko(\.xz|\.zst|\.gz)?:" "$modules/modules.dep" | head -1) || { echo "module $1 not found in $modules" >&2; return 1; }
    path=${line%%:*}
    deps=${line#*:}
    local reversed=()
    for dep in $deps; do reversed=("$dep" "${reversed[@]}"); done
    for dep in "${reversed[@]}"; do
        dep=$(basename "$dep"); dep=${dep%%.ko*}
        addModule "$dep"
    done
    [ -n "${listed[$path]:-}" ] && return 0
    listed[$path]=1
    order+=("$path")
}
# uhid for the uhid transport; dummy_hcd (a USB host and device controller pair in software),
# libcomposite and usb_f_fs (FunctionFS) for the USB one, with usbhid binding the device.
for m in virtio_pci 9pnet_virtio 9p uhid hid-generic dummy_hcd libcomposite usb_f_fs usbhid; do addModule "$m"; done
# Full-speed controllers, as the bootloader is a full-speed device (its default is high speed);
# two pairs, so that two USB devices can be plugged in at once (the station).
declare -A moduleOptions=([dummy_hcd]="is_high_speed=0 num=2")

: > "$root/modules/order"
for path in "${order[@]}"; do
    name=$(basename "$path")
    case $name in
        *.ko.xz)  xz -dc "$modules/$path" > "$root/modules/${name%.xz}" ;;
        *.ko.zst) zstd -qdc "$modules/$path" > "$root/modules/${name%.zst}" ;;
        *.ko.gz)  gzip -dc "$modules/$path" > "$root/modules/${name%.gz}" ;;
        *)        cp "$modules/$path" "$root/modules/$name" ;;
    esac
    name=${name%%.ko*}
    echo "$name.ko ${moduleOptions[$name]:-}" >> "$root/modules/order"
done

(cd "$root" && find . | "$busybox" cpio -o -H newc 2> /dev/null) > "$work/initramfs.cpio"

cp "$program" "$staging/$(basename "$program")"
cp "$daemon" "$staging/uhid_bootloader"
cp "$probe" "$staging/screen_probe"
[ -z "$shim" ] || cp "$shim" "$staging/libhidapi_virtual.so"
cp "$image" "$staging/firmware.hex"
cp "$here/guest-scenarios.sh" "$staging/"
bootOptions=""
if [ -n "$guestScript" ]; then
    cp "$guestScript" "$staging/"
    bootOptions="GUEST_SCRIPT=$(basename "$guestScript")"
fi
[ -z "$stage" ] || cp -a "$stage" "$staging/"

# --- The guest --------------------------------------------------------------------------------

fsdev() { echo "-fsdev local,id=$1,path=$2,security_model=none$3 -device virtio-9p-pci,fsdev=$1,mount_tag=$1"; }

echo "Booting $(basename "$kernel") under software emulation; scenarios: $scenarios"
started=$(date +%s%3N)
set +e
# SMAP is off because QEMU 7.2's software emulation faults an IRETQ that user code runs
# when it is on (Wine returns from its system calls that way); nothing here needs it.
# shellcheck disable=SC2046
timeout --kill-after=10 "$guestTimeout" "$qemu" \
    -machine q35 -accel tcg -cpu max,-smap -smp 2 -m 1024 \
    -nographic -no-reboot -nic none \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 GUEST_SCENARIOS=$scenarios $bootOptions" \
    $(fsdev usr /usr ",readonly=on") \
    $(fsdev in "$staging" ",readonly=on") \
    $(fsdev out "$results" "") \
    < /dev/null > "$work/console.log" 2>&1
qemuStatus=$?
wallMs=$(( $(date +%s%3N) - started ))

if [ $qemuStatus -ne 0 ] && [ ! -s "$results/boot-seconds" ]; then
    if grep -qiE "could not initialize|failed to initialize|not supported" "$work/console.log"; then
        cat "$work/console.log"
        skip "QEMU did not start"
    fi
fi
}

if [ -n "$judge" ]; then
    [ -d "$judge" ] || { echo "run-guest-tests.sh: no results in '$judge'" >&2; exit 2; }
    results=$judge qemuStatus=0 wallMs=0
else
    bootGuest
fi

# --- The verdict ------------------------------------------------------------------------------
# From here on a missing file or value is a failed check, not a reason to stop.

failures=0
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }

value() { # file key: the last value, empty when the file or the key is missing
    [ -f "$1" ] || return 0
    sed -n "s/^$2=//p" "$1" | tail -1
}

expectValue() { # file key expected description
    local actual
    actual=$(value "$1" "$2")
    [ "$actual" = "$3" ] || fail "$4 ($2=${actual:-missing}, wanted $3)"
}

seconds() { awk -v ms="${1:-0}" 'BEGIN { printf "%.1f s", ms / 1000 }'; }

echo "Guest run: $(seconds $wallMs) wall time in all (QEMU exit status $qemuStatus);" \
     "kernel up to init $(cat "$results/boot-seconds" 2> /dev/null || echo '?') s," \
     "display ready at $(cat "$results/display-ready-seconds" 2> /dev/null || echo '?') s," \
     "done at $(cat "$results/done-seconds" 2> /dev/null || echo '?') s guest uptime"

[ $qemuStatus -eq 0 ] || fail "the guest did not power off by itself (timeout or crash)"
[ -s "$results/display-ready-seconds" ] || fail "the virtual display did not start in the guest"
[ -s "$results/udev-running" ] || fail "udev's daemon did not answer in the guest (guest-init.sh starts it)"
# The HID parser warns about a report descriptor with items it cannot take, such as bytes
# past the real items ("unknown main item tag 0x0").
if [ -s "$results/kernel.log" ]; then
    odd=$(grep -E "unknown (main|global|local) item tag|hid-generic .*parse failed" "$results/kernel.log" | head -3 | tr '\n' ' ' || true)
    [ -z "$odd" ] || fail "the kernel's HID parser warned about the device: $odd"
else
    fail "the guest brought back no kernel log"
fi

for scenario in ${scenarios//,/ }; do
    r=$results/$scenario/result.txt
    d=$results/$scenario/device-report.txt
    name=${scenario#usb-}
    usb=0
    [ "$name" = "$scenario" ] || usb=1
    echo "Scenario $scenario:"

    if [ ! -f "$r" ]; then
        fail "no result (the guest did not run it)"
        continue
    fi

    # A scenario with two copies of the program records each copy's results under its name.
    copies=("")
    [[ $scenario == two-programs* ]] && copies=(first. second.)
    [ "$name" = cli-all ] || [ "$name" = station ] && copies=()   # no window
    for copy in "${copies[@]}"; do
        expectValue "$r" ${copy}windowShown 1 "the program's window appeared"
        expectValue "$r" ${copy}welcomeShown 1 "the welcome screen was drawn"
        expectValue "$r" ${copy}instructionsShown 1 "\"START\" led to a new screen"
        expectValue "$r" ${copy}updatingShown 1 "\"NEXT\" hid the button"
    done
    if [ "$scenario" != absent ] && ! [[ $(value "$r" hidrawNode) =~ ^hidraw[0-9]+$ ]]; then
        fail "the kernel made no hidraw node for the device"
    fi

    if [ $usb = 1 ]; then
        expectValue "$r" transport usb "the device was on USB"
        [ ! -f "$d" ] || [ "$(value "$d" reportDescriptorRequests)" -ge 1 ] 2> /dev/null \
            || fail "the host's HID driver never read the report descriptor over USB"
    fi

    case $name in
        update)
            expectValue "$r" finalShown 1 "the update ended on a screen with a button"
            expectValue "$r" finalDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$r" buttonCloseEnded 1 "its button ended the program, as only \"CLOSE\" does"
            expectValue "$r" buttonCloseExit 0 "the program ended cleanly"
            expectValue "$d" finishSeen 1 "the device saw the closing command"
            expectValue "$d" commands.erase 1 "the device was erased once"
            expectValue "$d" commands.finish 1 "the closing command came once"
            expectValue "$d" flashMatchesImage yes "the device's flash equals the embedded image byte for byte"
            expectValue "$d" smallestWrite 65 "no write was shorter than one report"
            if [ $usb = 1 ]; then
                # USB carries no report number: each write is one whole 64-byte OUT transfer.
                expectValue "$d" outputLengths "64x$(value "$d" writes)" "every write reached the OUT endpoint as one 64-byte report"
            else
                expectValue "$d" outputsLongerThanReport 0 "no write was longer than one report (65 bytes with the report number)"
                expectValue "$d" outputsNotReportZero 0 "every write began with report number 0"
            fi
            expectValue "$d" refusedWrites 0 "the device refused no write"
            expectValue "$d" badFrames 0 "every write held a good frame"
            echo "  up-to-date screen $(seconds "$(value "$r" updateMs)") after \"NEXT\";" \
                 "$(value "$d" commands.program) program commands, $(value "$d" recordsStored) records stored;" \
                 "write lengths (bytes x count): $(value "$d" outputLengths); flash equals image: $(value "$d" flashMatchesImage)"
            difference=$(value "$d" flashDifference)
            [ -z "$difference" ] || echo "  flash difference: $difference"
            ;;
        absent)
            expectValue "$r" retryShown 1 "with no device, the retry screen came"
            expectValue "$r" retryLabelDiffersFromNext 1 "its button differs from \"NEXT\""
            expectValue "$r" retryPanelDiffersFromInstructions 1 "its text differs from the instructions"
            expectValue "$r" retryAgain 1 "\"RETRY\" led to a new attempt and the same retry screen"
            expectValue "$r" closeEnded 1 "closing the window ended the program"
            expectValue "$r" closeExit 0 "the program ended cleanly"
            expectValue "$d" present 0 "no device existed"
            retryMs=$(value "$r" retryAfterMs)
            # The program waits 2 s for a device; a retry screen much sooner means it did not wait.
            [ "${retryMs:-0}" -ge 1900 ] || fail "the retry screen came ${retryMs:-?} ms after \"NEXT\", before the 2 s wait"
            echo "  retry screen $(seconds "$retryMs") after \"NEXT\"; closed in $(value "$r" closeMs) ms"
            ;;
        silent)
            expectValue "$r" stoppedShown 1 "with a silent device the update stopped on a screen with a button"
            expectValue "$r" stoppedDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$r" programAlive 1 "the program kept running"
            stoppedMs=$(value "$r" stoppedAfterMs)
            # 30 checks 200 ms apart, the last one with its whole delay, come before the program may stop.
            [ "${stoppedMs:-0}" -ge 5800 ] || fail "the update stopped ${stoppedMs:-?} ms after \"NEXT\", before its 30 checks"
            expectValue "$r" retryAgain 1 "\"RETRY\" started a new update, which stopped on the same screen"
            expectValue "$r" closeEnded 1 "closing the window ended the program"
            expectValue "$r" closeExit 0 "the program ended cleanly"
            expectValue "$d" commands.checkDevice 60 "the device check was sent 30 times in each update"
            expectValue "$d" commands.erase 0 "nothing was erased"
            if [ $usb = 1 ]; then
                :   # a USB device does not see the host open or close its node
            elif [ -n "$guestScript" ]; then
                # Under Wine its HID bus driver holds the node open from Wine's start to its end.
                expectValue "$d" opens "$(value "$d" closes)" "nothing kept the device open once Wine had ended"
            else
                expectValue "$d" opens 2 "each update opened the device"
                expectValue "$d" closes 2 "each update closed the device"
            fi
            echo "  stopped screen $(seconds "$stoppedMs") after \"NEXT\"; after \"RETRY\"" \
                 "$(value "$d" commands.checkDevice) device checks in all; closed in $(value "$r" closeMs) ms"
            ;;
        noaccess)
            expectValue "$r" nodeAccess 600:root:root "the device's node was root's alone"
            expectValue "$r" programUid 4242 "the program ran as the ordinary user"
            expectValue "$r" referenceShown 1 "the virtual library's refused open gave a retry screen to compare with"
            expectValue "$r" retryShown 1 "the refused open gave a retry screen"
            expectValue "$r" panelIsNoAccessText 1 "its text is the one for a device this user may not open"
            expectValue "$r" accessGranted 0 "the user was given access to the node"
            expectValue "$r" retryStarted 1 "\"RETRY\" started a new attempt"
            expectValue "$r" finalShown 1 "the update then ended on a screen with a button"
            expectValue "$r" finalDiffersFromEarlierScreens 1 "that button is neither \"START\", \"NEXT\" nor \"RETRY\""
            expectValue "$r" buttonCloseEnded 1 "its button ended the program, as only \"CLOSE\" does"
            expectValue "$r" buttonCloseExit 0 "the program ended cleanly"
            expectValue "$d" flashMatchesImage yes "the device's flash equals the embedded image byte for byte"
            expectValue "$d" opens 1 "the device was opened once, after access was granted"
            retryMs=$(value "$r" retryAfterMs)
            [ "${retryMs:-0}" -ge 1900 ] || fail "the no-access screen came ${retryMs:-?} ms after \"NEXT\", before the 2 s wait"
            echo "  no-access screen $(seconds "$retryMs") after \"NEXT\"; after access was granted, up-to-date" \
                 "$(seconds "$(value "$r" updateMs)") after \"RETRY\"; flash equals image: $(value "$d" flashMatchesImage)"
            ;;
        acl)
            expectValue "$r" nodeAccess 600:root:root "the device's node was root's"
            expectValue "$r" nodeAcl "user:corvellauser:rw-" "an ACL entry gave the user access, as the udev rule's uaccess tag does"
            expectValue "$r" programUid 4242 "the program ran as the ordinary user"
            expectValue "$r" finalShown 1 "the update ended on a screen with a button"
            expectValue "$r" finalDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$r" buttonCloseEnded 1 "its button ended the program, as only \"CLOSE\" does"
            expectValue "$r" buttonCloseExit 0 "the program ended cleanly"
            expectValue "$d" finishSeen 1 "the device saw the closing command"
            expectValue "$d" flashMatchesImage yes "the device's flash equals the embedded image byte for byte"
            echo "  up-to-date screen $(seconds "$(value "$r" updateMs)") after \"NEXT\" as the ordinary user;" \
                 "flash equals image: $(value "$d" flashMatchesImage)"
            ;;
        unplug)
            u=$results/$scenario/device-report-unplugged.txt
            expectValue "$r" stoppedShown 1 "after the unplug the update stopped on a screen with a button"
            expectValue "$r" stoppedDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$r" programAlive 1 "the program kept running"
            expectValue "$u" destroyedByUnplug 1 "the kernel device was removed mid-update"
            expectValue "$u" finishSeen 0 "no closing command reached the device"
            # It went after its 100th command; a check resent on a slow guest leaves fewer for programming.
            expectValue "$u" commands.program $(( 100 - $(value "$u" commands.checkDevice) - $(value "$u" commands.erase) )) \
                "programming stopped where the device went"
            [[ $(value "$r" pluggedInNode) =~ ^hidraw[0-9]+$ ]] || fail "the device plugged in again got no hidraw node"
            expectValue "$r" retryStarted 1 "\"RETRY\" started a new update"
            expectValue "$r" finalShown 1 "the update then ended on a screen with a button"
            expectValue "$r" finalDiffersFromEarlierScreens 1 "that button is neither \"START\", \"NEXT\" nor \"RETRY\""
            expectValue "$r" buttonCloseEnded 1 "its button ended the program, as only \"CLOSE\" does"
            expectValue "$r" buttonCloseExit 0 "the program ended cleanly"
            expectValue "$d" pluggedInAgain 1 "the device was plugged in again"
            expectValue "$d" commands.checkDevice 1 "the device plugged in again was checked"
            expectValue "$d" commands.erase 1 "and erased once"
            expectValue "$d" finishSeen 1 "it saw the closing command"
            expectValue "$d" flashMatchesImage yes "its flash equals the embedded image byte for byte"
            echo "  device removed after $(value "$u" commands.program) program commands; stopped screen" \
                 "$(value "$r" stoppedAfterUnplugMs) ms after the node went; plugged in again, up-to-date" \
                 "$(seconds "$(value "$r" updateMs)") after \"RETRY\"; flash equals image: $(value "$d" flashMatchesImage)"
            ;;
        two-programs-stopped)
            c=$results/$scenario/device-report-claimed.txt
            expectValue "$r" first.stoppedShown 1 "the first copy's update stopped on a screen with a button (a silent device)"
            expectValue "$r" second.claimedShown 1 "the second copy showed a screen with a button"
            expectValue "$c" commands.checkDevice 30 "the second copy did not check the device the first one holds"
            expectValue "$r" first.closeEnded 1 "closing the first copy's window ended it"
            expectValue "$r" second.retryOpened 1 "then \"RETRY\" in the second copy checked the device (and stopped in turn)"
            expectValue "$d" commands.checkDevice 60 "each copy checked the device 30 times"
            expectValue "$d" commands.erase 0 "nothing was erased"
            echo "  the first copy stopped $(seconds "$(value "$r" first.stoppedAfterMs)") after its \"NEXT\"; the second" \
                 "checked the device only after that window was closed, and stopped in turn"
            ;;
        arrives|late)
            [ "$name" = late ] || expectValue "$r" startedByItself 1 "the device's arrival started the update without \"NEXT\""
            if [ "$name" = late ]; then
                [ "$(value "$r" deviceAfterNextMs)" -ge 200 ] 2> /dev/null || fail "the device was there $(value "$r" deviceAfterNextMs) ms after \"NEXT\", not a moment later"
            fi
            expectValue "$r" finalShown 1 "the update ended on a screen with a button"
            expectValue "$r" finalDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$r" buttonCloseEnded 1 "its button ended the program, as only \"CLOSE\" does"
            expectValue "$d" commands.erase 1 "the device was erased once"
            expectValue "$d" commands.finish 1 "the closing command came once"
            expectValue "$d" flashMatchesImage yes "the device's flash equals the embedded image byte for byte"
            echo "  up-to-date screen $(seconds "$(value "$r" updateMs)") after $([ "$name" = late ] \
                 && echo "\"NEXT\" (the device $(value "$r" deviceAfterNextMs) ms after it)" || echo "the device came");" \
                 "flash equals image: $(value "$d" flashMatchesImage)"
            ;;
        busy-erase)
            e=$results/$scenario/device-report-end.txt
            expectValue "$r" endShown 1 "the update ended on a screen with a button"
            [ "$(value "$e" busyRefusals)" -ge 1 ] 2> /dev/null \
                || fail "the device never stopped reading its OUT endpoint while it erased (busyRefusals=$(value "$e" busyRefusals))"
            [ "$(value "$e" longestRefusalMs)" -ge 5000 ] 2> /dev/null \
                || fail "the device refused reports for $(value "$e" longestRefusalMs) ms, not longer than the host's 5 s write time-out"
            if [ "$(value "$r" buttonCloseEnded)" = 1 ]; then
                # Up-to-date: only with everything written.
                expectValue "$e" flashMatchesImage yes "up-to-date, and the device's flash equals the image byte for byte"
                expectValue "$e" finishSeen 1 "up-to-date, and the device saw the closing command"
                outcome="up-to-date"
            else
                # "RETRY": the button of the stopped screen, compared below with the silent device's.
                expectValue "$e" finishSeen 0 "stopped, and no closing command reached the device"
                outcome="stopped"
            fi
            echo "  ${outcome} $(seconds "$(value "$r" endAfterMs)") after \"NEXT\"; device busy up to" \
                 "$(value "$e" longestRefusalMs) ms; $(value "$e" commands.erase) erase commands, $(value "$e" commands.program) program" \
                 "commands; flash equals image: $(value "$e" flashMatchesImage)"
            ;;
        cli-all)
            expectValue "$r" hidrawNodes 2 "the kernel made a hidraw node for each of the two devices"
            expectValue "$r" cliExit 0 "--all ended with status 0"
            expectValue "$r" upToDateLines 2 "it said up-to-date for each device"
            expectValue "$r" updatedRows 2 "its table lists both devices as updated"
            for report in "$d" "$results/$scenario/device-report-2.txt"; do
                expectValue "$report" flashMatchesImage yes "$(basename "$report"): the flash equals the image byte for byte"
                expectValue "$report" commands.erase 1 "$(basename "$report"): erased once"
                expectValue "$report" commands.finish 1 "$(basename "$report"): finished once"
            done
            echo "  both devices updated at once in $(seconds "$(value "$r" cliMs)") from the command line, without a display"
            ;;
        station)
            expectValue "$r" stationReady 1 "the station started and said it was ready"
            expectValue "$r" hidrawNodes 2 "the kernel made a hidraw node for each of the two USB units"
            expectValue "$r" resultLines 2 "the station gave one up-to-date line for each unit"
            expectValue "$r" distinctResultPaths 2 "each unit's result line names a path of its own"
            expectValue "$r" unitsWithTheirOwnPath 2 "each unit's plugged-in and may-be-unplugged lines name the path of its result"
            paths=$(value "$r" resultPaths)
            if [ -z "$guestScript" ]; then
                [[ $paths =~ ^1=/dev/hidraw[0-9]+,2=/dev/hidraw[0-9]+$ ]] || fail "the units' paths are not their hidraw nodes (resultPaths=${paths:-missing})"
            fi
            expectValue "$r" stationEnded 1 "the station ended after the stop signal"
            expectValue "$r" stationExit 0 "the station ended with status 0, every unit updated"
            expectValue "$r" stoppingLine 1 "the signal stopped it in order (no new units, no update running)"
            expectValue "$r" summaryLine 1 "its summary says 2 units, 2 updated"
            expectValue "$r" reportReadable 1 "its report is one JSON object per line"
            expectValue "$r" reportUnits "$(sed 's/\(,\|$\)/:updated:0\1/g' <<< "$paths")" \
                "its report holds each unit's record, with the path of its result line, updated, status 0"
            expectValue "$r" reportSummary "summary units 2, updated 2, failed {}, exitStatus 0" "its report ends with the summary"
            for report in "$d" "$results/$scenario/device-report-2.txt"; do
                expectValue "$report" flashMatchesImage yes "$(basename "$report"): the flash equals the image byte for byte"
                expectValue "$report" commands.erase 1 "$(basename "$report"): erased once"
                expectValue "$report" commands.finish 1 "$(basename "$report"): finished once"
            done
            echo "  both units updated ($paths); the second plugged in while the first updated:" \
                 "$(value "$r" secondPluggedInDuringFirst); ended $(value "$r" stationEndedAfterSignalMs) ms after the signal"
            ;;
        two-programs)
            p=$results/$scenario/device-report-programming.txt
            c=$results/$scenario/device-report-claimed.txt
            f=$results/$scenario/device-report-first-done.txt
            expectValue "$r" first.windowPlaced 1 "the first copy's window went to the top left corner"
            expectValue "$r" second.windowPlaced 1 "the second copy's window went to the bottom right corner"
            expectValue "$r" first.programUid 0 "the first copy ran as root"
            expectValue "$r" second.programUid 4242 "the second copy ran as the ordinary user"
            expectValue "$r" nodeAcl "user:corvellauser:rw-" "the ordinary user was given access to the device"
            expectValue "$p" commands.erase 1 "the first copy had erased the device when the second was sent to the update"
            expectValue "$p" finishSeen 0 "and had not finished it"
            [ "$(value "$p" commands.program)" -gt 0 ] 2> /dev/null || fail "the first copy was not yet programming when the second was sent to the update"
            expectValue "$r" second.claimedShown 1 "the second copy showed a screen with a button"
            expectValue "$r" second.panelDiffersFromInstructions 1 "its text differs from the instructions"
            # The first copy checks the device before it erases it (twice, when a slow reply
            # brings a resend); once it programs, a further check could come from the second only.
            checks=$(value "$p" commands.checkDevice)
            expectValue "$c" commands.checkDevice "$checks" "the second copy did not check the device"
            expectValue "$c" commands.erase 1 "the second copy did not erase the device"
            expectValue "$r" first.finalShown 1 "the first copy ended on a screen with a button"
            expectValue "$r" first.finalDiffersFromEarlierScreens 1 "that button is neither \"START\" nor \"NEXT\""
            expectValue "$f" flashMatchesImage yes "after the first copy the device's flash equals the image byte for byte"
            expectValue "$f" commands.checkDevice "$checks" "the device was checked by the first copy alone"
            expectValue "$f" commands.erase 1 "erased once"
            expectValue "$f" commands.finish 1 "and finished once"
            commandsSeen=0
            for command in checkDevice erase program finish; do
                commandsSeen=$(( commandsSeen + $(value "$f" commands.$command) + 0 ))
            done
            expectValue "$f" writes "$commandsSeen" "no write but the first copy's commands reached the device"
            expectValue "$r" first.buttonCloseEnded 1 "its button ended the first copy, as only \"CLOSE\" does"
            expectValue "$r" first.buttonCloseExit 0 "the first copy ended cleanly"
            expectValue "$r" second.retryStarted 1 "\"RETRY\" in the second copy started a new update"
            expectValue "$r" second.finalShown 1 "which ended on a screen with a button"
            expectValue "$r" second.finalDiffersFromEarlierScreens 1 "that button is neither \"START\", \"NEXT\" nor \"RETRY\""
            expectValue "$r" second.buttonCloseEnded 1 "its button ended the second copy"
            expectValue "$r" second.buttonCloseExit 0 "the second copy ended cleanly"
            expectValue "$d" commands.erase 2 "the device was erased once more"
            expectValue "$d" commands.finish 2 "and finished once more"
            expectValue "$d" flashMatchesImage yes "its flash equals the image byte for byte"
            echo "  the second copy's retry screen $(seconds "$(value "$r" second.claimedAfterMs)") after its \"NEXT\"," \
                 "$(value "$c" commands.program) program commands into the first's update; first up-to-date" \
                 "$(seconds "$(value "$r" first.updateMs)") after its \"NEXT\"; the second's update" \
                 "$(seconds "$(value "$r" second.updateMs)") after \"RETRY\"; flash equals image: $(value "$d" flashMatchesImage)"
            ;;
    esac
done

# Screens of different scenarios compared by their pixels, where both scenarios ran.
same() { # scenario key scenario key: the two recorded hashes, both there and equal
    local a b
    a=$(value "$results/$1/result.txt" "$2")
    b=$(value "$results/$3/result.txt" "$4")
    [ -n "$a" ] && [ "$a" = "$b" ]
}
ran() { [ -f "$results/$1/result.txt" ]; }

# A silent device and an unplugged one end on the message for a device that stopped
# answering, with "RETRY": the button of the retry screen for a missing device. Both
# transports give the same screen.
for unplugged in unplug usb-unplug; do
    for silent in silent usb-silent; do
        if ran $silent && ran $unplugged; then
            same $silent panelHash $unplugged panelHash || fail "the unplugged device ($unplugged) did not end on the same message as the silent one ($silent)"
            same $silent stoppedButtonHash $unplugged stoppedButtonHash || fail "the unplugged device's stopped screen ($unplugged) has another button than the silent one's ($silent)"
        fi
    done
done
if ran silent && ran usb-silent; then
    same silent panelHash usb-silent panelHash || fail "a silent device on USB did not end on the message of a silent one on uhid"
fi
# A busy erase ends up-to-date (its button is not "RETRY") or stopped with "RETRY".
for silent in silent usb-silent; do
    if ran usb-busy-erase && ran $silent; then
        if [ "$(value "$results/usb-busy-erase/result.txt" buttonCloseEnded)" = 1 ]; then
            ! same usb-busy-erase endButtonHash $silent stoppedButtonHash || fail "the busy erase ended the program from a \"RETRY\" button"
        else
            same usb-busy-erase endButtonHash $silent stoppedButtonHash || fail "the busy erase ended on a screen that is neither up-to-date nor stopped with \"RETRY\""
        fi
    fi
done
if ran silent && ran absent; then
    same silent stoppedButtonHash absent retryButtonHash || fail "the stopped screen's button is not \"RETRY\""
    ! same silent panelHash absent panelHash || fail "the stopped screen shows the text for a missing device"
fi
# The second copy's screen: "RETRY" over a text of its own, neither the one for a missing
# device, nor for a stopped update, nor for a device this user may not open.
if ran two-programs && ran absent; then
    same two-programs second.claimedButtonHash absent retryButtonHash || fail "the second copy's button is not \"RETRY\""
    ! same two-programs second.panelHash absent panelHash || fail "the second copy shows the text for a missing device"
fi
# Whether the other copy is updating or its update has stopped, the second copy is told the
# same: that another copy has the device open, and how to end that copy if it has stopped.
if ran two-programs && ran two-programs-stopped; then
    same two-programs second.panelHash two-programs-stopped second.claimedPanelHash || fail "the second copy's text depends on what the first is doing"
fi
if ran two-programs && ran silent; then
    ! same two-programs second.panelHash silent panelHash || fail "the second copy shows the text for a stopped update"
fi
if ran two-programs && ran noaccess; then
    ! same two-programs second.panelHash noaccess panelHash || fail "the second copy shows the no-access text"
fi

echo "Screenshots, logs and device reports: $results"

if [ $failures -gt 0 ]; then
    echo "The real device path test FAILED ($failures checks). Guest log:"
    tail -n 40 "$results/guest.log" 2> /dev/null || tail -n 40 "$work/console.log" 2> /dev/null
    exit 1
fi

echo "The real device path test passed."
