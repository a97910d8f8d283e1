"""The composition drawn in the text field, through real X input methods: uim (Anthy) and ibus
(Anthy and Mozc, through ibus-daemon's XIM front end), which offer the on-the-spot style, and
fcitx5 (Anthy) in its default configuration, which does not: there the input method draws the
composition in its own window below the caret, as before. The field holds 199 bytes: what does
not fit of a composition is drawn dimmed and left out of the commit, and refused input leaves
the field's frame in the warning colour.

What a user sees is read from the screen inside the field's own rectangle (the text colour of
the reading, the selection colour of the clause being converted), and what the program holds
from the state report (the composition, its marks and caret; the field's text)."""

import contextlib
import unittest

from harness import PROBE, TempDir, XServer, centre, rectangle, text_of, wait_until
from input_methods import (FCITX5, FIELD_LABEL, IBUS, IBUS_MOZC, UIM, InputMethodServer, Typing, click_into_field,
                           ibus_version, japanese_locale, missing_parts, viewable_windows, program_stderr)

SLIDER_LABEL = "浮動小数"
THEME_LABEL = "テーマ色の選択"
DEMO_TITLE = "Dear ImGui Demo"
NEAR = 24  # pixels: how far from the clause the candidate window may stand
# The dark theme's colours the field is drawn in: its text, and the selection's (with its alpha).
TEXT = (255, 255, 255)
SELECTION, SELECTION_ALPHA = (66, 150, 250), 0.35
READING, CLAUSE = "にほんご", "日本語"
# A sentence that both engines convert in three clauses: わたしは|日本語を|話す.
SENTENCE = ("watashihanihongowohanasu", "わたしはにほんごをはなす")
# The field's text at most; the warning colour of the dark theme (ImGuiCol_PlotLinesHovered).
FIELD_BYTES = 199
WARNING = (255, 110, 89)
DISABLED = (128, 128, 128)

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
    server_per_case = False  # an input method server for each program, not one for the class
    # Whether the input method's first candidate list may stay at the screen's corner.
    first_list_may_stay_in_the_corner = False
    # Why the input method here leaves its composition drawn once it has ended it at a key (a
    # commit at Return, the reading dropped at Escape), or None.
    composition_outlives_its_end = None

    @classmethod
    def setUpClass(cls):
        missing = missing_parts(cls.method)
        if missing:
            raise unittest.SkipTest(missing)
        cls.x = XServer().__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)
        if not cls.server_per_case:
            cls.im = InputMethodServer(cls.x, cls.method, FOLDER.path, LOCALE).__enter__()
            cls.addClassCleanup(cls.im.__exit__, None, None, None)

    def setUp(self):
        self.case_server = contextlib.ExitStack()
        self.addCleanup(self.case_server.close)

    # ---- Driving the program

    def start(self):
        """The program with the input method, its text field clicked and being edited; with a
        server of its own where server_per_case (the one of an earlier program ends first)."""
        if self.server_per_case:
            self.case_server.close()
            self.im = self.case_server.enter_context(InputMethodServer(self.x, self.method, FOLDER.path, LOCALE))
        cwd = self.enterContext(TempDir())
        app = self.x.start(PROBE, cwd, self.im.client_env)
        self.japanese = False
        self.addCleanup(lambda: app.process.poll() is None and (self.latin_input(), app.close()))
        click_into_field(self.x, app)
        return app

    def compose(self, app, typed="nihongo", reading=READING):
        """The reading typed in Japanese input; the report once the program holds it (on the spot)."""
        if not self.japanese:
            self.keys(self.method.toggle)
        self.japanese = True
        self.x.xdotool("type", "--delay", "60", typed)
        if self.on_the_spot:
            return self.wait_composition(app, reading)
        return app.wait_report(lambda r: bool(self.input_method_windows()), what="the input method's window")

    def convert(self, app, clause=CLAUSE):
        """The reading converted: to clause, or, without one, to any clause being converted."""
        self.keys(*self.method.convert)
        if not self.on_the_spot:
            return app.report()
        if clause:
            return self.wait_composition(app, clause)
        return app.wait_report(lambda r: "T" in r["compositionMarks"], timeout=15, what="a clause being converted")

    def wait_composition(self, app, text):
        try:
            return app.wait_report(lambda r: text_of(r, "composition") == text, timeout=15)
        except TimeoutError:
            report = app.report()
            self.fail(f"{text!r} never composed; the composition is {text_of(report, 'composition')!r}, "
                      f"the field's text {text_of(report, 'textBuffer')!r}")

    def wait_text(self, app, expected):
        try:
            return app.wait_report(lambda r: text_of(r, "textBuffer") == expected
                                   and text_of(r, "composition") == "", timeout=15)
        except TimeoutError:
            report = app.report()
            self.fail(f"{expected!r} never in the field alone; it holds {text_of(report, 'textBuffer')!r}, "
                      f"the composition {text_of(report, 'composition')!r}")

    def skip_where_composition_outlives_its_end(self):
        if self.composition_outlives_its_end:
            self.skipTest(self.composition_outlives_its_end)

    def latin_input(self):
        """Japanese input off again, also after a case that failed: ibus-anthy keeps one input
        mode for every context it serves, so the next case would turn it off instead of on."""
        if self.japanese:
            self.keys(self.method.toggle)
            self.japanese = False

    def close_cleanly(self, app):
        self.latin_input()
        result = app.close()
        self.assertEqual((result.status, program_stderr(result), result.stdout), (0, b"", b""), "a clean end")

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

    def frame_image(self, app):
        """The screen of the field's whole frame, its edges included."""
        report = app.report()
        x, y, _, height = rectangle(report, "item", FIELD_LABEL)
        label = rectangle(report, "text", FIELD_LABEL)
        left, top, _, _ = app.client_area()
        return self.x.screenshot().crop(left + x, top + y, label[0] - x - 8, height)

    def refusal_shown(self, app):
        """Whether the field's frame is drawn in the warning colour, all along its left edge."""
        image = self.frame_image(app)
        return image.count(lambda pixel: near(pixel, WARNING, 40)) >= image.height

    def wait_refusal(self, app, shown, what):
        try:
            wait_until(lambda: self.refusal_shown(app) == shown, 10, what=what)
        except TimeoutError:
            self.fail(f"{what}: the field's text {text_of(app.report(), 'textBuffer')!r}")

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
        windows = self.input_method_windows()
        if self.method.suggests:  # its list of suggestions for the reading, below the line
            _, spot_y, line = map(int, report["imeCaret"].split(","))
            windows = [w for w in windows if w.y < app.client_area()[1] + spot_y + line - 2]
        self.assertEqual(windows, [], "no window of the input method shows the reading")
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
        self.skip_where_composition_outlives_its_end()
        self.keys("Return")
        report = self.wait_text(app, clause)
        width = rectangle(report, "text", clause)[2]
        self.assertLessEqual(abs(marked[-1] + 1 - marked[0] - width), 3, f"the clause {width} px wide")
        self.assertGreater(reading, width, "the reading wider than the clause")
        self.close_cleanly(app)

    def test_candidate_list_stands_below_the_clause_being_converted(self):
        # A sentence of three clauses, each one's list opened in turn. The list stands below the
        # clause being converted, each time where the program moved the spot; where the input
        # method puts it below the composition's start whatever the clause (list_follows_clause
        # unset), it stands there each time.
        app = self.start()
        self.before = set(viewable_windows(self.x))
        left, top, _, _ = app.client_area()
        self.compose(app, *SENTENCE)
        self.convert(app, clause=None)
        self.keys(*self.method.candidates)
        spots = []
        for clause in range(3):
            if clause:
                self.keys(*self.method.next_clause)
            if self.on_the_spot:
                report = app.wait_report(lambda r: int(r["imeCaret"].split(",")[0]) > (spots or [-1])[-1],
                                         timeout=15, what=f"the spot at clause {clause + 1}")
            else:
                report = app.report()
            spot_x, spot_y, line = map(int, report["imeCaret"].split(","))
            spots.append(spot_x)
            under = spot_x if self.method.list_follows_clause else spots[0]
            list_x = left + under + 1 + self.method.list_dx
            list_y = top + spot_y + line + self.method.list_offset

            def below(window):
                return abs(window.x - list_x) <= NEAR and list_y - 2 <= window.y <= list_y + NEAR

            def placed():
                return any(below(w) for w in self.input_method_windows())

            def left_in_the_corner():
                return (clause == 0 and self.first_list_may_stay_in_the_corner
                        and any((w.x, w.y) == (0, 0) for w in self.input_method_windows()))

            try:
                app.wait_report(lambda r: placed() or left_in_the_corner(),
                                timeout=15, what=f"the candidate window of clause {clause + 1}")
                if not placed():  # in the corner: placed a moment later, or left there by the panel
                    app.wait_report(lambda r: placed(), timeout=2, what="the list placed")
            except TimeoutError:
                if not left_in_the_corner():
                    self.fail(f"clause {clause + 1} (spots {spots}): the list belongs at ({list_x}, {list_y}); "
                              f"the input method's windows: {self.input_method_windows()}")
        # Nothing committed, so that Anthy learns no candidate for the next cases.
        self.keys("Escape", "Escape", "Escape")
        self.close_cleanly(app)

    def test_what_does_not_fit_is_marked_left_out_and_signalled(self):
        # The field holds 199 bytes. With 193 used, 語 of 日本語 (3 bytes each) does not fit: it is
        # drawn dimmed, and 日本 alone is committed, the frame in the warning colour until the text
        # changes. A key typed into the full field is refused in the same way; in the full field
        # the whole composition is dimmed, and its commit leaves the text as it was.
        app = self.start()
        self.before = set(viewable_windows(self.x))
        filled = "a" * (FIELD_BYTES - 6)
        self.x.xdotool("type", "--delay", "5", filled)
        self.wait_text(app, filled)
        self.assertFalse(self.refusal_shown(app), "no sign before anything is refused")

        self.compose(app)
        report = self.convert(app)
        clause = text_of(report, "composition") if self.on_the_spot else CLAUSE
        self.assertEqual(len(clause.encode()), 9, "a clause of three characters")
        self.check_dimmed(app, 1)
        self.skip_where_composition_outlives_its_end()
        self.keys("Return")
        self.wait_text(app, filled + clause[:2])
        self.wait_refusal(app, True, "the sign after a commit cut short")
        self.keys("BackSpace")
        self.wait_text(app, filled + clause[:1])
        self.wait_refusal(app, False, "the sign gone once the text changed")

        self.latin_input()
        self.x.xdotool("type", "--delay", "60", "xyzw")
        full = filled + clause[:1] + "xyz"
        self.wait_text(app, full)
        self.wait_refusal(app, True, "the sign after a key refused")
        self.keys("BackSpace")
        self.wait_text(app, full[:-1])
        self.x.xdotool("type", "--delay", "60", "z")
        self.wait_text(app, full)
        self.wait_refusal(app, False, "no sign after a key that fits")

        self.compose(app)
        self.convert(app, clause)
        self.check_dimmed(app, 3)
        self.keys("Return")
        self.wait_text(app, full)
        self.wait_refusal(app, True, "the sign after a commit refused whole")
        self.close_cleanly(app)

    def check_dimmed(self, app, count):
        """The last count of the clause's three characters are drawn in the disabled colour, the
        others in the text colour (on the spot: elsewhere the program is not told of it)."""
        if not self.on_the_spot:
            return
        shown, _ = self.field_image(app)
        background = shown.pixel(0, 0)
        selected = [SELECTION_ALPHA * s + (1 - SELECTION_ALPHA) * b for s, b in zip(SELECTION, background)]
        marked = columns(shown, lambda pixel: near(pixel, selected, 10))
        self.assertTrue(marked, "the clause is drawn in the selection colour")
        # The glyphs' rows, above the underlines; the composition's caret is one column of text.
        glyphs = shown.crop(0, 0, shown.width, shown.height * 2 // 3)
        white = [x for x in columns(glyphs, lambda pixel: min(pixel) > 200) if marked[0] <= x <= marked[-1]]
        grey = [x for x in columns(glyphs, lambda pixel: near(pixel, DISABLED, 12)) if marked[0] <= x <= marked[-1]]
        boundary = marked[0] + (marked[-1] + 1 - marked[0]) * (3 - count) / 3
        self.assertLessEqual(len([x for x in white if x >= boundary]), 2,
                             f"nothing in the text colour past {boundary} but the caret: {white}")
        self.assertTrue([x for x in grey if x >= boundary], "the part that does not fit drawn dimmed")
        if count < 3:
            self.assertTrue([x for x in white if x < boundary], "the part that fits in the text colour")

    def test_interruptions_commit_or_drop_as_the_user_asks(self):
        # Return commits the clause; Escape drops the reading; a click elsewhere in the program
        # ends the composition, committed where the input method commits it at a reset
        # (click_commits: at once, or a moment later, as ibus-daemon commits Mozc's), whether
        # the widget clicked comes after the field in the frame (the slider) or before it (the
        # theme selector, the demo window), and the click still does what it does.
        cases = (("Return", CLAUSE), ("Escape", ""), *((name, CLAUSE) for name in CLICKS))
        for interruption, expected in cases:
            with self.subTest(interruption=interruption):
                app = self.start()
                self.before = set(viewable_windows(self.x))
                self.compose(app)
                if interruption in ("Return", "Escape"):
                    self.skip_where_composition_outlives_its_end()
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

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # ibus 1.5.32's GTK panel (and later ones') makes its X11 candidate window at the first
        # list it shows, and takes for it only the spots that come after that list: the one the
        # program hands over again once it has drawn the composition. It places the window
        # only when it sizes it, as it shows or updates the list, not when a spot comes. The
        # spot reaches it first as a rule, but not always on a busy machine (once in the whole
        # test command's run on Debian 13 under a load of 30 to 76; in none of 31 runs pinned
        # to 2 cores beside 2 or 4 busy loops): the list stands at the screen's corner then,
        # until the next key of the conversion updates it. This class's panel shows its first
        # list in this case (the first of the class), and the next clause's list is checked.
        version = ibus_version()
        numbers = tuple(int(part) for part in version.split("-")[0].split(".")) if version else ()
        cls.first_list_may_stay_in_the_corner = numbers >= (1, 5, 32)


class IbusMozcTest(InlineCases, unittest.TestCase):
    method = IBUS_MOZC
    # Mozc keeps its input mode from one program to the next, and the key that turns Japanese
    # input off as a case's program closes may reach ibus after the program's context is gone:
    # the next program would then start in Japanese input.
    server_per_case = True
    # ibus hands nothing back from the reset, and ibus-daemon commits Mozc's composition itself
    # a moment later: the click waits for it.
    click_commits = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # ibus 1.5.29-rc2 (Ubuntu 24.04's) passes on no end of Mozc's composition at a key:
        # after Mozc commits the clause (Return) or drops the reading (Escape), its XIM front
        # end neither draws the composition empty nor ends it (no preedit callback at all in
        # 15 seconds), so every XIM program that draws the composition itself (on the spot)
        # goes on showing it. ibus 1.5.27 and 1.5.32, with the
        # same Mozc (2.28) or a later one, draw it empty and end it at once.
        if ibus_version() == "1.5.29-rc2":
            cls.composition_outlives_its_end = (
                "ibus 1.5.29-rc2 leaves Mozc's composition drawn after Mozc ends it at a key "
                "(no draw, no done from its XIM front end), in every on-the-spot XIM program")


class Fcitx5Test(InlineCases, unittest.TestCase):
    method = FCITX5
    on_the_spot = False
    # fcitx5's XIM front end hands nothing back from a reset, and its engine drops the
    # composition: every XIM program loses it at a reset, and the program does not know of it.
    click_commits = False


if __name__ == "__main__":
    unittest.main()
