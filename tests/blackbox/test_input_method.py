"""Japanese input through real X input methods: uim (Anthy), which answers each key at once,
and fcitx5 (Anthy), which answers later, often a frame or more after the key. The commit lands
in the text field and editing goes on; the keys the input method uses during a composition
never reach the field; its candidate window stands just below the field's caret. Whichever
GLFW the program finds (3.3 calls Xlib through the dynamic linker, 3.4 looks its functions up
with dlsym), its input method calls reach the platform layer, with a server and without one."""

import unittest

from harness import PROBE, TempDir, XServer, rectangle, text_of
from input_methods import (FCITX5, UIM, InputMethodServer, Typing, click_into_field, japanese_locale, program_stderr,
                           viewable_windows)

ECHO_PROMPT = "出力: "
WINDOW_TITLE = "テスト by Zarvo"
HOLD_SECONDS = "0.15"  # long enough for the program to see a key that reaches it, at any frame rate
NEAR = 24  # pixels: how far from the caret the input method's window may stand


FOLDER = TempDir()
LOCALE = {}


def setUpModule():
    LOCALE.update(japanese_locale(FOLDER.__enter__()))
    unittest.addModuleCleanup(FOLDER.__exit__, None, None, None)


class InputMethodCases(Typing):
    """The cases, run against the input method of the subclass: one X server and input method
    server for the class, one program for each case."""

    method = None

    @classmethod
    def setUpClass(cls):
        cls.x = XServer().__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)
        cls.im = InputMethodServer(cls.x, cls.method, FOLDER.path, LOCALE).__enter__()
        cls.addClassCleanup(cls.im.__exit__, None, None, None)

    def start(self):
        """The program with the input method, its text field clicked and being edited."""
        cwd = self.enterContext(TempDir())
        app = self.x.start(PROBE, cwd, self.im.client_env)
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        click_into_field(self.x, app)
        return app

    def close_cleanly(self, app):
        result = app.close()
        self.assertEqual((result.status, program_stderr(result), result.stdout), (0, b"", b""), "a clean end")

    def hold(self, key):
        self.x.xdotool("keydown", key, "sleep", HOLD_SECONDS, "keyup", key)

    def wait_text(self, app, expected):
        try:
            return app.wait_report(lambda r: text_of(r, "textBuffer") == expected, timeout=15)
        except TimeoutError:
            self.fail(f"{expected!r} never in the field; it holds {text_of(app.report(), 'textBuffer')!r}")

    def test_glfw_reaches_the_platform_layer(self):
        app = self.start()
        self.assertEqual(app.report().get("inputMethodLayer"), "1", "GLFW's window has the layer's context")
        self.close_cleanly(app)

    def test_commit_lands_in_the_field_and_editing_goes_on(self):
        app = self.start()
        self.keys(self.method.toggle)
        self.type("nihongo")
        self.keys(*self.method.convert, "Return")
        report = self.wait_text(app, "日本語")
        prompt, echo = rectangle(report, "text", ECHO_PROMPT), rectangle(report, "text", "日本語")
        self.assertIsNotNone(echo, "the echo line shows the commit")
        self.assertEqual(echo[1], prompt[1])

        # The Return that committed stayed with the input method: the field is still being
        # edited, and plain typing goes on at its end.
        self.keys(self.method.toggle)
        self.type("abc")
        self.wait_text(app, "日本語abc")
        self.close_cleanly(app)

    def test_keys_held_during_a_composition_leave_the_committed_text(self):
        # Each key held while かき is composed, after abc was typed in the same edit. What
        # reached the field as well would delete c, move the caret into abc, or revert the
        # field to its empty start and end editing. Then the composition's rest is
        # committed, and d typed plainly.
        cases = (("BackSpace", ["Return"], "abcかd"),
                 ("Left", ["Return"], "abcかきd"),
                 ("Escape", [], "abcd"))
        for key, commit, expected in cases:
            with self.subTest(key=key):
                app = self.start()
                self.type("abc")
                self.wait_text(app, "abc")
                self.keys(self.method.toggle)
                self.type("kaki")
                self.hold(key)
                self.keys(*commit, self.method.toggle)
                self.type("d")
                self.wait_text(app, expected)
                self.close_cleanly(app)

    def test_candidate_window_stands_just_below_the_caret(self):
        app = self.start()
        assert_candidates_at_the_caret(self, app)
        self.close_cleanly(app)


def assert_candidates_at_the_caret(case, app):
    """Composes a reading and opens the candidate list: the input method's window stands just
    below the caret (by the input method's own offset), inside the test window. The composition
    is left open."""
    report = app.report()
    before = set(viewable_windows(case.x))
    left, top, _, _ = app.client_area()
    caret_x, caret_y, line = map(int, report["imeCaret"].split(","))
    caret_x, caret_bottom = left + caret_x, top + caret_y + line
    title = next(key for key in report if key.startswith("window.")
                 and WINDOW_TITLE in bytes.fromhex(key[len("window."):]).decode())
    window_x, window_y, window_width, window_height = map(int, report[title].split(",")[:4])
    test_window = (left + window_x, top + window_y, window_width, window_height)

    case.keys(case.method.toggle)
    case.type("nihongo")
    case.keys(*case.method.candidates)

    def at_the_caret(window):
        top = caret_bottom + case.method.list_offset
        return (abs(window.x - caret_x) <= NEAR and top - 2 <= window.y <= top + NEAR
                and inside(window.x, window.y, test_window))

    def input_method_windows():
        return [window for window in set(viewable_windows(case.x)) - before
                if window.width * window.height < 1080 * 800 // 4]

    try:
        app.wait_report(lambda r: any(at_the_caret(w) for w in input_method_windows()), timeout=15,
                        what="the input method's window at the caret")
    except TimeoutError:
        case.fail(f"caret at ({caret_x}, {caret_bottom}) in the test window {test_window}; "
                  f"the input method's windows: {input_method_windows()}")


def inside(x, y, rect):
    left, top, width, height = rect
    return left <= x < left + width and top <= y < top + height


class WithoutServerTest(unittest.TestCase):
    """No server of the named input method runs: GLFW's window has the layer's context on
    Xlib's local input method, which stands in until one starts."""

    def test_glfw_reaches_the_platform_layer(self):
        with XServer() as x:
            app = x.start(PROBE, self.enterContext(TempDir()), {**LOCALE, "XMODIFIERS": "@im=uim"})
            report = app.wait_report(lambda r: "inputMethodLayer" in r, timeout=15)
            self.assertEqual(report["inputMethodLayer"], "1", "GLFW's window has the layer's context")
            result = app.close()
            self.assertEqual((result.status, result.stderr), (0, b""))


class UimTest(InputMethodCases, unittest.TestCase):
    method = UIM


class Fcitx5Test(InputMethodCases, unittest.TestCase):
    method = FCITX5


if __name__ == "__main__":
    unittest.main()
