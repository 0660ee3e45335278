#!/usr/bin/env python3
"""Makes the program's Japanese face: the Japanese face of a CJK collection (.ttc), cut down to
the characters the given language files use and printable ASCII (the values that fill the
placeholders: numbers, paths, serial numbers), so that the program carries a few hundred
glyphs instead of tens of thousands.

    make-japanese-face.py COLLECTION OUTPUT [LANGUAGE_FILE...]
"""

import sys

from fontTools import subset, ttLib

import languagefile

JAPANESE_FAMILY = 'Noto Sans CJK JP'


def japanese_font_number(collection_path):
    collection = ttLib.TTCollection(collection_path, lazy=True)
    for number, font in enumerate(collection.fonts):
        if font['name'].getDebugName(1) == JAPANESE_FAMILY:
            return number
    raise SystemExit(f'{collection_path} holds no face of the family "{JAPANESE_FAMILY}"')


def main(arguments):
    if len(arguments) < 2:
        raise SystemExit(__doc__.strip())
    collection_path, output_path, language_files = arguments[0], arguments[1], arguments[2:]

    characters = {chr(c) for c in range(0x20, 0x7f)}
    for path in language_files:
        try:
            _, _, entries = languagefile.read(path)
        except languagefile.LanguageFileError as error:
            raise SystemExit(str(error))
        for _, _, text in entries:
            characters.update(languagefile.shown_characters(text))

    options = subset.Options()
    options.font_number = japanese_font_number(collection_path)
    options.name_IDs = ['*']          # the family name is how the program's typeface is known
    options.name_languages = ['*']
    options.layout_features = ['*']   # vertical forms and proportional kana stay as designed
    options.notdef_outline = True
    font = subset.load_font(collection_path, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in characters])
    subsetter.subset(font)
    subset.save_font(font, output_path, options)


if __name__ == '__main__':
    main(sys.argv[1:])
