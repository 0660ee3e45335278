"""A private system bus with a stand-in logind, for the tests of the hold that keeps the
computer awake (KeepAwake).

From Python (any python3: what needs Debian's python3 runs in it):

    sys.path.insert(0, "<source>/tests/support")
    from logind_mock import LogindMock

    with LogindMock() as logind:
        program = subprocess.Popen([...], env=logind.environment())
        logind.wait_until_held(1)                 # one lock taken and still held
        logind.inhibit_calls()                    # [(what, who, why, mode), ...] every call so far
        logind.held()                             # [(what, who, why, mode), ...] locks still held
        ...
        logind.wait_until_held(0)                 # every lock's descriptor closed

    with LogindMock(logind=False) as bus:         # a system bus on which nobody is logind

From a shell script:

    coproc MOCK { /usr/bin/python3 logind_mock.py serve; }   # [--no-logind]
    read -r address <&"${MOCK[0]}"                # the bus is ready, logind on it
    DBUS_SYSTEM_BUS_ADDRESS=$address program ... &
    /usr/bin/python3 logind_mock.py held "$address"     # one JSON array per lock still held
    /usr/bin/python3 logind_mock.py calls "$address"    # one JSON array per Inhibit call so far
    exec {MOCK[1]}>&-                             # closing its stdin ends bus and logind

The bus is a dbus-daemon of its own, given to the programs started with environment() as
their system bus (DBUS_SYSTEM_BUS_ADDRESS). logind is python3-dbusmock's logind template:
its Inhibit hands out one end of a pipe and forgets the lock soon after every copy of that
end is closed (the program releases it, or ends however it ends), as logind does;
ListInhibitors lists the locks still held. The mock and the queries need Debian's python3
(python3-dbusmock, python3-dbus, python3-gi); another python3 runs the queries through it.
"""

import json
import os
import subprocess
import sys
import time

from slowness import scaled_seconds

DEBIAN_PYTHON3 = "/usr/bin/python3"
LOGIND_NAME = "org.freedesktop.login1"
LOGIND_PATH = "/org/freedesktop/login1"

# Waits for the bus and the mock to start and for a lock to come or go. Generous, since a
# machine busy with other tests may be many times slower than an idle one, and the limit grows
# with how slow it is now; a wait that is met returns at once.
WAIT_LIMIT_S = scaled_seconds(60)

try:
    import dbus
except ImportError:
    dbus = None


def query(address, what):
    """On the bus at address: "held" (the locks still held), "calls" (every Inhibit call), or
    "logind" (whether logind is on the bus); lists of (what, who, why, mode) tuples, or a bool."""
    if dbus is None:
        lines = subprocess.run([DEBIAN_PYTHON3, os.path.abspath(__file__), what, address],
                               check=True, capture_output=True, text=True).stdout.splitlines()
        return json.loads(lines[0]) if what == "logind" else [tuple(json.loads(l)) for l in lines]
    bus = dbus.bus.BusConnection(address)
    try:
        if what == "logind":
            return bool(bus.name_has_owner(LOGIND_NAME))
        logind = bus.get_object(LOGIND_NAME, LOGIND_PATH)
        if what == "held":
            inhibitors = dbus.Interface(logind, "org.freedesktop.login1.Manager").ListInhibitors()
            return [tuple(str(field) for field in inhibitor[:4]) for inhibitor in inhibitors]
        calls = dbus.Interface(logind, "org.freedesktop.DBus.Mock").GetMethodCalls("Inhibit")
        return [tuple(str(a) for a in arguments) for _, arguments in calls]
    finally:
        bus.close()


class LogindMock:
    def __init__(self, logind=True):
        self._with_logind = logind
        self._bus_process = None
        self._mock_process = None
        self.address = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *_):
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
        return query(self.address, "calls")

    def held(self):
        """The locks logind still holds: (what, who, why, mode) each."""
        return query(self.address, "held")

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
        if not self._with_logind:
            return
        self._mock_process = subprocess.Popen(
            [DEBIAN_PYTHON3, "-m", "dbusmock", "--system", "--template", "logind"],
            env=self.environment(), stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT_LIMIT_S
        while not query(self.address, "logind"):
            if self._mock_process.poll() is not None:
                raise RuntimeError(f"the logind mock ended with {self._mock_process.returncode}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the logind mock took no name within {WAIT_LIMIT_S} s")
            time.sleep(0.02)


def main(arguments):
    if arguments[:1] == ["serve"] and set(arguments[1:]) <= {"--no-logind"}:
        with LogindMock(logind="--no-logind" not in arguments) as logind:
            print(logind.address, flush=True)
            sys.stdin.read()
        return 0
    if len(arguments) == 2 and arguments[0] in ("held", "calls", "logind"):
        answer = query(arguments[1], arguments[0])
        for line in ([answer] if arguments[0] == "logind" else answer):
            print(json.dumps(line, ensure_ascii=False))
        return 0
    print("usage: logind_mock.py serve [--no-logind] | held ADDRESS | calls ADDRESS | logind ADDRESS",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
