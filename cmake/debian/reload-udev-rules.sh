#!/bin/sh
# Installed as both postinst and postrm of the Debian package: tells udev that the
# bootloader's access rule has come or gone, and re-applies it to a bootloader that is
# already plugged in. In a chroot, a container or a system without udev there is nothing
# to tell, and the package must still install and remove cleanly.
set -e

if command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules >/dev/null 2>&1 || true
    udevadm trigger --subsystem-match=hidraw --action=change >/dev/null 2>&1 || true
fi

exit 0
