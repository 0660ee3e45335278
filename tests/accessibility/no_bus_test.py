"""The real program on a desktop whose session bus has no accessibility bus running (though
one could be started on request, as on most desktops): the window shows as always, nothing is
printed, no accessibility bus is started and, once the bus has said no, the program holds no
connection to the session bus.

  no_bus_test.py <program> <screen_probe> <virtual hidapi library>
Runs on a display of its own inside a private session bus (dbus-run-session).
"""

import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROGRAM, PROBE, VIRTUAL_HIDAPI = sys.argv[1:4]
SLOW = max(100, int(os.environ.get("SLOW_PERCENT", "100"))) / 100.0
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(method, signature, *args):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                          GLib.Variant(signature, args) if signature else None, None, 0, 5000, None)
    return reply.unpack()[0]


def connections_of(pid):
    names = []
    for name in call("ListNames", None):
        if name.startswith(":"):
            try:
                if call("GetConnectionUnixProcessID", "(s)", name) == pid:
                    names.append(name)
            except GLib.Error:
                pass
    return names


def main():
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, LD_PRELOAD=VIRTUAL_HIDAPI, VBOOT_ABSENT="1",
                   XDG_STATE_HOME=os.path.join(work, "state"))
        out, err = open(os.path.join(work, "out"), "w+"), open(os.path.join(work, "err"), "w+")
        program = subprocess.Popen([PROGRAM], env=env, stdout=out, stderr=err)
        try:
            found = subprocess.run([PROBE, "find", "600", "400", str(int(60000 * SLOW))],
                                   capture_output=True, text=True)
            if found.returncode != 0:
                print(f"FAIL: no 600 x 400 window: {found.stderr.strip()}", file=sys.stderr)
                return 1

            # The bus's "no" takes one round trip; the connection is let go right after.
            deadline = time.monotonic() + 10 * SLOW
            while connections_of(program.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            held = connections_of(program.pid)
            failures = []
            if held:
                failures.append(f"the program still holds session-bus connections {held}")
            if call("NameHasOwner", "(s)", "org.a11y.Bus"):
                failures.append("the accessibility bus was started")
            if program.poll() is not None:
                failures.append(f"the program ended with status {program.returncode}")
        finally:
            program.kill()
            program.wait()
        out.seek(0)
        err.seek(0)
        printed = out.read() + err.read()
        if printed:
            failures.append(f"the program printed: {printed!r}")
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        if not failures:
            print("no_bus_test: the window as always, no bus started, no connection kept, nothing printed")
        return 1 if failures else 0


sys.exit(main())
