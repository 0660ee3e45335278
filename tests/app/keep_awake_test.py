#!/usr/bin/python3
"""The hold that keeps the computer awake (KeepAwake), through keep_awake_probe, against a
stand-in logind on a private system bus (tests/support/logind_mock.py): the lock logind is
asked for, the descriptor held while the hold lives and closed when it goes or the process is
killed, and a hold that cannot be had (no logind, no bus, a bus that never answers) said in
words, without failing or hanging.

    keep_awake_test.py <keep_awake_probe>
"""

import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from logind_mock import LogindMock  # noqa: E402
from slowness import scaled_seconds  # noqa: E402

PROBE = None
WHAT = "sleep:idle:shutdown:handle-lid-switch"
WHO = "CV_FU_TCompressor"
UPDATE_REASON = "Writing new firmware into the Corvella Compressor"
PREFIX = "not held: sleep cannot be held off: "
# Generous, for a busy machine: a probe that keeps its one-second deadline returns long before.
LIMIT_S = scaled_seconds(60)


class Probe:
    """keep_awake_probe, driven line by line."""

    def __init__(self, env, *arguments):
        self.process = subprocess.Popen([PROBE, *arguments], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def line(self):
        return self.process.stdout.readline().rstrip("\n")

    def step(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return self.line()

    def finish(self):
        self.process.stdin.write("\n")
        self.process.stdin.close()
        self.process.stdout.close()
        return self.process.wait(timeout=LIMIT_S)

    def pipe_descriptors(self):
        """The probe's open pipes, each with whether it closes on exec."""
        found = {}
        fd_dir = f"/proc/{self.process.pid}/fd"
        for name in os.listdir(fd_dir):
            try:
                if stat.S_ISFIFO(os.stat(os.path.join(fd_dir, name)).st_mode):
                    with open(f"/proc/{self.process.pid}/fdinfo/{name}") as info:
                        flags = next(int(l.split()[1], 8) for l in info if l.startswith("flags:"))
                    found[int(name)] = bool(flags & os.O_CLOEXEC)
            except FileNotFoundError:
                pass
        return found


class HeldFromLogind(unittest.TestCase):
    def test_the_lock_asked_for_is_held_while_the_hold_lives(self):
        cases = [("the update's reason", [], UPDATE_REASON),
                 ("a reason beyond ASCII", ["--reason", "Firmware wird geschrieben – Über"],
                  "Firmware wird geschrieben – Über")]
        for name, arguments, why in cases:
            with self.subTest(name), LogindMock() as logind:
                probe = Probe(logind.environment(), *arguments)
                self.assertEqual(probe.line(), "held")
                self.assertEqual(logind.inhibit_calls(), [(WHAT, WHO, why, "block")])
                self.assertEqual(logind.held(), [(WHAT, WHO, why, "block")])
                # Besides the test's own pipes (stdin, stdout, perhaps stderr) the probe holds
                # one, the lock, which it closes on release and no child of it inherits.
                while_held = probe.pipe_descriptors()
                self.assertEqual(probe.step(), "released")
                after = probe.pipe_descriptors()
                locks = {fd: cloexec for fd, cloexec in while_held.items() if fd not in after}
                self.assertEqual(len(locks), 1,
                                 f"pipes held: {while_held}, after the release: {after}")
                self.assertTrue(all(locks.values()), f"the lock {locks} would pass to a child")
                logind.wait_until_held(0)
                self.assertEqual(len(logind.inhibit_calls()), 1)
                self.assertEqual(probe.finish(), 0)

    def test_a_killed_process_leaves_no_lock(self):
        with LogindMock() as logind:
            probe = Probe(logind.environment())
            self.assertEqual(probe.line(), "held")
            logind.wait_until_held(1)
            probe.process.send_signal(signal.SIGKILL)
            probe.process.wait(timeout=LIMIT_S)
            probe.process.stdin.close()
            probe.process.stdout.close()
            logind.wait_until_held(0)

    def test_each_hold_is_a_lock_of_its_own(self):
        with LogindMock() as logind:
            first, second = Probe(logind.environment()), Probe(logind.environment())
            self.assertEqual((first.line(), second.line()), ("held", "held"))
            logind.wait_until_held(2)
            self.assertEqual(first.step(), "released")
            logind.wait_until_held(1)
            self.assertEqual(second.step(), "released")
            logind.wait_until_held(0)
            self.assertEqual((first.finish(), second.finish()), (0, 0))


class NotHeld(unittest.TestCase):
    """Where no lock can be had the probe says why and goes on; "released" then ends it as
    usual."""

    def expect_not_held(self, env, words):
        probe = Probe(env)
        said = probe.line()
        self.assertTrue(said.startswith(PREFIX) and words in said, f"the probe said {said!r}")
        self.assertEqual(probe.step(), "released")
        self.assertEqual(probe.finish(), 0)

    def test_a_bus_without_logind(self):
        with LogindMock(logind=False) as bus:
            self.expect_not_held(bus.environment(), "org.freedesktop.login1")

    def test_logind_gone_from_the_bus(self):
        with LogindMock() as logind:
            logind.stop_logind()
            self.expect_not_held(logind.environment(), "org.freedesktop.login1")

    def test_no_system_bus(self):
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
            self.expect_not_held(env, "no system bus (No such file or directory)")

    def test_a_bus_that_never_answers(self):
        # A socket that takes the connection and then says nothing, as a hung bus does.
        with tempfile.TemporaryDirectory() as scratch, \
                socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
            silent.bind(f"{scratch}/silent")
            silent.listen(4)
            accepted = []
            taker = threading.Thread(target=lambda: accepted.append(silent.accept()), daemon=True)
            taker.start()
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/silent")
            self.expect_not_held(env, "no answer from the system bus within a second")
            taker.join(LIMIT_S)
            self.assertEqual(len(accepted), 1, "the probe never connected to the silent bus")
            accepted[0][0].close()


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
