"""What the tests of the real program's command line share: checks that go on after a failure
and say what they saw, the environment that puts the virtual bootloader in front of the
program's hidapi, and the virtual device's report.

    sys.path.insert(0, "<source>/tests/support")
    from cli_checks import check, finish, program_environment, device_report
"""

import os
import sys

passed = failed = 0

# This machine may have no logind to keep it awake, and then the program says so on stderr;
# command_line_keep_awake_test.py checks that line, the others leave it out.
SLEEP_LINE = "sleep cannot be held off: "


def check(condition, what):
    """Counts the check; a failed one prints what it saw. Returns the condition."""
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAIL: " + what, file=sys.stderr)
    return condition


def finish():
    """Prints the tally and ends the test with its status."""
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


def program_environment(virtual_hidapi, state_home, image, report, **settings):
    """The environment of the program under test: no display, the virtual bootloader preloaded
    with the settings given (and none inherited), the history in state_home, the device's
    report written to report and its flash compared with image."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VBOOT_") and k != "DISPLAY"}
    # (A sanitizer build's runtime asks to be loaded first; the uninstrumented library may stand before it.)
    env.update(LD_PRELOAD=virtual_hidapi, XDG_STATE_HOME=state_home, VBOOT_EXPECT_HEX=image, VBOOT_REPORT=report,
               ASAN_OPTIONS="verify_asan_link_order=0" + (":" + os.environ["ASAN_OPTIONS"] if "ASAN_OPTIONS" in os.environ else ""))
    env.update({k: str(v) for k, v in settings.items()})
    return env


def device_report(path):
    """The virtual device's report: name=value lines, as a dict."""
    values = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            values[name] = value
    return values


def without_sleep_line(errors):
    return "".join(l for l in errors.splitlines(True) if not l.startswith(SLEEP_LINE))
