#!/usr/bin/env python3
"""The real program's command line in German and in Japanese, against the virtual bootloader
preloaded in front of the system's hidapi: every outcome an update can reach from outside
(up-to-date, no bootloader, another device, no access, a failed open, another copy holding
the device, no response, interrupted, a stand-in build not allowed to write) ends with its
line in that language, its placeholders filled, and the same exit status as in English; the
phases and progress are in that language too, while the JSON lines keep their English
identifiers. German is chosen by the system's LANGUAGE, Japanese by --language.

The expected lines are made here from the language files themselves, read by this test's own
reader, so that a text missing from a file (the program then falls back to English), a
placeholder left unfilled or a text of the wrong language fails.

    command_line_language_test.py <program> <virtual hidapi library> <firmware image>
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cli_checks import check, device_report, finish, program_environment  # noqa: E402

program, virtual_hidapi, image = sys.argv[1:4]
languages_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "languages")
scratch = tempfile.mkdtemp(prefix="cli-language-")

# Generous: a silent device takes 6 s to give up; a busy machine may take several times that.
RUN_LIMIT_S = 180
PATH, SERIAL = "/proc/self/stat", "0001"


def read_texts(code):
    """identifier -> text of resources/languages/<code>.txt."""
    texts = {}
    with open(os.path.join(languages_dir, code + ".txt"), encoding="utf-8") as f:
        for line in f:
            found = re.fullmatch(r'(\w+) = "(.*)"\s*', line)
            if found:
                texts[found[1]] = re.sub(r'\\(.)', lambda e: "\n" if e[1] == "n" else e[1], found[2])
    return texts


english = read_texts("en")


def pattern(template, **values):
    """A regular expression for a text: its words as they stand, each {placeholder} the value
    given (itself a pattern) or, where none is given, any text."""
    parts = re.split(r"(\{\w+\})", template)
    return "".join(values.get(p[1:-1], ".+?") if re.fullmatch(r"\{\w+\}", p) else re.escape(p) for p in parts)


class Language:
    def __init__(self, code, chosen_by):
        self.code = code
        self.texts = read_texts(code)
        self.chosen_by = chosen_by   # "option" or "system"

    def t(self, identifier, **values):
        text = self.texts.get(identifier)
        check(text is not None, f"{self.code}: the language file has no {identifier}")
        return pattern(text if text is not None else english[identifier], **values)

    def labelled(self, identifier, **values):
        """A line about the device: its label, path and serial, then the text."""
        label = self.t("cliLabelWithSerial", label=re.escape(PATH), serial=re.escape(SERIAL))
        return self.t("cliLabelledLine", label=label, text=self.t(identifier, **values))

    def environment(self, report, **settings):
        env = program_environment(virtual_hidapi, os.path.join(scratch, self.code, "state"), image, report, **settings)
        for variable in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(variable, None)
        env["LANG"] = "C.UTF-8"
        if self.chosen_by == "system":
            env["LANGUAGE"] = self.code + ":en"
        return env

    def without_sleep_line(self, errors):
        """stderr without the line, in this language, that this machine cannot be kept awake
        (it may have no logind; command_line_keep_awake_test.py checks that line)."""
        sleep_line = self.t("cliKeepAwakeProblem", problem=self.t("keepAwakeNotHeld"))
        return "".join(l for l in errors.splitlines(True) if re.fullmatch(sleep_line, l.rstrip("\n")) is None)

    def command(self, arguments):
        return [program] + (["--language", self.code] if self.chosen_by == "option" else []) + arguments


def outcome_cases(lang):
    """case | arguments | knobs | status | its last line (a pattern, before the stand-in mark)."""
    last_answered = lang.t("cliLastAnswered", command="none", count="30")
    return [
        ("updated", ["--update"], {}, 0, lang.labelled("upToDateLine")),
        ("no bootloader", ["--update"], {"VBOOT_ABSENT": 1}, 3, lang.t("cliNoBootloader")),
        ("another device", ["--update"], {"VBOOT_IDENTITY": "0402"}, 4, lang.labelled("cliWrongDevice")),
        ("no access", ["--update"], {"VBOOT_OPEN_ERRNO": "EACCES"}, 6, lang.labelled("cliNotOpenedAccessDenied")),
        ("open failed", ["--update"], {"VBOOT_OPEN_ERRNO": "EIO"}, 6,
         lang.labelled("cliNotOpenedFailed", error=lang.t("cliOpenErrorNumber", number="5", reason="[^()]+"))),
        ("no response", ["--update"], {"VBOOT_SILENT": 1}, 7,
         lang.labelled("cliStoppedNoResponse", status=lang.t("statusNoResponse"), lastAnswered=last_answered)),
    ]


def run(lang, arguments, **settings):
    report = os.path.join(scratch, "report")
    if os.path.exists(report):
        os.remove(report)
    result = subprocess.run(lang.command(["--allow-stand-in"] + arguments), env=lang.environment(report, **settings),
                            capture_output=True, text=True, timeout=RUN_LIMIT_S)
    result.stderr = lang.without_sleep_line(result.stderr)
    return result


def fullmatch(regex, line, what):
    return check(line is not None and re.fullmatch(regex, line, re.S) is not None,
                 f"{what}: {line!r}, expected /{regex}/")


def check_outcomes(lang):
    mark = lang.t("cliStandInMark")
    for title, arguments, knobs, status, last_line in outcome_cases(lang):
        name = f"{lang.code}, {title}"
        result = run(lang, arguments, **knobs)
        check(result.returncode == status, f"{name}: status {result.returncode}, expected {status}; "
                                           f"stdout {result.stdout!r}, stderr {result.stderr!r}")
        check(result.stderr == "", f"{name}: stderr {result.stderr!r}")
        lines = result.stdout.splitlines()
        fullmatch(last_line + mark, lines[-1] if lines else None, f"{name}: the last line")
        if status == 0:
            check(device_report(os.path.join(scratch, "report")).get("flashMatchesImage") == "yes",
                  f"{name}: the flash does not match the image")
            # Every phase told in this language, the progress too, and never in English.
            for phase in ("statusDeviceConnected", "statusCheckingDevice", "statusErasing", "statusProgramming"):
                check(any(re.fullmatch(lang.labelled(phase), l) for l in lines),
                      f"{name}: no line says {lang.texts.get(phase)!r}: {lines}")
                check(english[phase] not in result.stdout, f"{name}: {english[phase]!r} in English: {lines}")
            check(any(re.fullmatch(lang.t("cliLabelledLine", label=".+", text=lang.t("cliProgramming", percent="100")), l)
                      for l in lines), f"{name}: no progress line of 100 % in this language: {lines}")


def check_json_keeps_english(lang):
    """The JSON lines are for software: results and phases by their English identifiers."""
    name = f"{lang.code}, json"
    result = run(lang, ["--update", "--json"])
    events = [json.loads(l) for l in result.stdout.splitlines()]
    phases = [e["text"] for e in events if e.get("event") == "phase"]
    results = [e.get("result") for e in events if e.get("event") == "result"]
    check(result.returncode == 0 and results == ["updated"], f"{name}: status {result.returncode}, results {results}")
    check(phases and set(phases) <= {english[p] for p in ("statusDeviceConnected", "statusCheckingDevice",
                                                          "statusErasing", "statusProgramming")},
          f"{name}: phases {phases}")


def check_claimed(lang):
    """Another copy updates the device: the second says so, status 5, and writes nothing."""
    name = f"{lang.code}, claimed"
    node = os.path.join(scratch, lang.code + "-node")
    open(node, "w").close()
    first = subprocess.Popen(lang.command(["--allow-stand-in", "--device", node]),
                             env=lang.environment(os.path.join(scratch, "first"), VBOOT_PATH=node, VBOOT_LATENCY_MS=2),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    check(first.stdout.readline() != "", f"{name}: the first copy said nothing")
    second = subprocess.run(lang.command(["--allow-stand-in", "--device", node]),
                            env=lang.environment(os.path.join(scratch, "second"), VBOOT_PATH=node),
                            capture_output=True, text=True, timeout=RUN_LIMIT_S)
    check(first.poll() is None, f"{name}: the first copy had ended before the second ran: this proves nothing")
    lines = second.stdout.splitlines()
    check(second.returncode == 5, f"{name}: status {second.returncode}: {second.stdout!r} {second.stderr!r}")
    claimed = lang.t("cliLabelledLine", label=lang.t("cliLabelWithSerial", label=re.escape(node), serial=re.escape(SERIAL)),
                     text=lang.t("cliNotOpenedClaimed"))
    fullmatch(claimed + lang.t("cliStandInMark"), lines[-1] if lines else None, f"{name}: the second copy's line")
    check(device_report(os.path.join(scratch, "second")).get("writes") == "0", f"{name}: the second copy wrote")
    first.communicate(timeout=RUN_LIMIT_S)
    check(first.returncode == 0, f"{name}: the first copy ended with {first.returncode}")


def check_interrupted(lang):
    """SIGINT while the device erases: the stop told on stderr, the end on stdout, status 8."""
    name = f"{lang.code}, interrupted"
    process = subprocess.Popen(lang.command(["--allow-stand-in", "--update"]),
                               env=lang.environment(os.path.join(scratch, "interrupted"), VBOOT_ERASE_MS=3000),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    erasing = lang.labelled("statusErasing")
    seen = []
    deadline = time.monotonic() + RUN_LIMIT_S
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        seen.append(line.rstrip("\n"))
        if re.fullmatch(erasing, seen[-1]):
            process.send_signal(signal.SIGINT)
            break
    check(bool(seen) and re.fullmatch(erasing, seen[-1]) is not None, f"{name}: never said it erases: {seen}")
    rest, errors = process.communicate(timeout=RUN_LIMIT_S)
    lines = rest.splitlines()
    check(process.returncode == 8, f"{name}: status {process.returncode}: {rest!r} {errors!r}")
    fullmatch(lang.labelled("cliInterruptedPartWritten", request=lang.t("stopRequestSigint")) + lang.t("cliStandInMark"),
              lines[-1] if lines else None, f"{name}: the last line")
    fullmatch(lang.t("cliStopping", request=lang.t("stopRequestSigint")), lang.without_sleep_line(errors).rstrip("\n"),
              f"{name}: stderr")


def check_stand_in_refused(lang):
    """A stand-in build without --allow-stand-in: status 10, the reason in this language."""
    name = f"{lang.code}, stand-in refused"
    result = subprocess.run(lang.command(["--update"]), env=lang.environment(os.path.join(scratch, "refused")),
                            capture_output=True, text=True, timeout=RUN_LIMIT_S)
    check(result.returncode == 10, f"{name}: status {result.returncode}")
    fullmatch(lang.t("cliStandInRefused"), result.stderr.rstrip("\n"), f"{name}: stderr")


for language in (Language("de", chosen_by="system"), Language("ja", chosen_by="option")):
    check_outcomes(language)
    check_json_keeps_english(language)
    check_claimed(language)
    check_interrupted(language)
    check_stand_in_refused(language)

finish()
