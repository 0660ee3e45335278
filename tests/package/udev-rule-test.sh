#!/usr/bin/env bash
# The udev rule as udev itself reads and applies it: `udevadm test` (Debian 12's udev 252 has
# no `udevadm verify`) against a stand-in sysfs, in a private mount namespace where only this
# rule is loaded, so nothing on the machine is read or changed. Each case is a device in the
# stand-in sysfs and what the rule must do to it: give its hidraw node to the user at the seat
# (the uaccess tag), or keep the USB device out of autosuspend (power/control "on").
#
#   udev-rule-test.sh RULES     needs root, unshare and udevadm; exits 77 (skipped) without them
set -euo pipefail

readonly SKIP=77
rules=${1:?usage: udev-rule-test.sh RULES}

if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v udevadm >/dev/null; then
        echo "skipped: needs root, unshare and udevadm"
        exit "$SKIP"
    fi

    # The scratch folder is removed out here, once the namespace and its mounts are gone.
    scratch=$(mktemp -d)
    status=0
    unshare --mount --propagation private bash "$(realpath "$0")" --inside "$(realpath "$rules")" "$scratch" || status=$?
    rm -rf "$scratch"
    exit "$status"
fi

rules=$2
scratch=$3
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Only this rule: the system's rule folders hidden, udev's database on a scratch tmpfs.
mkdir -p "$scratch/rules" "$scratch/empty"
cp "$rules" "$scratch/rules/"
for dir in /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    [ -d "$dir" ] && mount --bind "$scratch/empty" "$dir"
done
mkdir -p /etc/udev/rules.d /run/udev
mount --bind "$scratch/rules" /etc/udev/rules.d
mount -t tmpfs none /run/udev
mount -t tmpfs none /sys
mkdir -p /sys/bus/usb /sys/bus/hid /sys/class/hidraw

# A USB device at $1 with vendor $2 and product $3, autosuspend allowed.
usb_device()
{
    mkdir -p "$1/power"
    ln -s /sys/bus/usb "$1/subsystem"
    printf 'DEVTYPE=usb_device\n' >"$1/uevent"
    echo "$2" >"$1/idVendor"
    echo "$3" >"$1/idProduct"
    echo auto >"$1/power/control"
}

# A HID device at $1, named bus:vendor:product.instance as the kernel names it.
hid_device()
{
    mkdir -p "$1"
    ln -s /sys/bus/hid "$1/subsystem"
    printf 'HID_ID=%s\n' "$(basename "$1")" >"$1/uevent"
}

# A hidraw node at $1 (no device number: udev then makes no node of it).
hidraw()
{
    mkdir -p "$1"
    ln -s /sys/class/hidraw "$1/subsystem"
    printf 'DEVNAME=%s\n' "$(basename "$1")" >"$1/uevent"
}

usb=/sys/devices/pci0000:00/0000:00:14.0/usb1
usb_device "$usb/1-1" 04d8 f045
usb_device "$usb/1-2" 04d8 f046
usb_device "$usb/1-3" 04d9 f045
# An interface of the bootloader: not the USB device, whose power the rule sets.
mkdir -p "$usb/1-1/1-1:1.0/power"
ln -s /sys/bus/usb "$usb/1-1/1-1:1.0/subsystem"
printf 'DEVTYPE=usb_interface\n' >"$usb/1-1/1-1:1.0/uevent"
echo auto >"$usb/1-1/1-1:1.0/power/control"
hid_device "$usb/1-1/1-1:1.0/0003:04D8:F045.0001"
hidraw "$usb/1-1/1-1:1.0/0003:04D8:F045.0001/hidraw/hidraw0"
hid_device "$usb/1-2/1-2:1.0/0003:04D8:F046.0002"
hidraw "$usb/1-2/1-2:1.0/0003:04D8:F046.0002/hidraw/hidraw1"
# The bootloader's HID device without a USB device above it (a kernel HID device made in
# software, as the system test makes one): reached by its HID name.
hid_device /sys/devices/virtual/misc/uhid/0003:04D8:F045.0003
hidraw /sys/devices/virtual/misc/uhid/0003:04D8:F045.0003/hidraw/hidraw2
hid_device /sys/devices/virtual/misc/uhid/0003:04D9:F045.0004
hidraw /sys/devices/virtual/misc/uhid/0003:04D9:F045.0004/hidraw/hidraw3

# case | device | what must come of it: power on, power untouched, uaccess or no uaccess
cases="the bootloader's USB device|$usb/1-1|power on
another product of the vendor|$usb/1-2|power untouched
another vendor|$usb/1-3|power untouched
the bootloader's USB interface|$usb/1-1/1-1:1.0|power untouched
the bootloader's hidraw node|$usb/1-1/1-1:1.0/0003:04D8:F045.0001/hidraw/hidraw0|uaccess
another product's hidraw node|$usb/1-2/1-2:1.0/0003:04D8:F046.0002/hidraw/hidraw1|no uaccess
the bootloader's hidraw node without USB|/sys/devices/virtual/misc/uhid/0003:04D8:F045.0003/hidraw/hidraw2|uaccess
another vendor's hidraw node without USB|/sys/devices/virtual/misc/uhid/0003:04D9:F045.0004/hidraw/hidraw3|no uaccess"

while IFS='|' read -r name device expected; do
    # The stand-in sysfs is a tmpfs, which sd-device would refuse as sysfs.
    output=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "$device" 2>&1) \
        || fail "$name: udevadm test failed: $output"

    if grep -E "$(basename "$rules"):[0-9]+ .*(Invalid|invalid|ignoring|[Ff]ailed|error)" <<<"$output" >&2; then
        fail "$name: udev finds fault with the rule (above)"
    fi

    case "$expected" in
        "power on")
            [ "$(head -c 2 "$device/power/control")" = on ] \
                || fail "$name: power/control is '$(cat "$device/power/control")', not on: $output" ;;
        "power untouched")
            [ "$(cat "$device/power/control")" = auto ] \
                || fail "$name: power/control was changed to '$(cat "$device/power/control")'" ;;
        uaccess)
            grep -q '^TAGS=.*:uaccess:' <<<"$output" || fail "$name: not tagged uaccess: $output" ;;
        "no uaccess")
            ! grep -q '^TAGS=.*:uaccess:' <<<"$output" || fail "$name: tagged uaccess" ;;
    esac
done <<<"$cases"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
