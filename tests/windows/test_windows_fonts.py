"""The Japanese fonts of the Windows build under Wine: what C:\\WINDOWS\\fonts holds decides what
enters the font atlas, in table order, and the interface's labels are drawn in those fonts;
a damaged whole font (tests/damaged_fonts.py) in a row of either size never ends the program."""

import os
import sys
import unittest

from wine import WINDOWS_PROBE, TempDir, WineSession, atlas_fonts, read_report, text_of

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import damaged_fonts  # noqa: E402

# Debian's Japanese fonts stand in for the four Windows ones (two collections, two single fonts).
NOTO_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
NOTO_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
IPAEX_GOTHIC = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
ALL_FOUR = {"meiryob.ttc": NOTO_BOLD, "meiryo.ttc": NOTO_REGULAR, "YuGothM.ttc": IPAEX_GOTHIC,
            "msgothic.ttc": IPA_GOTHIC}

BOLD = ("meiryob.ttc, 19px", "18.666666")
REGULAR = ("meiryo.ttc, 19px", "18.666666")
YU_GOTHIC = ("YuGothM.ttc, 15px", "14.666667")
MS_GOTHIC = ("msgothic.ttc, 15px", "14.666667")
BUILT_IN = ("ProggyClean.ttf, 13px", "13")

# Fonts directory contents (None: a directory of that name) -> atlas fonts, in order.
CASES = [
    ("all four", ALL_FOUR, [BOLD, REGULAR, YU_GOTHIC, MS_GOTHIC]),
    ("meiryo.ttc and msgothic.ttc only", {"meiryo.ttc": NOTO_REGULAR, "msgothic.ttc": IPA_GOTHIC},
     [REGULAR, MS_GOTHIC]),
    ("msgothic.ttc only", {"msgothic.ttc": IPA_GOTHIC}, [MS_GOTHIC]),
    ("none", {}, [BUILT_IN]),
    ("a directory named meiryob.ttc", {**ALL_FOUR, "meiryob.ttc": None}, [REGULAR, YU_GOTHIC, MS_GOTHIC]),
    # Windows file names ignore case: the table's names find files spelt otherwise.
    ("names in other case", {"MEIRYOB.TTC": NOTO_BOLD, "msGothic.TTC": IPA_GOTHIC}, [BOLD, MS_GOTHIC]),
]

LABEL = "これは日本語テキスト"  # ten full-width characters


class WindowsFontsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)

    def run_once(self, fonts, cwd):
        """Starts the test build over these fonts, lets it present frames, closes it."""
        self.wine.place_fonts(fonts)
        app = self.wine.start(WINDOWS_PROBE, cwd)
        report = app.wait_frames(3, timeout=60)
        return app, report

    def test_fonts_directory_contents_decide_the_atlas(self):
        for name, fonts, expected in CASES:
            with self.subTest(name), TempDir() as cwd:
                app, report = self.run_once(fonts, cwd)
                result = app.close()
                self.assertEqual(atlas_fonts(report), expected)
                self.assertEqual(text_of(report, "fontDefault"), "")
                self.assertEqual((result.status, result.stderr), (0, b""), read_report(app.report_path))

    def test_file_that_is_no_font_is_skipped_with_one_line(self):
        with TempDir() as cwd:
            broken = os.path.join(cwd, "broken.ttc")
            with open(broken, "wb") as file:
                file.write(b"this is not a font\n" * 200)
            app, report = self.run_once({"meiryob.ttc": broken, "msgothic.ttc": IPA_GOTHIC}, cwd)
            result = app.close()
        self.assertEqual(atlas_fonts(report), [MS_GOTHIC])
        self.assertEqual(result.status, 0)
        # Written through the C runtime's stream: binary mode keeps the line feed bare.
        self.assertEqual(result.stderr, b"font file skipped: C:\\WINDOWS\\fonts\\meiryob.ttc (not a font)\n")

    def test_japanese_labels_are_drawn_in_japanese_glyphs(self):
        shots = {}
        for name, fonts in [("japanese", {"msgothic.ttc": IPA_GOTHIC}), ("built-in", {})]:
            with TempDir() as cwd:
                app, report = self.run_once(fonts, cwd)
                report = app.wait_frames(int(report["swaps"]) + 3, timeout=60)
                shots[name] = (app.x.screenshot(), app.client_area(), report)
                app.close()
        for name, (shot, (left, top, _, _), report) in shots.items():
            x, y, width, height = map(int, report["text." + LABEL.encode().hex()].split(","))
            cells = [shot.crop(left + x + width * i // 10, top + y, width // 10, height) for i in range(10)]
            inked = [cell.count(lambda colour: min(colour) > 150) for cell in cells]
            shots[name] = (width, height, inked)

        width, height, inked = shots["japanese"]
        # Full-width glyphs of the 15 px font: ten advances of about 15 px, each cell inked.
        self.assertGreaterEqual(width, 10 * 14, shots)
        self.assertTrue(all(count >= 10 for count in inked), shots)
        # The built-in font has no kana or kanji: ten narrow fallback marks instead.
        self.assertLess(shots["built-in"][0], 10 * 8, shots)

    def test_damaged_fonts_are_skipped_whole_or_kept_and_the_others_stay(self):
        # Each damaged font as msgothic.ttc (11 points) and as meiryob.ttc (14 points).
        rows = {damaged_fonts.SMALL: ("msgothic.ttc", ALL_FOUR),
                damaged_fonts.LARGE: ("meiryob.ttc", {"YuGothM.ttc": IPAEX_GOTHIC, "msgothic.ttc": IPA_GOTHIC})}
        with TempDir() as made:
            for case in damaged_fonts.CASES:
                path = damaged_fonts.write(case, os.path.join(made, case.name + damaged_fonts.extension(case)))
                for size, why in case.skipped.items():
                    name, others = rows[size]
                    fonts = {**others, name: path}
                    kept = [] if why else [(f"{name}, {'15' if size == damaged_fonts.SMALL else '19'}px", size)]
                    expected = [BOLD, REGULAR, YU_GOTHIC] + kept if size == damaged_fonts.SMALL else kept + [YU_GOTHIC, MS_GOTHIC]
                    with self.subTest(case.name, size=size), TempDir() as cwd:
                        app, report = self.run_once(fonts, cwd)
                        result = app.close()
                        self.assertEqual(atlas_fonts(report), expected)
                        self.assertEqual(result.status, 0)
                        warning = f"font file skipped: C:\\WINDOWS\\fonts\\{name} ({why})\n".encode() if why else b""
                        self.assertEqual(result.stderr, warning)


if __name__ == "__main__":
    unittest.main()
