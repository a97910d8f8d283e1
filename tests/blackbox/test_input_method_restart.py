"""An input method that ends, starts again or starts late while the program runs, with uim
(Anthy), fcitx5 (Anthy) and ibus (Anthy, through ibus-daemon's XIM front end): the program goes
on drawing and taking plain keys when the input method's server ends mid-composition, with
nothing committed lost; it composes and commits again, its candidate window at the caret, once
the server is back, or once it starts after the program; and every run ends with status 0 and
nothing on standard error."""

import signal
import unittest

import test_input_method as plain
from harness import PROBE, TempDir, XServer, text_of, wait_until
from input_methods import (FCITX5, IBUS, UIM, InputMethodServer, Typing, click_into_field, end_server, japanese_locale,
                           start_server_again, program_stderr)

FOLDER = TempDir()
LOCALE = {}
FRAMES_DRAWN = 10  # frames the program must present after a server's end or start: it goes on
# Each case's servers start with a home of their own, where one Space converts にほんご into
# 日本語 with either input method (what they have learned changes that later).
CONVERT = ["space"]
# fcitx5 announces its server before it has loaded its engines, and keys typed in that time
# may be lost. The cases start the program, and type, once the server is done.
SERVER_READY = {"fcitx5": b"Loaded addon anthy"}


def setUpModule():
    LOCALE.update(japanese_locale(FOLDER.__enter__()))
    unittest.addModuleCleanup(FOLDER.__exit__, None, None, None)


class RestartCases(Typing):
    """The scenarios, against the input method of the subclass: each in an X server of its own,
    whose root window has no stale XIM_SERVERS names from an earlier case."""

    method = None
    on_the_spot = True  # the composition is drawn in the field, and the state report shows it

    def setUp(self):
        self.x = self.enterContext(XServer())
        self.im = InputMethodServer(self.x, self.method, self.enterContext(TempDir()), LOCALE)

    def start_server(self):
        self.enterContext(self.im)
        self.wait_server_done(1)

    def restart_server(self):
        start_server_again(self.im)
        self.wait_server_done(self.starts + 1)

    def wait_server_done(self, starts):
        """Waits until the server's log shows it done starting this many times."""
        self.starts = starts
        ready = SERVER_READY.get(self.method.name)
        if ready:
            wait_until(lambda: self.im.log_bytes().count(ready) >= starts, 30,
                       what=f"{self.method.name} done starting")

    def start(self):
        """The program with the input method named in its environment, its text field clicked
        and being edited."""
        app = self.x.start(PROBE, self.enterContext(TempDir()), self.im.client_env)
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        click_into_field(self.x, app)
        return app

    def wait_text(self, app, expected):
        try:
            return app.wait_report(lambda r: text_of(r, "textBuffer") == expected, timeout=15)
        except TimeoutError:
            self.fail(f"{expected!r} never in the field; it holds {text_of(app.report(), 'textBuffer')!r} "
                      f"(status {app.process.poll()}, standard error {app.stderr_bytes()!r})")

    def wait_composition(self, app, expected):
        try:
            app.wait_report(lambda r: text_of(r, "composition") == expected, timeout=15)
        except TimeoutError:
            self.fail(f"{expected!r} never composed; the composition is {text_of(app.report(), 'composition')!r}")

    def assert_drawing(self, app):
        """The program is alive and presents frames."""
        swaps = int(app.report()["swaps"])
        try:
            app.wait_report(lambda r: int(r["swaps"]) >= swaps + FRAMES_DRAWN, timeout=15)
        except TimeoutError:
            self.fail(f"the program stopped drawing (status {app.process.poll()}, "
                      f"standard error {app.stderr_bytes()!r})")

    def commit(self, app, before):
        """Japanese input on, にほんご converted and committed after the text before; then off."""
        self.keys(self.method.toggle)
        self.type("nihongo")
        self.keys(*CONVERT, "Return")
        self.wait_text(app, before + "日本語")
        self.keys(self.method.toggle)

    def assert_candidates_at_the_caret(self, app):
        """The input method's candidate window opens just below the caret, inside the test
        window; the composition is then dropped."""
        plain.assert_candidates_at_the_caret(self, app)
        self.keys("Escape", "Escape", "Escape", self.method.toggle)

    def close_cleanly(self, app):
        result = app.close()
        self.assertEqual((result.status, program_stderr(result), result.stdout), (0, b"", b""), "a clean end")

    def test_ended_mid_composition_then_started_again(self):
        self.start_server()
        app = self.start()
        self.type("abc")
        self.wait_text(app, "abc")
        self.commit(app, "abc")

        # A composition under way when the server ends: the program goes on, plain keys land
        # after what was committed. The server ends once it has composed every key: ibus sends
        # a key it is still working on back to the program as it ends, as a plain key.
        self.keys(self.method.toggle)
        self.type("kaki")
        if self.on_the_spot:
            self.wait_composition(app, "かき")
        end_server(self.im)
        self.assert_drawing(app)
        self.type("def")
        self.wait_text(app, "abc日本語def")

        # The server back: composing, committing and the candidate window at the caret again.
        self.restart_server()
        self.assert_drawing(app)
        self.commit(app, "abc日本語def")
        self.assert_candidates_at_the_caret(app)
        self.close_cleanly(app)

    def test_ended_twice_and_started_again(self):
        # Each end and start takes the program from one context to the next and back: the
        # server ended as at a restart (SIGTERM), then as in a crash (SIGKILL).
        self.start_server()
        app = self.start()
        expected = ""
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signal_number.name):
                self.commit(app, expected)
                expected += "日本語"
                end_server(self.im, signal_number)
                self.assert_drawing(app)
                self.type("x")
                expected += "x"
                self.wait_text(app, expected)
                self.restart_server()
        self.commit(app, expected)
        self.close_cleanly(app)

    def test_started_after_the_program(self):
        app = self.start()
        self.type("ab")
        self.wait_text(app, "ab")
        self.start_server()
        self.assert_drawing(app)
        self.commit(app, "ab")
        self.assert_candidates_at_the_caret(app)
        self.close_cleanly(app)


class UimTest(RestartCases, unittest.TestCase):
    method = UIM


class Fcitx5Test(RestartCases, unittest.TestCase):
    method = FCITX5
    on_the_spot = False  # its own window shows the composition


class IbusTest(RestartCases, unittest.TestCase):
    method = IBUS


if __name__ == "__main__":
    unittest.main()
