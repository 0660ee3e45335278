"""A private system bus with a stand-in logind, for the tests of the hold that keeps the
computer awake (KeepAwake).

    from logind_mock import LogindMock

    with LogindMock() as logind:
        program = subprocess.Popen([...], env=logind.environment())
        logind.wait_until_held(1)                 # one lock taken and still held
        logind.inhibit_calls()                    # [(what, who, why, mode), ...] every call so far
        logind.held()                             # [(what, who, why, mode), ...] locks still held
        ...
        logind.wait_until_held(0)                 # every lock's descriptor closed

    with LogindMock(logind=False) as bus:         # a system bus on which nobody is logind

The bus is a dbus-daemon of its own, given to the programs started with environment() as
their system bus (DBUS_SYSTEM_BUS_ADDRESS). logind is python3-dbusmock's logind template:
its Inhibit hands out one end of a pipe and forgets the lock when every copy of that end is
closed (the program ends, or releases it), as logind does; ListInhibitors lists the locks
still held. Both need Debian's python3 (python3-dbusmock, python3-dbus, python3-gi).
"""

import os
import subprocess
import time

import dbus

LOGIND_NAME = "org.freedesktop.login1"
LOGIND_PATH = "/org/freedesktop/login1"
MANAGER_INTERFACE = "org.freedesktop.login1.Manager"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"

# Waits for the bus and the mock to start and for a lock to come or go. Generous, since a
# machine busy with other tests may be many times slower than an idle one; a wait that is
# met returns at once.
WAIT_LIMIT_S = 60


class LogindMock:
    def __init__(self, logind=True):
        self._with_logind = logind
        self._bus_process = None
        self._mock_process = None
        self._bus = None
        self.address = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *_):
        if self._bus is not None:
            self._bus.close()
        for process in (self._mock_process, self._bus_process):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=WAIT_LIMIT_S)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self._bus_process is not None:
            self._bus_process.stdout.close()

    def environment(self, base=None):
        """base (os.environ by default) with this bus as the system bus."""
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def inhibit_calls(self):
        """Every Inhibit call logind has had: (what, who, why, mode) each."""
        calls = self._mock().GetMethodCalls("Inhibit")
        return [tuple(str(a) for a in arguments) for _, arguments in calls]

    def held(self):
        """The locks logind still holds: (what, who, why, mode) each."""
        return [tuple(str(field) for field in inhibitor[:4])
                for inhibitor in self._manager().ListInhibitors()]

    def wait_until_held(self, count, limit_s=WAIT_LIMIT_S):
        """Waits until exactly count locks are held (the mock forgets a closed one soon after,
        not at once); fails saying what it saw."""
        deadline = time.monotonic() + limit_s
        while True:
            held = self.held()
            if len(held) == count:
                return held
            if time.monotonic() > deadline:
                raise AssertionError(f"logind holds {len(held)} locks, not {count}, after "
                                     f"{limit_s} s: {held}")
            time.sleep(0.02)

    def stop_logind(self):
        """logind goes away; the bus stays."""
        self._mock_process.terminate()
        self._mock_process.wait(timeout=WAIT_LIMIT_S)

    def _start(self):
        # Its stderr only ever says it could not raise its descriptor limit; a bus that does
        # not start gives no address, below.
        self._bus_process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self._bus_process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        self._bus = dbus.bus.BusConnection(self.address)
        if not self._with_logind:
            return
        self._mock_process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
            env=self.environment(), stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT_LIMIT_S
        while not self._bus.name_has_owner(LOGIND_NAME):
            if self._mock_process.poll() is not None:
                raise RuntimeError(f"the logind mock ended with {self._mock_process.returncode}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the logind mock took no name within {WAIT_LIMIT_S} s")
            time.sleep(0.02)

    def _object(self):
        return self._bus.get_object(LOGIND_NAME, LOGIND_PATH)

    def _manager(self):
        return dbus.Interface(self._object(), MANAGER_INTERFACE)

    def _mock(self):
        return dbus.Interface(self._object(), MOCK_INTERFACE)
