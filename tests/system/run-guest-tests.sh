#!/usr/bin/env bash
# The real device path test. Boots a Linux guest under QEMU (software emulation), in which
# the virtual bootloader is a real kernel HID device, runs the unchanged program in it under
# Xvfb, and judges what came back. See README.md beside this file.
#
#   run-guest-tests.sh --program BIN --daemon BIN --probe BIN --shim LIB --image HEX --work DIR
#                      [--scenarios update,absent,silent,unplug,noaccess,acl] [--timeout SECONDS]
#                      [--guest-script FILE --stage DIR]
#
# --guest-script runs another script in the guest instead of guest-scenarios.sh (which stays
# there for it to read), and --stage shares a directory of further files with the guest, in
# /in; windows/run-windows-guest-tests.sh uses both. --shim is needed only for noaccess.
#
# Exit code: 0 all checks passed, 1 a check failed, 77 QEMU cannot run here (skipped).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program="" daemon="" probe="" shim="" image="" work="" guestScript="" stage=""
scenarios=update,absent,silent,unplug,noaccess,acl
guestTimeout=1300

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
        *) echo "run-guest-tests.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

for f in "$program" "$daemon" "$probe" "$image" ${shim:+"$shim"} ${guestScript:+"$guestScript"}; do
    [ -f "$f" ] || { echo "run-guest-tests.sh: missing file '$f'" >&2; exit 2; }
done
[ -z "$stage" ] || [ -d "$stage" ] || { echo "run-guest-tests.sh: missing directory '$stage'" >&2; exit 2; }
[ -n "$work" ] || { echo "run-guest-tests.sh: --work is required" >&2; exit 2; }

skip() { echo "SKIPPED: QEMU cannot run here: $*"; exit 77; }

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
for m in virtio_pci 9pnet_virtio 9p uhid hid-generic; do addModule "$m"; done

: > "$root/modules/order"
for path in "${order[@]}"; do
    name=$(basename "$path")
    case $name in
        *.ko.xz)  xz -dc "$modules/$path" > "$root/modules/${name%.xz}" ;;
        *.ko.zst) zstd -qdc "$modules/$path" > "$root/modules/${name%.zst}" ;;
        *.ko.gz)  gzip -dc "$modules/$path" > "$root/modules/${name%.gz}" ;;
        *)        cp "$modules/$path" "$root/modules/$name" ;;
    esac
    echo "${name%%.ko*}.ko" >> "$root/modules/order"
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

# --- The verdict ------------------------------------------------------------------------------
# From here on a missing file or value is a failed check, not a reason to stop.

failures=0
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }

value() { # file key: the last value, empty when the file or the key is missing
    [ -f "$1" ] && sed -n "s/^$2=//p" "$1" | tail -1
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

for scenario in ${scenarios//,/ }; do
    r=$results/$scenario/result.txt
    d=$results/$scenario/device-report.txt
    echo "Scenario $scenario:"

    if [ ! -f "$r" ]; then
        fail "no result (the guest did not run it)"
        continue
    fi

    expectValue "$r" windowShown 1 "the program's window appeared"
    expectValue "$r" welcomeShown 1 "the welcome screen was drawn"
    expectValue "$r" instructionsShown 1 "\"START\" led to a new screen"
    expectValue "$r" updatingShown 1 "\"NEXT\" hid the button"
    if [ "$scenario" != absent ] && ! [[ $(value "$r" hidrawNode) =~ ^hidraw[0-9]+$ ]]; then
        fail "the kernel made no hidraw node for the device"
    fi

    case $scenario in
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
            expectValue "$d" outputsLongerThanReport 0 "no write was longer than one report (65 bytes with the report number)"
            expectValue "$d" outputsNotReportZero 0 "every write began with report number 0"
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
            expectValue "$r" staysUpdating 1 "with a silent device the wizard stayed in updating, without a button"
            expectValue "$r" programAlive 1 "the program kept running"
            expectValue "$r" closeEnded 1 "closing the window ended the program"
            expectValue "$r" closeExit 0 "the program ended cleanly"
            expectValue "$d" commands.checkDevice 30 "the device check was sent 30 times"
            expectValue "$d" commands.erase 0 "nothing was erased"
            expectValue "$d" opens "$(value "$d" closes)" "the program closed the device (under Wine: Wine let go of it when it ended)"
            echo "  $(value "$d" commands.checkDevice) device checks, then no button; closed in $(value "$r" closeMs) ms"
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
            expectValue "$r" staysUpdating 1 "after the unplug the wizard stayed in updating, without a button"
            expectValue "$r" programAlive 1 "the program kept running"
            expectValue "$r" closeEnded 1 "closing the window ended the program"
            expectValue "$r" closeExit 0 "the program ended cleanly"
            expectValue "$d" destroyedByUnplug 1 "the kernel device was removed mid-update"
            expectValue "$d" finishSeen 0 "no closing command reached the device"
            expectValue "$d" commands.program 98 "programming stopped where the device went"
            echo "  device removed after $(value "$d" commands.program) program commands; closed in $(value "$r" closeMs) ms"
            ;;
    esac
done

# Both end on the message for a device that stopped answering: the same text, the same pixels.
if [ -f "$results/silent/result.txt" ] && [ -f "$results/unplug/result.txt" ]; then
    [ "$(value "$results/silent/result.txt" panelHash)" = "$(value "$results/unplug/result.txt" panelHash)" ] \
        || fail "the unplugged device did not end on the same message as the silent one"
fi

echo "Screenshots, logs and device reports: $results"

if [ $failures -gt 0 ]; then
    echo "The real device path test FAILED ($failures checks). Guest log:"
    tail -n 40 "$results/guest.log" 2> /dev/null || tail -n 40 "$work/console.log"
    exit 1
fi

echo "The real device path test passed."
