"""Orca itself (43, the default script) on one whole update of the real program against the preloaded virtual
bootloader, with its speech read from its debug output (no sound device needed): a user who
presses Return only when Orca has just said that a button has the focus gets through the
update, and what Orca said holds each screen's text and button in the order they came.

The texts expected are not written here: they are read from the program over AT-SPI as each
screen comes (the panel's text changes), so the test follows the program's own words.

  orca_update_test.py <program> <virtual hidapi library> <firmware image>
Runs on a display of its own inside a private session bus (dbus-run-session); costs about
half a minute, most of it Orca starting.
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


def main():
    work = tempfile.mkdtemp()
    debug = DebugOutput()
    env = dict(os.environ, HOME=work, XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), GSETTINGS_BACKEND="memory")

    # The program's texts as they come, heard over AT-SPI beside Orca.
    Atspi.get_desktop(0)
    texts = []

    def heard(event):
        try:
            app = event.source.get_application()
            if app is not None and app.get_name() == "CV_FU_TCompressor" and event.source.get_role() == Atspi.Role.LABEL:
                texts.append(normal(event.any_data))
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(heard)
    listener.register("object:text-changed:insert")

    # The program first, its window focused; Orca then finds it as a user's Orca finds the
    # window in front when it starts.
    program = subprocess.Popen([PROGRAM], env=dict(env, LD_PRELOAD=VIRTUAL_HIDAPI, VBOOT_LATENCY_MS="2",
                                                   VBOOT_REPORT=os.path.join(work, "device.txt"),
                                                   VBOOT_EXPECT_HEX=IMAGE))
    orca = None
    failures = []
    try:
        wait_for("the program's focused button on the accessibility bus", lambda: focused_button() is not None, 60)
        orca = subprocess.Popen(["orca", "--replace", "--debug-file=" + debug.path], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Orca to start", lambda: "ORCA: Starting" in debug.read(), 60)

        # Return whenever Orca has just said a button has the focus, until the program ends.
        answered = 0
        pressed = []
        screen_texts = []
        deadline = time.monotonic() + 180 * SLOW
        while program.poll() is None and time.monotonic() < deadline:
            pump()
            said = debug.spoken()
            # Orca says a focused button in full, and only its new name when the name changes.
            button = focused_button()
            name = button.get_name() if button is not None else None
            for s in said[answered:]:
                if s.endswith("push button.") or (name and s.rstrip(".") == name):
                    pressed.append(s)
                    screen_texts.append(panel_text(button))
                    subprocess.run(["xdotool", "key", "Return"], check=False)
            answered = len(said)
            time.sleep(0.05)

        status = program.poll()
        if status is None:
            failures.append(f"the program did not end after Return on each button Orca told of: {pressed}")
        elif status != 0:
            failures.append(f"the program ended with status {status}")

        said = debug.spoken()
        app_said = said[next((i for i, s in enumerate(said) if "CV_FU_TCompressor" in s), 0):]
        # The first screen's text was there before Orca heard any change: it is read with the panel.
        welcome = next((s for s in app_said if "panel." in s), None)
        expected = []
        if welcome is None:
            failures.append("Orca never read the screen's panel")
        for button in ("START", "NEXT", "CLOSE"):
            if not any(s.startswith(button) for s in app_said):
                failures.append(f"Orca never said the button '{button}'")
        # Each screen's text as it stood when its button was told; of the update's own screen,
        # whose texts follow each other quickly, at least the last before the end.
        updating = [t for t in texts if t not in screen_texts]
        expected = [t for t in screen_texts[1:] if t]
        if updating:
            expected.insert(len(expected) - 1, updating[-1])
        position = 0
        for text in expected:
            found = next((i for i in range(position, len(app_said)) if text in app_said[i]), None)
            if found is None:
                failures.append(f"Orca did not say '{text}' after {app_said[position - 1] if position else 'the start'!r}")
                continue
            position = found + 1
        if not expected:
            failures.append("no text change was heard over AT-SPI")
        if failures:
            print("Orca said, in order:\n  " + "\n  ".join(app_said), file=sys.stderr)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        for p in (program, orca):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()

    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if failures:
        with open(os.path.join(work, "orca-debug.txt"), "w") as f:
            f.write(debug.read())
        print(f"  Orca's debug output: {work}/orca-debug.txt (kept)", file=sys.stderr)
        return 1
    print(f"orca_update_test: Return on {len(pressed)} buttons Orca told of went through the update; "
          f"{len(expected)} texts said in order")
    return 0


sys.exit(main())
