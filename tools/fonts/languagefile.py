"""The program's language files (resources/languages/<code>.txt), read as the program reads
them: '#' comment lines, the headers 'language:' and 'name:', and entries
identifier = "text" with the escapes \\", \\\\ and \\n."""

import re

_ENTRY = re.compile(r'^([A-Za-z0-9]+)\s*=\s*"(.*)"$')
_ESCAPES = {'"': '"', '\\': '\\', 'n': '\n'}
_PLACEHOLDER = re.compile(r'\{[^{}]*\}')


class LanguageFileError(Exception):
    pass


def _unquote(inner, where):
    text = []
    characters = iter(inner)
    for c in characters:
        if c != '\\':
            text.append(c)
            continue
        escaped = next(characters, '')
        if escaped not in _ESCAPES:
            raise LanguageFileError(f'{where}: unknown escape \\{escaped}')
        text.append(_ESCAPES[escaped])
    return ''.join(text)


def read(path):
    """The file's code, name and entries as (line, identifier, text), texts unescaped."""
    code, name, entries = None, None, []
    with open(path, encoding='utf-8') as file:
        for number, line in enumerate(file, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            if line.startswith('language:'):
                code = line.split(':', 1)[1].strip()
            elif line.startswith('name:'):
                name = line.split(':', 1)[1].strip()
            else:
                match = _ENTRY.match(line)
                if not match:
                    raise LanguageFileError(f'{path}:{number}: neither a comment, a header nor an entry')
                entries.append((number, match.group(1), _unquote(match.group(2), f'{path}:{number}')))
    if not code:
        raise LanguageFileError(f'{path}: no "language:" header')
    return code, name, entries


def shown_characters(text):
    """The characters a text puts on the screen: its placeholders are filled with values at
    run time, and a line break is no glyph."""
    return [c for c in _PLACEHOLDER.sub('', text) if c != '\n']
