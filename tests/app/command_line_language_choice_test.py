#!/usr/bin/env python3
"""Which language the real program speaks on the command line, against the virtual bootloader
preloaded in front of hidapi: --language over the environment, the environment in gettext's
order (LANGUAGE, its first entry, then LC_ALL, LC_MESSAGES and LANG; C and an unknown code are
English), --language without a code, and whole updates in a language, whose JSON lines stay
English. The pseudo-language "qps", which every build carries, stands in for the others.

    command_line_language_choice_test.py <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, finish, program_environment, without_sleep_line  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
scratch = tempfile.mkdtemp(prefix="cli-language-")
RUN_LIMIT_S = 180

LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
UP_TO_DATE = "Your Corvella Compressor is up-to-date!"


def run(arguments, **locale):
    """The program with only the locale variables given (each the value of its name)."""
    env = program_environment(virtual_hidapi, os.path.join(scratch, "state"), image, os.path.join(scratch, "report"))
    for name in LOCALE_VARIABLES:
        env.pop(name, None)
    env.update(locale)
    result = subprocess.run([program] + arguments, env=env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
    result.stderr = without_sleep_line(result.stderr)
    return result


def is_pseudo(line):
    """A line of the pseudo-language: bracketed and padded with tildes."""
    return line.startswith("[") and line.endswith("~]")


english_version = run(["--version"])
check(english_version.returncode == 0 and "Firmware image SHA-256: " in english_version.stdout,
      f"--version with no locale set: status {english_version.returncode}, {english_version.stdout!r}")


def language_of_version(result):
    """'en', 'qps' or what was seen instead, from --version's lines after its first."""
    if result.returncode != 0:
        return f"status {result.returncode}: {result.stderr!r}"
    if result.stdout == english_version.stdout:
        return "en"
    lines = result.stdout.splitlines()
    english_lines = english_version.stdout.splitlines()
    if len(lines) == len(english_lines) and lines[0] == english_lines[0] and all(map(is_pseudo, lines[1:])):
        return "qps"
    return repr(result.stdout)


# case | arguments before --version | locale variables | the language spoken
cases = [
    ("--language over LANGUAGE", ["--language", "en"], {"LANGUAGE": "qps"}, "en"),
    ("--language=CODE over LANG", ["--language=qps"], {"LANG": "en_GB.UTF-8"}, "qps"),
    ("--language as a locale", ["--language", "qps_XX.UTF-8"], {}, "qps"),
    ("the last --language counts", ["--language", "qps", "--language", "en"], {}, "en"),
    ("LANGUAGE over LC_ALL", [], {"LANGUAGE": "qps", "LC_ALL": "en_US.UTF-8"}, "qps"),
    ("LANGUAGE's first entry", [], {"LANGUAGE": "en:qps", "LC_ALL": "qps"}, "en"),
    ("an empty LANGUAGE is passed over", [], {"LANGUAGE": "", "LC_ALL": "qps"}, "qps"),
    ("LC_ALL over LC_MESSAGES", [], {"LC_ALL": "en_US.UTF-8", "LC_MESSAGES": "qps", "LANG": "qps"}, "en"),
    ("LC_MESSAGES over LANG", [], {"LC_MESSAGES": "qps", "LANG": "en_US.UTF-8"}, "qps"),
    ("LANG alone", [], {"LANG": "qps_XX.UTF-8"}, "qps"),
    ("C is English", [], {"LC_ALL": "C", "LANG": "qps"}, "en"),
    ("POSIX is English", [], {"LC_MESSAGES": "POSIX", "LANG": "qps"}, "en"),
    ("an unknown code from the system", [], {"LANG": "xx_YY.UTF-8"}, "en"),
    ("an unknown --language", ["--language", "xx"], {"LANG": "qps"}, "en"),
]

for name, arguments, locale, expected in cases:
    seen = language_of_version(run(arguments + ["--version"], **locale))
    check(seen == expected, f"{name} ({arguments}, {locale}): expected {expected}, spoke {seen}")

# --language without a code: refused with the usage (status 2), in the system's language. An
# option after it is no code, and no wizard starts for want of a request.
english_help = run(["--help"]).stdout
for name, arguments, locale in [("at the end", ["--version", "--language"], {}),
                                ("before another option", ["--language", "--help"], {}),
                                ("empty", ["--language=", "--version"], {})]:
    result = run(arguments, **locale)
    first = result.stderr.splitlines()[0] if result.stderr else ""
    check(result.returncode == 2 and first.endswith(": --language needs a language code, such as en or de")
          and result.stderr.endswith(english_help) and result.stdout == "",
          f"--language without a code {name} ({arguments}): status {result.returncode}, "
          f"stdout {result.stdout!r}, stderr {result.stderr[:300]!r}")

result = run(["--language"], LANGUAGE="qps")
first = result.stderr.splitlines()[0] if result.stderr else ""
check(result.returncode == 2 and is_pseudo(first)
      and english_help not in result.stderr,
      f"--language without a code, LANGUAGE=qps: the refusal is not in the pseudo-language: "
      f"status {result.returncode}, {result.stderr[:300]!r}")


# Whole updates: the lines for people in the language chosen, the JSON lines the same bytes
# whatever the language, but for times, ids and which percents were told.
def result_line(result):
    lines = [l for l in result.stdout.splitlines() if l.startswith("/proc/self/stat (serial 0001): ")]
    return lines[-1] if lines else repr(result.stdout)


english = run(["--update", "--allow-stand-in"])
check(english.returncode == 0 and UP_TO_DATE in result_line(english),
      f"the update in English: status {english.returncode}, {english.stdout!r} {english.stderr!r}")

for name, arguments, locale in [("--language qps over LANG", ["--language", "qps"], {"LANG": "en_US.UTF-8"}),
                                ("LANGUAGE=qps", [], {"LANGUAGE": "qps"})]:
    result = run(arguments + ["--update", "--allow-stand-in"], **locale)
    line = result_line(result)
    said = line.split(": ", 1)[-1]
    check(result.returncode == 0 and UP_TO_DATE not in result.stdout and said.startswith("[") and "~]" in said,
          f"the update with {name}: status {result.returncode}, its result line {line!r}")


def steady_json(result):
    objects = []
    for line in result.stdout.splitlines():
        try:
            value = json.loads(line)
        except ValueError:
            check(False, f"not a JSON line: {line!r}")
            continue
        # Which percents are told depends on the moments the loop looks: numbers, no text.
        if value.get("event") == "progress":
            continue
        for varying in ("time", "updateId", "durationMs"):
            value.pop(varying, None)
        objects.append(value)
    return objects


english_json = run(["--update", "--json", "--allow-stand-in"])
pseudo_json = run(["--update", "--json", "--allow-stand-in", "--language", "qps"])
check(english_json.returncode == 0 and pseudo_json.returncode == 0,
      f"--json: status {english_json.returncode} in English, {pseudo_json.returncode} in qps: {pseudo_json.stderr!r}")
check(steady_json(english_json) == steady_json(pseudo_json) and steady_json(english_json),
      f"--json differs between languages:\nEnglish:\n{english_json.stdout}\nqps:\n{pseudo_json.stdout}")
messages = [o.get("message") for o in steady_json(pseudo_json) if o.get("event") == "result"]
check(messages == [UP_TO_DATE], f"--json --language qps: the result's message is {messages!r}")

finish()
