"""The layout file imgui.ini of the Windows build under Wine: the two table entries that crashed
it, each followed by two starts, and the first-use layout with the largest font of the Windows
table, here IPAex Gothic as meiryob.ttc at 19 px: full-width ideographs, wider than Meiryo's."""

import os
import unittest

from wine import WINDOWS_PROBE, TempDir, WineSession, atlas_fonts
from test_layout_file import (CONTENT_AREA, CLIP_INSET, DEMO_WINDOW, INTACT, TEST_WINDOW, inside, rectangles,
                              saved_windows, window_rectangle)

IPAEX_GOTHIC = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
DAMAGED = [INTACT + "[Table][0x00000001,1000000000]\n", INTACT + "[Table][0x00000001,-5]\n"]


class WindowsLayoutFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession().__enter__()
        cls.wine.place_fonts({"meiryob.ttc": IPAEX_GOTHIC})

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)

    def run_once(self, cwd):
        """A start of the test build that presents frames and is closed: (report, result)."""
        with TempDir() as logs:
            app = self.wine.start(WINDOWS_PROBE, cwd, logs=logs)
            report = app.wait_report(lambda r: window_rectangle(r, TEST_WINDOW) and int(r["swaps"]) >= 10,
                                     timeout=60, what="the test window")
            return report, app.close()

    def test_damaged_table_entry_is_survived_and_healed_by_the_first_close(self):
        for content in DAMAGED:
            with self.subTest(entry=content.splitlines()[-1]), TempDir() as cwd:
                path = os.path.join(cwd, "imgui.ini")
                with open(path, "w", encoding="utf-8", newline="") as layout:
                    layout.write(content)
                _, first = self.run_once(cwd)
                self.assertEqual((first.status, first.stderr), (0, b""))
                with open(path, encoding="utf-8") as layout:
                    healed = layout.read()
                self.assertNotIn("[Table][0x00000001,", healed)
                windows = saved_windows(healed)
                self.assertEqual(windows[TEST_WINDOW], (40, 60))

                report, second = self.run_once(cwd)
                self.assertEqual(window_rectangle(report, TEST_WINDOW)[:2], (40, 60))
                self.assertEqual((second.status, second.stderr), (0, b""))

    def test_first_use_shows_every_label_whole_in_the_largest_font(self):
        with TempDir() as cwd:
            report, result = self.run_once(cwd)
        self.assertEqual(atlas_fonts(report)[0][0], "meiryob.ttc, 19px")
        test_window = window_rectangle(report, TEST_WINDOW)
        self.assertTrue(inside(test_window, CONTENT_AREA), test_window)
        self.assertTrue(inside(window_rectangle(report, DEMO_WINDOW), CONTENT_AREA))
        for label, rect in {**rectangles(report, "item"), **rectangles(report, "text")}.items():
            self.assertTrue(inside(rect, test_window, CLIP_INSET), f"{label!r} {rect} in {test_window}")
        self.assertEqual(rectangles(report, "clippedText"), {})
        self.assertEqual(result.status, 0)


if __name__ == "__main__":
    unittest.main()
