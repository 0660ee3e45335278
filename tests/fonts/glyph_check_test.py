"""The build's glyph check (tools/fonts/check-glyphs.py) and the Japanese face it checks
against (tools/fonts/make-japanese-face.py), run as the build runs them.

    glyph_check_test.py TOOLS_DIR LATO CJK_COLLECTION
"""

import os
import subprocess
import sys
import tempfile
import unittest

from fontTools import ttLib

TOOLS, LATO, COLLECTION = sys.argv[1:4]


def language_file(directory, code, entries):
    path = os.path.join(directory, f'{code}.txt')
    with open(path, 'w', encoding='utf-8') as file:
        file.write(f'# a test\nlanguage: {code}\nname: Test\n\n')
        for identifier, quoted in entries:
            file.write(f'{identifier} = "{quoted}"\n')
    return path


def run_tool(name, *arguments):
    return subprocess.run([sys.executable, os.path.join(TOOLS, name), *arguments],
                          capture_output=True, text=True, encoding='utf-8')


class GlyphCheck(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.stamp = os.path.join(self.directory, 'checked')

    def check(self, *pairs):
        return run_tool('check-glyphs.py', '--stamp', self.stamp, *pairs)

    def test_texts_lato_can_draw_pass_and_leave_the_stamp(self):
        # Accents, the quote and backslash escapes, a line break and a placeholder whose
        # name is no concern of the face.
        path = language_file(self.directory, 'fr', [
            ('startButton', 'DÉMARRER'),
            ('welcomeGreeting', 'Bienvenue ! Suivez « ces » étapes :\\n\\"OK\\" \\\\ ça'),
            ('unfinishedMore', 'et {count} autres'),
        ])
        result = self.check(f'{LATO}={path}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.stamp), 'a passing check wrote no stamp')

    def test_a_character_the_face_lacks_fails_naming_it_the_language_and_the_text(self):
        cases = [
            # (what, code, entries, the character that must be named, the identifier)
            ('a kanji in a Latin language', 'de', [('startButton', 'START'), ('closeButton', 'SCHLIESSEN 開')],
             'U+958B "開"', 'closeButton'),
            ('a snowman after an escape', 'it', [('welcomeSteps', 'Passo 1\\n\\"☃\\"')],
             'U+2603 "☃"', 'welcomeSteps'),
            ('a character beside a placeholder', 'es', [('unfinishedMore', 'y {count}\u2061 más')],
             'U+2061', 'unfinishedMore'),
        ]
        for what, code, entries, character, identifier in cases:
            with self.subTest(what):
                if os.path.exists(self.stamp):
                    os.remove(self.stamp)
                path = language_file(self.directory, code, entries)
                result = self.check(f'{LATO}={path}')
                self.assertEqual(result.returncode, 1, f'status {result.returncode}, stderr: {result.stderr!r}')
                problems = result.stderr.strip().splitlines()
                self.assertEqual(len(problems), 1, f'one problem expected, got: {problems}')
                for part in (character, f'of {identifier} ', f'(language {code})', LATO):
                    self.assertIn(part, problems[0])
                self.assertFalse(os.path.exists(self.stamp), 'a failing check wrote its stamp')

    def test_every_pair_is_checked_and_every_problem_is_told(self):
        good = language_file(self.directory, 'en', [('startButton', 'START')])
        bad = language_file(self.directory, 'ja', [('startButton', '開始'), ('nextButton', '次へ')])
        result = self.check(f'{LATO}={good},{bad}')
        self.assertEqual(result.returncode, 1, result.stderr)
        told = result.stderr
        for character in ('開', '始', '次', 'へ'):
            self.assertIn(f'"{character}"', told)
        self.assertNotIn('en.txt', told)

    def test_a_file_it_cannot_read_fails(self):
        path = os.path.join(self.directory, 'de.txt')
        for what, content in [('no language header', 'startButton = "START"\n'),
                              ('an unknown escape', 'language: de\nstartButton = "ST\\tART"\n'),
                              ('an unquoted text', 'language: de\nstartButton = START\n')]:
            with self.subTest(what):
                with open(path, 'w', encoding='utf-8') as file:
                    file.write(content)
                result = self.check(f'{LATO}={path}')
                self.assertEqual(result.returncode, 1, f'status {result.returncode}, stderr: {result.stderr!r}')
                self.assertIn(path, result.stderr)


class JapaneseFace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        cls.texts = language_file(cls.directory, 'ja', [
            ('startButton', '開始'),
            ('unfinishedMore', 'ほか {count} 台のコンプレッサー'),
        ])
        cls.face = os.path.join(cls.directory, 'face.otf')
        result = run_tool('make-japanese-face.py', COLLECTION, cls.face, cls.texts)
        if result.returncode != 0:
            raise AssertionError(f'make-japanese-face.py failed: {result.stderr}')
        cls.cmap = ttLib.TTFont(cls.face).getBestCmap()

    def test_it_has_the_texts_characters_and_ascii_for_the_values(self):
        for character in '開始ほか台のコンプレッサー' + '0123456789 /-_.%:AZaz':
            with self.subTest(character=character):
                self.assertIn(ord(character), self.cmap)

    def test_it_is_cut_down_to_them(self):
        for character in '次へ終了':
            with self.subTest(character=character):
                self.assertNotIn(ord(character), self.cmap)
        self.assertLess(os.path.getsize(self.face), 200_000)

    def test_the_glyph_check_passes_its_own_texts_and_fails_others(self):
        stamp = os.path.join(self.directory, 'checked')
        self.assertEqual(run_tool('check-glyphs.py', '--stamp', stamp, f'{self.face}={self.texts}').returncode, 0)
        other = language_file(tempfile.mkdtemp(), 'ja', [('nextButton', '次へ')])
        result = run_tool('check-glyphs.py', f'{self.face}={other}')
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn('U+6B21 "次" of nextButton (language ja)', result.stderr)

    def test_it_is_the_japanese_face_of_the_collection(self):
        self.assertEqual(ttLib.TTFont(self.face)['name'].getDebugName(1), 'Noto Sans CJK JP')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
