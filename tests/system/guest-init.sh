#!/bb/busybox sh
# /init of the test guest. Everything before /usr is mounted runs on the static busybox in
# /bb; after that the guest uses the host's own programs and libraries, shared read-only.
# Shares: usr (the host's /usr), in (the program, the tools and the scenario script) and
# out (results, the only writable one). The guest powers off when the scenarios are done.

B=/bb/busybox
say() { $B echo "guest: $*"; }

$B mount -t proc proc /proc
$B mount -t sysfs sys /sys
$B mount -t devtmpfs dev /dev
$B mkdir -p /dev/shm /dev/pts
$B mount -t tmpfs shm /dev/shm
$B mount -t tmpfs tmp /tmp
$B mount -t tmpfs run /run

# Modules in dependency order, with their options, as listed when the initramfs was made.
# udev loads no modules here (below), so nobody else loads hid-generic, without which no
# hidraw node would appear for the device.
while read -r module options; do
    # shellcheck disable=SC2086
    $B insmod "/modules/$module" $options || say "cannot load $module"
done < /modules/order

share() {
    $B mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$3" "$1" "$2" || say "cannot mount the share $1"
}
share usr /usr ro,cache=loose
share in /in ro,cache=loose
share out /out rw

# udev's daemon, as on a desktop, without systemd as init: it tells whoever watches its monitor
# (Wine's HID bus driver, libudev) of each device that comes and goes, once its rules have run.
# The modules are the ones loaded above; udev must not load others from the shared tree.
$B mkdir -p /etc/udev/rules.d /run/udev
$B ln -s /dev/null /etc/udev/rules.d/80-drivers.rules
/usr/lib/systemd/systemd-udevd --daemon --resolve-names=never || say "cannot start udevd (package udev)"

$B echo "$($B cut -d' ' -f1 /proc/uptime)" > /out/boot-seconds

# GUEST_SCRIPT (on the kernel command line) names another script of /in to run instead.
script=/in/${GUEST_SCRIPT:-guest-scenarios.sh}
if [ -x /usr/bin/bash ] && [ -f "$script" ]; then
    PATH=/usr/bin:/usr/sbin HOME=/root /usr/bin/bash "$script" 2>&1 | $B tee /out/guest.log
else
    say "the shares are not usable; nothing was run"
fi
# The kernel's own messages, warnings included (the console shows errors only): what it made
# of each device it was given.
$B dmesg > /out/kernel.log

$B sync
$B umount /out
$B poweroff -f
