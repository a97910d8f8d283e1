"""The layout file imgui.ini of the real program: damaged files that each start survives and
the first close heals, and the first-use layout of both windows: every label of the test
window drawn whole, in the largest fonts and in the built-in one; a saved layout wins."""

import os
import random
import re
import unittest

from harness import XServerTestCase, PROBE, TEST_WINDOW, TempDir, atlas_fonts, settled_rectangle

DEMO_WINDOW = "Dear ImGui Demo"
CHECK_BOX_LABEL = "デモ・ウインドウ表示"
CONTENT_AREA = (0, 0, 1080, 800)
CLIP_INSET = 4  # the library clips a window's items half its padding inside its edges
IPAEX_GOTHIC_DIRECTORY = "/usr/share/fonts/opentype/ipaexfont-gothic"
INTACT_TABLE = "[Table][0x7D8D1E6A,3]"  # a table of the demo window, its settings as saved
INTACT = (f"[Window][{TEST_WINDOW}]\nPos=40,60\nSize=560,360\nCollapsed=0\n\n{INTACT_TABLE}\nRefScale=13\n"
          "Column 0  Width=100 Visible=1 Order=1\nColumn 1  Weight=1.0000 Visible=1 Order=0\n"
          "Column 2  Weight=1.0000 Visible=0 Order=2\n\n")


def window_entry(name, x, y, width, height):
    return f"[Window][{name}]\nPos={x},{y}\nSize={width},{height}\nCollapsed=0\n\n"


def damaged_files():
    noise = random.Random(12)
    return [
        ("table with a huge column count", INTACT + "[Table][0x00000001,1000000000]\nColumn 0 Width=10\n"),
        ("table with a negative column count", INTACT + "[Table][0x00000001,-5]\n"),
        ("random bytes", bytes(noise.randrange(256) for _ in range(65536))),
        ("a very long line", INTACT + "[Table][0x00000003,3]\nColumn 0 Width=" + "9" * (10 << 20) + "\n"),
        ("absurd values", "[Window][Dear ImGui Demo]\nPos=-2147483648,99999999\nSize=70000,-70000\n"
                          "Collapsed=-1\n[Table][0x00000002,3]\nRefScale=-1e39\nColumn 1 Width=-2000000000 "
                          "Weight=1e38 Visible=300 Order=-129 Sort=300^\n" + INTACT),
    ]


def rectangles(report, kind):
    """{text: (x, y, width, height)} of every key of a kind in the report."""
    found = {}
    for key, value in report.items():
        prefix, _, hexed = key.partition(".")
        if prefix == kind:
            found[bytes.fromhex(hexed).decode()] = tuple(int(number) for number in value.split(","))
    return found


def window_rectangle(report, name):
    value = report.get("window." + name.encode().hex())
    return tuple(int(number) for number in value.split(",")[:4]) if value else None


def saved_windows(text):
    """{name: (x, y)} of the window entries of a layout text as the library writes it."""
    return {name: (int(x), int(y)) for name, x, y in
            re.findall(r"^\[Window\]\[(.*)\]\nPos=(-?\d+),(-?\d+)$", text, re.MULTILINE)}


def inside(inner, outer, inset=0):
    x, y, width, height = inner
    left, top, outer_width, outer_height = outer
    return (x >= left + inset and y >= top + inset and x + width <= left + outer_width - inset
            and y + height <= top + outer_height - inset)


class LayoutFileTest(XServerTestCase):
    def start(self, cwd, extra_env=None):
        """Starts the test build in cwd and waits until the test window has settled: its report.
        Its output and report go to a directory of their own, kept until the test ends."""
        app = self.x.start(PROBE, cwd, extra_env, logs=self.enterContext(TempDir()))
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        settled_rectangle(app, "item", CHECK_BOX_LABEL)
        return app, app.report()

    def test_damaged_file_is_survived_and_healed_by_the_first_close(self):
        for name, content in damaged_files():
            with self.subTest(file=name), TempDir() as cwd:
                path = os.path.join(cwd, "imgui.ini")
                with open(path, "wb") as layout:
                    layout.write(content if isinstance(content, bytes) else content.encode())

                # First start: it runs; its close writes the library's layout
                app, _ = self.start(cwd)
                first = app.close()
                self.assertEqual((first.status, first.stderr), (0, b""))
                with open(path, "rb") as layout:
                    healed = layout.read().decode("utf-8", "replace")
                self.assertNotIn("1000000000]", healed)
                self.assertNotIn(",-5]", healed)
                if isinstance(content, str):
                    self.assertIn(INTACT_TABLE + "\nRefScale=13\nColumn 0  Width=100 Visible=1 Order=1\n", healed)
                windows = saved_windows(healed)
                self.assertIn(TEST_WINDOW, windows)
                self.assertIn(DEMO_WINDOW, windows)

                # Second start: the healed file is read back, the windows where it put them
                app, report = self.start(cwd)
                for window in (TEST_WINDOW, DEMO_WINDOW):
                    self.assertEqual(window_rectangle(report, window)[:2], windows[window], window)
                second = app.close()
                self.assertEqual((second.status, second.stderr), (0, b""))

    def test_first_use_shows_every_label_whole_inside_the_program_window(self):
        fonts = [("machine fonts", None, "NotoSansCJK-Bold.ttc, 19px"),
                 ("widest Japanese font", [IPAEX_GOTHIC_DIRECTORY], "ipaexg.ttf, 15px"),
                 ("no Japanese font", [], "ProggyClean.ttf, 13px")]
        for name, directories, first_font in fonts:
            with self.subTest(fonts=name), TempDir() as cwd:
                env = None
                if directories is not None:
                    config = os.path.join(cwd, "fonts.conf")
                    dirs = "".join(f"<dir>{directory}</dir>" for directory in directories)
                    with open(config, "w", encoding="utf-8") as file:
                        file.write(f"<?xml version=\"1.0\"?><fontconfig>{dirs}"
                                   f"<cachedir>{cwd}/cache</cachedir></fontconfig>\n")
                    env = {"FONTCONFIG_FILE": config}
                app, report = self.start(cwd, env)
                self.assertEqual(atlas_fonts(report)[0][0], first_font)

                test_window = window_rectangle(report, TEST_WINDOW)
                demo_window = window_rectangle(report, DEMO_WINDOW)
                self.assertTrue(inside(test_window, CONTENT_AREA), test_window)
                self.assertTrue(inside(demo_window, CONTENT_AREA), demo_window)
                items, texts = rectangles(report, "item"), rectangles(report, "text")
                self.assertEqual(len(items), 6)
                self.assertGreaterEqual(len(texts), 15)
                for label, rect in {**items, **texts}.items():
                    self.assertTrue(inside(rect, test_window, CLIP_INSET), f"{label!r} {rect} in {test_window}")
                self.assertEqual(rectangles(report, "clippedText"), {})
                self.assertEqual(app.close().status, 0)

    def test_saved_layout_wins_over_the_first_use_layout(self):
        # The test window alone in the file: it opens there, the demo window at its first use
        with TempDir() as cwd:
            with open(os.path.join(cwd, "imgui.ini"), "w", encoding="utf-8") as layout:
                layout.write(window_entry(TEST_WINDOW, 300, 410, 600, 380))
            app, report = self.start(cwd)
            self.assertEqual(window_rectangle(report, TEST_WINDOW), (300, 410, 600, 380))
            self.assertEqual(window_rectangle(report, DEMO_WINDOW), (560, 20, 500, 620))
            self.assertEqual(app.close().status, 0)

        # Both in the file, somewhere else
        with TempDir() as cwd:
            with open(os.path.join(cwd, "imgui.ini"), "w", encoding="utf-8") as layout:
                layout.write(window_entry(DEMO_WINDOW, 10, 300, 450, 480) +
                             window_entry(TEST_WINDOW, 500, 30, 540, 330))
            app, report = self.start(cwd)
            self.assertEqual(window_rectangle(report, DEMO_WINDOW), (10, 300, 450, 480))
            self.assertEqual(window_rectangle(report, TEST_WINDOW), (500, 30, 540, 330))
            self.assertEqual(app.close().status, 0)


if __name__ == "__main__":
    unittest.main()
