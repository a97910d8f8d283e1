"""The composition drawn in the text field, through real X input methods: uim (Anthy) and ibus
(Anthy, through ibus-daemon's XIM front end), which offer the on-the-spot style, and fcitx5
(Anthy) in its default configuration, which does not: there the input method draws the
composition in its own window below the caret, as before.

What a user sees is read from the screen inside the field's own rectangle (the text colour of
the reading, the selection colour of the clause being converted), and what the program holds
from the state report (the composition, its marks and caret; the field's text)."""

import unittest

from harness import PROBE, TempDir, XServer, centre, rectangle, text_of
from input_methods import (FCITX5, FIELD_LABEL, IBUS, UIM, InputMethodServer, Typing, click_into_field, japanese_locale,
                           viewable_windows)

SLIDER_LABEL = "浮動小数"
THEME_LABEL = "テーマ色の選択"
DEMO_TITLE = "Dear ImGui Demo"
NEAR = 24  # pixels: how far from the clause the candidate window may stand
# The dark theme's colours the field is drawn in: its text, and the selection's (with its alpha).
TEXT = (255, 255, 255)
SELECTION, SELECTION_ALPHA = (66, 150, 250), 0.35
READING, CLAUSE = "にほんご", "日本語"

FOLDER = TempDir()
LOCALE = {}


def setUpModule():
    LOCALE.update(japanese_locale(FOLDER.__enter__()))
    unittest.addModuleCleanup(FOLDER.__exit__, None, None, None)


def near(colour, wanted, tolerance=16):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def columns(image, predicate):
    """The x of every column of image that has a pixel matching predicate."""
    return [x for x in range(image.width) if any(predicate(image.pixel(x, y)) for y in range(image.height))]


class InlineCases(Typing):
    """The cases, run against the input method of the subclass: one X server and input method
    server for the class, one program for each case."""

    method = None
    on_the_spot = True
    click_commits = True  # a click elsewhere commits the composition (else the input method drops it)

    @classmethod
    def setUpClass(cls):
        cls.x = XServer().__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)
        cls.im = InputMethodServer(cls.x, cls.method, FOLDER.path, LOCALE).__enter__()
        cls.addClassCleanup(cls.im.__exit__, None, None, None)

    # ---- Driving the program

    def start(self):
        """The program with the input method, its text field clicked and being edited."""
        cwd = self.enterContext(TempDir())
        app = self.x.start(PROBE, cwd, self.im.client_env)
        self.japanese = False
        self.addCleanup(lambda: app.process.poll() is None and (self.latin_input(), app.close()))
        click_into_field(self.x, app)
        return app

    def compose(self, app):
        """にほんご typed in Japanese input; the report once the program holds it (on the spot)."""
        self.keys(self.method.toggle)
        self.japanese = True
        self.x.xdotool("type", "--delay", "60", "nihongo")
        if self.on_the_spot:
            return self.wait_composition(app, READING)
        return app.wait_report(lambda r: bool(self.input_method_windows()), what="the input method's window")

    def convert(self, app):
        self.keys(*self.method.convert)
        if self.on_the_spot:
            return self.wait_composition(app, CLAUSE)
        return app.report()

    def wait_composition(self, app, text):
        try:
            return app.wait_report(lambda r: text_of(r, "composition") == text, timeout=15)
        except TimeoutError:
            self.fail(f"{text!r} never composed; the composition is {text_of(app.report(), 'composition')!r}")

    def wait_text(self, app, expected):
        try:
            return app.wait_report(lambda r: text_of(r, "textBuffer") == expected
                                   and text_of(r, "composition") == "", timeout=15)
        except TimeoutError:
            report = app.report()
            self.fail(f"{expected!r} never in the field alone; it holds {text_of(report, 'textBuffer')!r}, "
                      f"the composition {text_of(report, 'composition')!r}")

    def latin_input(self):
        """Japanese input off again, also after a case that failed: ibus-anthy keeps one input
        mode for every context it serves, so the next case would turn it off instead of on."""
        if self.japanese:
            self.keys(self.method.toggle)
            self.japanese = False

    def close_cleanly(self, app):
        self.latin_input()
        result = app.close()
        self.assertEqual((result.status, result.stderr, result.stdout), (0, b"", b""), "a clean end")

    # ---- What the screen shows

    def field_image(self, app):
        """The screen inside the field's frame (the item less its label), and the frame's left
        edge in the content area."""
        report = app.report()
        x, y, _, height = rectangle(report, "item", FIELD_LABEL)
        label = rectangle(report, "text", FIELD_LABEL)
        left, top, _, _ = app.client_area()
        width = label[0] - x - 8  # the item's inner spacing before its label
        return self.x.screenshot().crop(left + x + 2, top + y + 2, width - 4, height - 4), x + 2

    def input_method_windows(self):
        return [window for window in set(viewable_windows(self.x)) - self.before
                if window.width * window.height < 1080 * 800 // 4 and window.width > 1]

    # ---- The cases

    def test_reading_and_clause_stand_in_the_field_and_the_text_holds_only_commits(self):
        app = self.start()
        self.before = set(viewable_windows(self.x))
        empty, field_left = self.field_image(app)
        background = empty.pixel(empty.width // 2, empty.height // 2)
        caret = int(app.report()["imeCaret"].split(",")[0]) + 1 - field_left

        report = self.compose(app)
        self.assertEqual(text_of(report, "textBuffer"), "", "nothing composed in the field's text")
        self.assertIsNone(rectangle(report, "text", READING), "the echo line shows no composition")
        shown, _ = self.field_image(app)
        drawn = columns(shown, lambda pixel: near(pixel, TEXT, 60))
        if not self.on_the_spot:
            self.assertLessEqual(max(drawn, default=0), caret + 2,
                                 "the field shows its caret alone, nothing of a composition it is not told of")
            self.assertTrue(self.input_method_windows(), "the input method shows the reading itself")
            self.close_cleanly(app)
            return
        self.assertEqual((report["compositionMarks"], report["compositionCaret"]), ("RRRR", "4"))
        self.assertEqual(self.input_method_windows(), [], "no window of the input method shows the reading")
        self.assertTrue(drawn, "the reading is drawn in the field")
        self.assertLessEqual(abs(drawn[0] - caret), 3, f"the reading starts at the caret ({caret}): {drawn[0]}")
        reading = drawn[-1] - drawn[0]

        report = self.convert(app)
        self.assertIn("T", report["compositionMarks"])
        self.assertEqual(text_of(report, "textBuffer"), "")
        selected = [SELECTION_ALPHA * s + (1 - SELECTION_ALPHA) * b for s, b in zip(SELECTION, background)]
        shown, _ = self.field_image(app)
        marked = columns(shown, lambda pixel: near(pixel, selected, 10))
        self.assertTrue(marked, "the clause is drawn in the selection colour")
        self.assertLessEqual(abs(marked[0] - caret), 3, f"the clause starts at the caret ({caret}): {marked[0]}")
        clause = text_of(report, "composition")

        # The committed clause, as the echo line draws it in the same font: as wide as the
        # clause was drawn, the reading of one more character wider.
        self.keys("Return")
        report = self.wait_text(app, clause)
        width = rectangle(report, "text", clause)[2]
        self.assertLessEqual(abs(marked[-1] + 1 - marked[0] - width), 3, f"the clause {width} px wide")
        self.assertGreater(reading, width, "the reading wider than the clause")
        self.close_cleanly(app)

    def test_candidate_list_stands_below_the_clause_being_converted(self):
        app = self.start()
        self.before = set(viewable_windows(self.x))
        left, top, _, _ = app.client_area()
        self.compose(app)
        self.convert(app)
        self.keys(*self.method.candidates)
        report = app.report()
        spot_x, spot_y, line = map(int, report["imeCaret"].split(","))
        clause_x, clause_bottom = left + spot_x + 1, top + spot_y + line + self.method.list_offset

        def below_the_clause(window):
            return abs(window.x - clause_x) <= NEAR and clause_bottom - 2 <= window.y <= clause_bottom + NEAR

        try:
            app.wait_report(lambda r: any(below_the_clause(w) for w in self.input_method_windows()),
                            timeout=15, what="the candidate window below the clause")
        except TimeoutError:
            self.fail(f"clause at ({clause_x}, {clause_bottom}); the input method's windows: "
                      f"{self.input_method_windows()}")
        # Nothing committed, so that Anthy learns no candidate for the next cases.
        self.keys("Escape", "Escape", "Escape")
        self.close_cleanly(app)

    def test_interruptions_commit_or_drop_as_the_user_asks(self):
        # Return commits the clause; Escape drops the reading; a click elsewhere in the program
        # ends the composition, committed where the input method hands it back (click_commits),
        # whether the widget clicked comes after the field in the frame (the slider) or before
        # it (the theme selector, the demo window), and the click still does what it does.
        cases = (("Return", CLAUSE), ("Escape", ""), *((name, CLAUSE) for name in CLICKS))
        for interruption, expected in cases:
            with self.subTest(interruption=interruption):
                app = self.start()
                self.before = set(viewable_windows(self.x))
                self.compose(app)
                if interruption == "Escape":
                    self.keys("Escape")
                else:
                    report = self.convert(app)
                    if self.on_the_spot:
                        expected = text_of(report, "composition")
                    if interruption == "Return":
                        self.keys("Return")
                    else:
                        target, _ = CLICKS[interruption]
                        app.click(*centre(target(app.report())))
                        expected = expected if self.click_commits else ""
                report = self.wait_text(app, expected)
                if interruption in CLICKS:
                    _, done = CLICKS[interruption]
                    app.wait_report(lambda r: r["imeCaret"].split(",")[:2] == ["1", "1"] and done(r),
                                    what=f"the field no longer edited, and the {interruption} done")
                shown = rectangle(report, "text", expected) if expected else None
                self.assertTrue(not expected or shown, "the echo line shows the commit")
                self.close_cleanly(app)


# The clicks that interrupt a composition: where, and what the click does.
CLICKS = {
    "slider": (lambda r: rectangle(r, "item", SLIDER_LABEL), lambda r: True),
    "theme selector": (lambda r: rectangle(r, "item", THEME_LABEL),
                       lambda r: rectangle(r, "popupText", "Dark") is not None),
    "demo window's close button": (lambda r: rectangle(r, "closeButton", DEMO_TITLE),
                                   lambda r: r["showDemoWindow"] == "0"),
}


class UimTest(InlineCases, unittest.TestCase):
    method = UIM


class IbusTest(InlineCases, unittest.TestCase):
    method = IBUS
    # ibus hands nothing back from a reset (XmbResetIC), and ibus-anthy, in its default
    # behaviour on focus out ("clear"), drops the composition when reset. A GTK program on the
    # same desktop loses it too: through XIM it commits only what the reset hands back, and
    # ibus's own GTK module commits on focus out only what an engine marks to be committed,
    # which ibus-anthy does only when set to commit on focus out.
    click_commits = False


class Fcitx5Test(InlineCases, unittest.TestCase):
    method = FCITX5
    on_the_spot = False
    # fcitx5's XIM front end hands nothing back from a reset, and its engine drops the
    # composition: every XIM program loses it at a reset, and the program does not know of it.
    click_commits = False


if __name__ == "__main__":
    unittest.main()
