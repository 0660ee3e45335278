"""Orca itself (43, the default script) on the real program against the preloaded virtual
bootloader, with its speech read from its debug output (no sound device needed), a user
pressing Return only when Orca has just said that a button has the focus:
  - one whole update: each screen's text and button, every status text of the update, the
    progress at several tenths, then the up-to-date screen and CLOSE, in that order;
  - an update whose device stops answering: the stopped screen and its RETRY, and what
    RETRY brings, in order.

The texts expected are not written here: they are heard from the program over AT-SPI as
they come (the panel's text, the focused button, the bar's value), so the test follows the
program's own words.

  orca_update_test.py <program> <virtual hidapi library> <firmware image>
Runs on a display of its own inside a private session bus (dbus-run-session); costs about
a minute, most of it Orca starting.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import tty

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PROGRAM, VIRTUAL_HIDAPI, IMAGE = sys.argv[1:4]
SLOW = max(100, int(os.environ.get("SLOW_PERCENT", "100"))) / 100.0
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'\{", re.S)
PERCENT = re.compile(r"^\d+%$")


# Orca as its own launcher starts it, with its debug output, but under Python's process name:
# the launcher kills (--replace) or gives way to every other process named "orca" of the user,
# in any session, so two of these tests at once (ctest -j, or beside another tree's) would stop
# each other's Orca.
ORCA = """
import sys
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w")
from orca import orca
manager = orca.getSettingsManager()
manager.activate(None, {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
"""


def normal(text):
    return " ".join(text.split())


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


class DebugOutput:
    """Orca's debug output through a terminal of our own: Orca writes a file block by block,
    but a terminal line by line, so each utterance can be read as it is said."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave
        os.set_blocking(self.master, False)
        self.text = ""

    def read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.text += chunk.decode("utf-8", errors="replace")
        return self.text

    def spoken(self):
        return [normal(s) for s in SPOKEN.findall(self.read())]


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds * SLOW
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def focused_button():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "CV_FU_TCompressor":
            continue
        try:
            panel = app.get_child_at_index(0).get_child_at_index(0)
            for j in range(panel.get_child_count()):
                child = panel.get_child_at_index(j)
                if child.get_role() == Atspi.Role.PUSH_BUTTON and child.get_state_set().contains(Atspi.StateType.FOCUSED):
                    return child
        except (GLib.Error, AttributeError):
            return None
    return None


def panel_text(button):
    try:
        panel = button.get_parent()
        for j in range(panel.get_child_count()):
            child = panel.get_child_at_index(j)
            if child.get_role() == Atspi.Role.LABEL:
                return normal(Atspi.Text.get_text(child, 0, -1))
    except (GLib.Error, AttributeError):
        pass
    return None


class Shown:
    """What the program showed, in order, heard over AT-SPI beside Orca: ("text", t) for
    each new text of the panel and ("button", name) for each button that takes the focus or,
    focused, a new name. The same button focused again under the name it had is left out:
    Orca keeps it as the focus while it is hidden and does not say it again (on the retry
    screen after RETRY, whose text ends with the button's name)."""

    def __init__(self):
        self.items = []
        self.last_button = None
        self.listener = Atspi.EventListener.new(self.heard)
        for kind in ("object:text-changed:insert", "object:state-changed:focused", "object:property-change:accessible-name"):
            self.listener.register(kind)

    def heard(self, event):
        try:
            source = event.source
            app = source.get_application()
            if app is None or app.get_name() != "CV_FU_TCompressor":
                return
            role = source.get_role()
            if event.type.startswith("object:text-changed") and role == Atspi.Role.LABEL:
                self.items.append(("text", normal(event.any_data)))
            elif role == Atspi.Role.PUSH_BUTTON:
                # A button that takes the focus, or the focused one renamed for a new screen.
                focused = source.get_state_set().contains(Atspi.StateType.FOCUSED)
                if (event.type.startswith("object:state-changed") and event.detail1) or \
                        (event.type.startswith("object:property-change") and focused):
                    name = source.get_name()
                    if name != self.last_button:
                        self.items.append(("button", name))
                    self.last_button = name
                self.tenth = tenth
        except GLib.Error:
            pass


def in_order(expected, said):
    """The expected items not found in what Orca said, each looked for after the one before:
    a list of (item, what Orca said last before it was missed)."""
    missing = []
    position = 0
    for item in expected:
        found = next((i for i in range(position, len(said)) if item in said[i]), None)
        if found is None:
            missing.append((item, said[position - 1] if position else "the start"))
        else:
            position = found + 1
    return missing


def run(name, device_settings, enough, seconds):
    """Starts the program and Orca, presses Return on each button Orca tells of until the
    program ends or enough(shown items) holds; returns (what Orca said from the program on,
    what the program showed, failures)."""
    work = tempfile.mkdtemp()
    debug = DebugOutput()
    env = dict(os.environ, HOME=work, XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), GSETTINGS_BACKEND="memory")

    Atspi.get_desktop(0)
    shown = Shown()

    # The program first, its window focused; Orca then finds it as a user's Orca finds the
    # window in front when it starts.
    program = subprocess.Popen([PROGRAM], env=dict(env, LD_PRELOAD=VIRTUAL_HIDAPI, VBOOT_REPORT=os.path.join(work, "device.txt"),
                                                   VBOOT_EXPECT_HEX=IMAGE, **device_settings))
    orca = None
    failures = []
    said = []
    shown_then = shown.items
    try:
        wait_for("the program's focused button on the accessibility bus", lambda: focused_button() is not None, 60)
        first = focused_button()
        shown.items[:0] = [("text", panel_text(first)), ("button", first.get_name())]
        orca = subprocess.Popen(["/usr/bin/python3", "-c", ORCA, debug.path], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Orca to start", lambda: "ORCA: Starting" in debug.read(), 120)

        # Return whenever Orca has just said a button has the focus.
        answered = 0
        deadline = time.monotonic() + seconds * SLOW
        while program.poll() is None and not enough(shown.items) and time.monotonic() < deadline:
            pump()
            spoken = debug.spoken()
            # Orca says a focused button in full, and only its new name when the name changes.
            button = focused_button()
            button_name = button.get_name() if button is not None else None
            for s in spoken[answered:]:
                if s.endswith("push button.") or (button_name and s.rstrip(".") == button_name):
                    subprocess.run(["xdotool", "key", "Return"], check=False)
            answered = len(spoken)
            time.sleep(0.05)

        if program.poll() is None and not enough(shown.items):
            failures.append(f"{name}: Return on each button Orca told of did not get through; the program showed {shown.items}")
        elif program.poll() not in (None, 0):
            failures.append(f"{name}: the program ended with status {program.poll()}")
        else:
            # What was shown last has its moment to be said; check() says what was not.
            shown_then = list(shown.items)
            expected = [text for _, text in shown_then if text]
            try:
                wait_for("Orca to say all that was shown", lambda: not in_order(expected, debug.spoken()), 20)
            except AssertionError:
                pass
        spoken = debug.spoken()
        said = spoken[next((i for i, s in enumerate(spoken) if "CV_FU_TCompressor" in s), 0):]
    except AssertionError as e:
        failures.append(f"{name}: {e}")
    finally:
        for p in (program, orca):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
    # Kept for whoever reads a failure; the test names it then.
    kept = os.path.join(work, "orca-debug.txt")
    with open(kept, "w") as f:
        f.write(debug.read())
    if failures:
        failures.append(f"{name}: Orca's debug output: {kept}")
    return said, shown_then, failures, kept


def check(name, said, shown, min_progress, end_text, kept):
    """Every text and button shown, in order, and the progress read out as notifications at
    min_progress tenths at least, rising, after the update's last status text and before
    end_text."""
    failures = []
    expected = [text for _, text in shown if text]
    missing = in_order(expected, said)
    for item, after in missing:
        failures.append(f"{name}: Orca did not say {item!r} after {after!r}")

    if min_progress:
        statuses = [i for i, s in enumerate(said) if s.startswith("notification") and s.endswith("...")]
        end = next((i for i, s in enumerate(said) if end_text and end_text in s), len(said))
        start = statuses[-1] + 1 if statuses else 0
        figures = [int(m.group(1)) for s in said[start:end] for m in [re.match(r"notification (\d+)%$", s)] if m]
        tenths = [f // 10 for f in figures]
        if len(set(tenths)) < min_progress or tenths != sorted(tenths) or any(not 0 < f <= 100 for f in figures):
            failures.append(f"{name}: the progress read between the status texts and {end_text!r} was {figures}: "
                            f"not {min_progress} tenths or more, rising")
    if not any(kind == "text" for kind, _ in shown[2:]):
        failures.append(f"{name}: no text change was heard over AT-SPI")
    if failures:
        failures.append(f"{name}: the program showed {shown}; Orca's debug output: {kept}")
        failures.append(f"{name}: Orca said, in order:\n  " + "\n  ".join(said))
    return failures


def main():
    failures = []

    # A device slow enough that the bar moves for a few seconds, as a real one's does.
    said, shown, found, kept = run("update", {"VBOOT_LATENCY_MS": "4"}, lambda items: False, 180)
    done = next((text for kind, text in shown if kind == "text" and "up-to-date" in text), None)
    failures += found or check("update", said, shown, 3, done, kept)
    if not found and done is None:
        failures.append(f"update: the program never showed the up-to-date screen: {shown}")

    # The device stops answering mid-update: the stopped screen, RETRY, and the retry screen
    # it comes to (the device is gone), which asks for RETRY again.
    def retried(items):
        retry = next((i for i, (kind, text) in enumerate(items) if kind == "button" and text == "RETRY"), None)
        return retry is not None and any(kind == "text" and "RETRY" in text for kind, text in items[retry + 1:])
    said, shown, found, kept = run("stopped", {"VBOOT_LATENCY_MS": "2", "VBOOT_UNPLUG_AFTER": "60"}, retried, 180)
    failures += found or check("stopped", said, shown, 0, None, kept)

    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if failures:
        return 1
    print("orca_update_test: Orca read every screen, button and status text in order, and the progress")
    return 0


sys.exit(main())
