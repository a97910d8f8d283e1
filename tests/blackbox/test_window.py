"""The test window of the real program: Japanese glyphs, typing, the theme and font selectors,
the demo window's check box and close button, and the frame counter's overflow."""

import os
import unittest

from harness import (XServerTestCase, PROBE, TempDir, bind_keys, centre, read_report, rectangle,
                     settled_rectangle, text_of)

DEMO_TITLE = "Dear ImGui Demo"
JAPANESE_LABEL = "これは日本語テキスト"  # ten different characters
BUTTON_LABEL = "ファイルを開く"
CHECK_BOX_LABEL = "デモ・ウインドウ表示"
CLEAR_COLOUR = (115, 140, 153)
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]
# The demo window fully inside the 1080-pixel-wide window, so that its close button is there.
LAYOUT = "[Window][Dear ImGui Demo]\nPos=420,20\nSize=550,680\nCollapsed=0\n\n"
NO_FONTS_CONFIG = '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig></fontconfig>\n'


def glyph_shapes(image):
    """The ink shapes of one line of text, left to right, each one a run of ink columns set
    apart by blank columns. A font without the line's characters draws one fallback shape
    for all of them."""
    pixels = [image.pixel(x, y) for y in range(image.height) for x in range(image.width)]
    background = max(set(pixels), key=pixels.count)

    def ink(x, y):
        return sum(abs(a - b) for a, b in zip(pixels[y * image.width + x], background)) > 150

    columns = [tuple(ink(x, y) for y in range(image.height)) for x in range(image.width)]
    shapes, run = [], []
    for column in columns + [()]:
        if any(column):
            run.append(column)
        elif run:
            shapes.append(tuple(run))
            run = []
    return shapes


def drawn_in_japanese(shot, area, rect):
    """Whether a text of distinct Japanese characters shows distinct glyphs, not fallbacks."""
    x, y, width, height = rect
    shapes = glyph_shapes(shot.crop(area[0] + x, area[1] + y, width, height))
    return len(shapes) >= 6 and len(set(shapes)) >= 6


class TestWindowTest(XServerTestCase):
    """Each test runs its own program in one shared X server."""

    def start(self, extra_env=None, layout=None):
        cwd = self.enterContext(TempDir())
        if layout:
            with open(os.path.join(cwd, "imgui.ini"), "w", encoding="utf-8") as file:
                file.write(layout)
        app = self.x.start(PROBE, cwd, extra_env)
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        # The test window in place, its last item and its Japanese text drawn.
        settled_rectangle(app, "item", CHECK_BOX_LABEL)
        return app, app.wait_report(lambda r: rectangle(r, "text", JAPANESE_LABEL), what="the test window")

    def wait_for(self, app, predicate, what):
        return app.wait_report(predicate, what=what)

    def click_item(self, app, kind, text, report=None):
        report = report or app.report()
        rect = rectangle(report, kind, text)
        self.assertIsNotNone(rect, f"{kind} {text!r} not drawn")
        app.click(*centre(rect))

    def click_entry(self, app, text):
        app.click(*centre(settled_rectangle(app, "popupText", text)))

    def test_labels_draw_in_japanese_glyphs_and_close_cleanly(self):
        app, report = self.start()
        shot, area = self.x.screenshot(), app.client_area()
        for label in (JAPANESE_LABEL, BUTTON_LABEL):
            with self.subTest(label=label):
                self.assertTrue(drawn_in_japanese(shot, area, rectangle(report, "text", label)))
        title = text_of(report, "fontDefault") or bytes.fromhex(report["font.0"].split(",")[0]).decode()
        self.assertNotIn("ProggyClean", title)
        result = app.close()
        self.assertEqual((result.status, result.stderr, result.stdout), (0, b"", b""))

    def test_glyph_check_fails_with_no_japanese_font(self):
        # The check above, on a program that sees no font at all: it draws the built-in font's
        # fallback glyph for every Japanese character, and the check must say so.
        with TempDir() as folder:
            config = os.path.join(folder, "fonts.conf")
            with open(config, "w", encoding="utf-8") as file:
                file.write(NO_FONTS_CONFIG)
            app, report = self.start({"FONTCONFIG_FILE": config})
            shot, area = self.x.screenshot(), app.client_area()
        self.assertEqual(report["fonts"], "1")
        self.assertEqual(bytes.fromhex(report["font.0"].split(",")[0]).decode(), "ProggyClean.ttf, 13px")
        rect = rectangle(report, "text", JAPANESE_LABEL)
        x, y, width, height = rect
        shapes = glyph_shapes(shot.crop(area[0] + x, area[1] + y, width, height))
        self.assertEqual(len(set(shapes)), 1, "one fallback shape for all ten characters")
        self.assertFalse(drawn_in_japanese(shot, area, rect))

    def test_typed_japanese_and_percent_signs_show_as_typed(self):
        app, report = self.start()
        self.click_item(app, "item", "ここに日本語入力", report)
        self.x.activate(app.window)
        bind_keys(self.x, "日本語テスト%s%d")
        typed = ""
        for text in ("日本語テスト", "%s%d"):
            self.x.xdotool("type", "--delay", "30", text)
            typed += text
            report = self.wait_for(app, lambda r: text_of(r, "textBuffer") == typed, f"{typed!r} typed")
        # The echo line: the typed bytes drawn as they are, right of "出力: " on its row.
        prompt = rectangle(report, "text", "出力: ")
        echo = rectangle(report, "text", typed)
        self.assertIsNotNone(echo, "the echo line shows the typed text unchanged")
        self.assertEqual(echo[1], prompt[1])
        self.assertGreater(echo[0], prompt[0] + prompt[2] - 1)

    def test_theme_selector_recolours_the_windows(self):
        app, report = self.start()
        x, y, width, height = map(int, report["window." + self.window_key(report)].split(",")[:4])

        def window_brightness():
            # A piece of the window's background, right of the check box's label.
            area = app.client_area()
            body = self.x.screenshot().crop(area[0] + x + width - 70, area[1] + y + height - 28, 40, 10)
            return sum(sum(body.pixel(i, j)) for i in range(body.width) for j in range(body.height)) \
                / (3 * body.width * body.height)

        self.assertLess(window_brightness(), 60, "dark at start")
        for entry, index, dark in (("Light", "1", False), ("Classic", "2", True), ("Dark", "0", True),
                                   ("Light", "1", False)):
            with self.subTest(entry=entry):
                self.click_item(app, "item", "テーマ色の選択")
                self.click_entry(app, entry)
                self.wait_for(app, lambda r: r["themeIndex"] == index and not rectangle(r, "popupText", entry),
                              f"theme {entry}")
                brightness = window_brightness()
                self.assertEqual(brightness < 100, dark, f"brightness {brightness}")

    def test_font_selector_changes_the_font_of_every_window(self):
        app, report = self.start()
        fonts = [bytes.fromhex(report[f"font.{i}"].split(",")[0]).decode() for i in range(int(report["fonts"]))]
        self.assertGreaterEqual(len(fonts), 3, fonts)
        before = rectangle(report, "text", JAPANESE_LABEL)
        area = app.client_area()
        shot = self.x.screenshot()
        demo = tuple(map(int, report["window." + DEMO_TITLE.encode().hex()].split(",")))
        crop = (area[0] + demo[0], area[1] + demo[1], min(demo[2], area[2] - demo[0]), demo[3])
        demo_before = shot.crop(*crop)

        # The last font (a 15-pixel gothic face): the list, its entry, then the next frames.
        self.click_item(app, "item", "フォント選択")
        self.click_entry(app, fonts[-1])
        report = self.wait_for(app, lambda r: text_of(r, "fontDefault") == fonts[-1]
                               and rectangle(r, "text", fonts[-1]), "the new default font")
        after = rectangle(report, "text", JAPANESE_LABEL)
        self.assertLess(after[3], before[3], "a smaller font draws a shorter line")
        self.assertTrue(drawn_in_japanese(self.x.screenshot(), area, after))
        self.assertGreater(self.x.screenshot().crop(*crop).differs(demo_before), 1000,
                           "the demo window is drawn in the new font too")

    def test_check_box_hides_and_shows_the_demo_window(self):
        app, report = self.start(layout=LAYOUT)
        demo_key = "window." + DEMO_TITLE.encode().hex()
        for shown in ("0", "1"):
            with self.subTest(showDemoWindow=shown):
                self.click_item(app, "item", CHECK_BOX_LABEL)
                report = self.wait_for(app, lambda r: r["showDemoWindow"] == shown
                                       and (demo_key in r) == (shown == "1"), "the demo window's state")
                area = app.client_area()
                pixel = self.x.screenshot().pixel(area[0] + 700, area[1] + 400)  # inside the demo window
                cleared = max(abs(a - b) for a, b in zip(pixel, CLEAR_COLOUR)) <= 1
                self.assertEqual(cleared, shown == "0", pixel)

    def test_demo_close_button_unticks_the_check_box(self):
        app, report = self.start(layout=LAYOUT)
        area = app.client_area()
        box = rectangle(report, "item", CHECK_BOX_LABEL)
        ticked = self.x.screenshot().crop(area[0] + box[0], area[1] + box[1], box[3], box[3])
        self.click_item(app, "closeButton", DEMO_TITLE, report)
        report = self.wait_for(app, lambda r: r["showDemoWindow"] == "0"
                               and "window." + DEMO_TITLE.encode().hex() not in r, "the demo window closed")
        unticked = self.x.screenshot().crop(area[0] + box[0], area[1] + box[1], box[3], box[3])
        self.assertGreater(unticked.differs(ticked), 20, "the check mark is gone")

    def test_counter_overflow_ends_with_the_report_after_all_releases(self):
        with TempDir() as cwd:
            app = self.x.start(PROBE, cwd, {"CORVEL_FRAME_COUNTER": "max"}, wait_for_window=False)
            result = app.wait()
            report = read_report(app.report_path)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stderr, b"fatal(54)                sysFatal\n"
                                        b"Error: unhandled exception: over- or underflow [OverflowDefect]\n")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(report["releases"], ALL_RELEASES)
        self.assertEqual(report["frames"], str(2 ** 63 - 1), "the counter keeps its value")
        self.assertEqual(report["swaps"], "0", "the failing frame is never presented")

    @staticmethod
    def window_key(report):
        return next(key[len("window."):] for key in report
                    if key.startswith("window.") and "テスト by Zarvo" in bytes.fromhex(key[7:]).decode())


if __name__ == "__main__":
    unittest.main()
