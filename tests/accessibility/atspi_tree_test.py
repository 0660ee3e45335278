"""The real program as a screen reader sees it on Linux, through AT-SPI2 (pyatspi), against the
preloaded virtual bootloader:
  - on every screen of a whole update: the application, its frame, the panel named after the
    title line, the panel's text read whole through the Text interface, the progress bar
    (0 to 100, the percentage as text, busy while it shows stripes) and the button (its
    name, focusable and focused, pressed through its action, which starts the next screen);
  - the events a screen reader follows: the text changed, the button's name, the focus, the
    bar's value and the children of the panel;
  - the stopped screen of a device unplugged mid-update, and its "RETRY".

  atspi_tree_test.py <program> <virtual hidapi library> <firmware image>
Runs on a display of its own inside a private session bus (dbus-run-session); the
accessibility bus is started by asking for it, as a screen reader does.
"""

import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PROGRAM, VIRTUAL_HIDAPI, IMAGE = sys.argv[1:4]
SLOW = max(100, int(os.environ.get("SLOW_PERCENT", "100"))) / 100.0
TITLE_LINE = "CORVELLA COMPRESSOR FIRMWARE UPDATER"
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, predicate, seconds):
    """Waits for the predicate, with a limit that grows on a slow machine; the events the
    listeners heard arrive meanwhile."""
    deadline = time.monotonic() + seconds * SLOW
    while True:
        pump()
        try:
            value = predicate()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Events:
    """What the program told over the bus, in order: (type, source role, detail, any_data)."""

    def __init__(self):
        self.heard = []
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in ("object:text-changed", "object:property-change", "object:state-changed:focused",
                     "object:state-changed:busy", "object:children-changed", "focus:"):
            self.listener.register(kind)

    def on_event(self, event):
        try:
            app = event.source.get_application()
            if app is None or app.get_name() != "CV_FU_TCompressor":
                return
            role = event.source.get_role_name()
        except GLib.Error:
            return
        data = event.any_data
        if isinstance(data, Atspi.Accessible):
            data = data.get_role_name()
        self.heard.append((event.type, role, event.detail1, data))

    def take(self):
        pump()
        heard, self.heard = self.heard, []
        return heard


def find_application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "CV_FU_TCompressor":
            return app
    return None


def states(obj):
    return {int(s) for s in obj.get_state_set().get_states()} if obj else set()


class Screen:
    """The program's objects as they stand now."""

    def __init__(self, app):
        self.app = app
        self.frame = app.get_child_at_index(0)
        self.panel = self.frame.get_child_at_index(0)
        self.children = [self.panel.get_child_at_index(i) for i in range(self.panel.get_child_count())]
        self.roles = [c.get_role() for c in self.children]

    def child(self, role):
        return next((c for c in self.children if c.get_role() == role), None)

    @property
    def text(self):
        label = self.child(Atspi.Role.LABEL)
        if label is None:
            return None
        return Atspi.Text.get_text(label, 0, Atspi.Text.get_character_count(label))

    @property
    def button(self):
        return self.child(Atspi.Role.PUSH_BUTTON)

    @property
    def bar(self):
        return self.child(Atspi.Role.PROGRESS_BAR)


def check_common(screen, where):
    if screen.app.get_role() != Atspi.Role.APPLICATION:
        fail(f"{where}: the application's role is {screen.app.get_role_name()}")
    if screen.frame.get_role() != Atspi.Role.FRAME or screen.frame.get_name() != "CV_FU_TCompressor":
        fail(f"{where}: the frame is {screen.frame.get_role_name()} '{screen.frame.get_name()}'")
    if screen.panel.get_role() != Atspi.Role.PANEL or screen.panel.get_name() != TITLE_LINE:
        fail(f"{where}: the screen is {screen.panel.get_role_name()} '{screen.panel.get_name()}'")
    label = screen.child(Atspi.Role.LABEL)
    if label is None or not screen.text:
        fail(f"{where}: no text in the panel (children {[c.get_role_name() for c in screen.children]})")
    elif label.get_name() != screen.text:
        fail(f"{where}: the text's name '{label.get_name()}' differs from its text '{screen.text}'")


def check_button(screen, name, where):
    button = screen.button
    if button is None:
        fail(f"{where}: no button, children {[c.get_role_name() for c in screen.children]}")
        return
    if button.get_name() != name:
        fail(f"{where}: the button is '{button.get_name()}', not '{name}'")
    s = states(button)
    for state in (Atspi.StateType.FOCUSABLE, Atspi.StateType.FOCUSED, Atspi.StateType.SHOWING):
        if int(state) not in s:
            fail(f"{where}: the button '{button.get_name()}' is not {state.value_nick} (states {sorted(s)})")
    if Atspi.Action.get_n_actions(button) < 1:
        fail(f"{where}: the button has no action")


def press(screen):
    Atspi.Action.do_action(screen.button, 0)


def start(report, *settings):
    env = dict(os.environ, LD_PRELOAD=VIRTUAL_HIDAPI, VBOOT_REPORT=report, VBOOT_EXPECT_HEX=IMAGE)
    for s in settings:
        key, value = s.split("=", 1)
        env[key] = value
    return subprocess.Popen([PROGRAM], env=env)


def screen_where(app, predicate, what, seconds=20):
    return wait_for(what, lambda: (lambda s: s if predicate(s) else None)(Screen(app)), seconds)


def whole_update(work):
    events = Events()
    # The first device check takes half a second: the bar shows stripes meanwhile.
    program = start(os.path.join(work, "update.txt"), "VBOOT_LATENCY_MS=2", "VBOOT_SLOW_COMMANDS=check:1:500")
    try:
        app = wait_for("the program on the accessibility bus", find_application, 60)
        welcome = screen_where(app, lambda s: s.button is not None and s.button.get_name() == "START"
                               and int(Atspi.StateType.FOCUSED) in states(s.button), "the focused START button")
        check_common(welcome, "welcome")
        check_button(welcome, "START", "welcome")
        if welcome.bar is not None:
            fail("welcome: a progress bar shows")
        if Atspi.StateType.ACTIVE not in [Atspi.StateType(s) for s in states(welcome.frame)]:
            fail(f"welcome: the frame is not active (states {sorted(states(welcome.frame))})")
        welcome_text = welcome.text
        events.take()

        press(welcome)
        instructions = screen_where(app, lambda s: s.button is not None and s.button.get_name() == "NEXT",
                                    "NEXT after START pressed through its action")
        check_common(instructions, "instructions")
        check_button(instructions, "NEXT", "instructions")
        if instructions.text == welcome_text:
            fail("instructions: the text is still the welcome text")
        heard = events.take()
        inserted = [e for e in heard if e[0] == "object:text-changed:insert" and e[1] == "label"]
        if not inserted or inserted[-1][3] != instructions.text:
            fail(f"instructions: no text-changed:insert of the new text; heard {heard}")
        if not any(e[0] == "object:property-change:accessible-name" and e[3] == "NEXT" for e in heard):
            fail(f"instructions: the button's new name was not told; heard {heard}")

        press(instructions)
        bar = wait_for("the progress bar", lambda: Screen(app).bar, 20)
        updating = Screen(app)
        check_common(updating, "updating")
        if updating.button is not None:
            fail("updating: a button shows")
        low, high = Atspi.Value.get_minimum_value(bar), Atspi.Value.get_maximum_value(bar)
        if (low, high) != (0, 100):
            fail(f"updating: the bar's range is {low} to {high}")

        seen_busy = int(Atspi.StateType.BUSY) in states(bar)
        seen = []

        def watch_bar():
            nonlocal seen_busy
            s = Screen(app)
            if s.bar is None:
                return s.button is not None and s.button.get_name() == "CLOSE"
            # The update moves on between two calls: a value is judged only between two equal texts.
            text = Atspi.Value.get_text(s.bar)
            current = Atspi.Value.get_current_value(s.bar)
            busy = int(Atspi.StateType.BUSY) in states(s.bar)
            if Atspi.Value.get_text(s.bar) != text:
                return False
            seen_busy = seen_busy or busy
            if text:
                if busy:
                    fail(f"updating: the bar is busy while it shows {text}")
                if text != f"{round(current)}%":
                    fail(f"updating: the bar's value {current} is told as '{text}'")
                seen.append(current)
            elif not busy:
                fail("updating: the bar shows no percentage and is not busy")
            return False

        wait_for("CLOSE at the end of the update", watch_bar, 120)
        if not seen_busy:
            fail("updating: the bar was never busy before the percentages")
        if len(set(seen)) < 3 or seen != sorted(seen):
            fail(f"updating: the bar's values did not rise through the update: {sorted(set(seen))[:10]}...")

        heard = events.take()
        values = [e[3] for e in heard if e[0] == "object:property-change:accessible-value"]
        if len(values) < 3:
            fail(f"updating: the bar's value changes were not told ({len(values)} events)")
        if not any(e[0] == "object:state-changed:busy" and e[2] == 0 for e in heard):
            fail("updating: the end of the bar's stripes (busy off) was not told")
        texts = [e[3] for e in heard if e[0] == "object:text-changed:insert" and e[1] == "label"]
        if len(texts) < 3:
            fail(f"updating: too few status texts were told: {texts}")

        done = Screen(app)
        check_common(done, "up to date")
        check_button(done, "CLOSE", "up to date")
        if not done.text.startswith("Your Corvella Compressor is up-to-date!"):
            fail(f"up to date: the text is '{done.text}'")
        if not any(e[0] == "object:children-changed:add" and e[3] == "push button" for e in heard):
            fail("up to date: the button's return was not told as a new child")
        if not any(e[0] in ("focus:", "object:state-changed:focused") and e[1] == "push button" and e[2] == 1
                   for e in heard):
            fail("up to date: the button's focus was not told")

        press(done)
        try:
            status = program.wait(timeout=20 * SLOW)
            if status != 0:
                fail(f"CLOSE pressed through its action: the program ended with status {status}")
        except subprocess.TimeoutExpired:
            fail("CLOSE pressed through its action did not end the program")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        events.listener.deregister("object:text-changed")


def stopped_update(work):
    program = start(os.path.join(work, "stopped.txt"), "VBOOT_LATENCY_MS=2", "VBOOT_UNPLUG_AFTER=60")
    try:
        app = wait_for("the program on the accessibility bus", find_application, 60)
        press(screen_where(app, lambda s: s.button is not None and s.button.get_name() == "START", "START"))
        press(screen_where(app, lambda s: s.button is not None and s.button.get_name() == "NEXT", "NEXT"))
        wait_for("the progress bar", lambda: Screen(app).bar, 20)
        stopped = screen_where(app, lambda s: s.button is not None and s.button.get_name() == "RETRY",
                               "RETRY after the device went away", 60)
        check_common(stopped, "stopped")
        check_button(stopped, "RETRY", "stopped")
        stopped_text = stopped.text
        press(stopped)
        again = screen_where(app, lambda s: s.button is None or s.text != stopped_text,
                             "a new attempt after RETRY pressed through its action")
        if again.text == stopped_text and again.button is not None:
            fail("RETRY pressed through its action started nothing")
    finally:
        program.kill()
        program.wait()


def main():
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
        for case in (whole_update, stopped_update):
            try:
                case(work)
            except AssertionError as e:
                fail(f"{case.__name__}: {e}")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("atspi_tree_test: every screen as expected")
    return 0


sys.exit(main())
