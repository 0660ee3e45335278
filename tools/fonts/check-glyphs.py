#!/usr/bin/env python3
"""Checks that the face that draws a language has a glyph for every character of its texts,
by the face's character map. Each problem is one line naming the character, the language and
the text's identifier; the status is 1 if there is any.

    check-glyphs.py [--stamp FILE] FACE=LANGUAGE_FILE[,LANGUAGE_FILE...] ...

With --stamp, FILE is written once every file has passed (for the build to depend on).
"""

import sys

from fontTools import ttLib

import languagefile


def missing_glyphs(face_path, language_path):
    cmap = ttLib.TTFont(face_path, lazy=True).getBestCmap()
    code, _, entries = languagefile.read(language_path)
    problems = []
    for line, identifier, text in entries:
        for character in dict.fromkeys(languagefile.shown_characters(text)):
            if ord(character) not in cmap:
                problems.append(f'{language_path}:{line}: the character U+{ord(character):04X} "{character}" '
                                f'of {identifier} (language {code}) has no glyph in {face_path}')
    return problems


def main(arguments):
    stamp = None
    if arguments[:1] == ['--stamp']:
        stamp, arguments = arguments[1], arguments[2:]
    if any('=' not in argument for argument in arguments):
        raise SystemExit(__doc__.strip())

    problems = []
    for argument in arguments:
        face, files = argument.split('=', 1)
        for path in files.split(','):
            try:
                problems += missing_glyphs(face, path)
            except languagefile.LanguageFileError as error:
                problems.append(str(error))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    if stamp:
        with open(stamp, 'w', encoding='utf-8') as file:
            file.write('every character has a glyph\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
