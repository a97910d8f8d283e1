"""An input method's server that is announced and never answers: a uim-xim stopped with
SIGSTOP, or a window that holds the server's selection and reads nothing (as fcitx5 is seen
when it drops a client's first request in the moment it announces itself). Xlib waits for its
answer for ever. The program waits a bounded time at its start, then opens its window and
takes plain keys without the input method; a server announced while it runs holds it up no
longer than that. Every run ends with status 0 and nothing on standard error."""

import os
import signal
import time
import unittest

from harness import PROBE, TempDir, XServer, text_of
from input_methods import (UIM, InputMethodServer, SilentServer, Typing, click_into_field, japanese_locale,
                           program_stderr)

FOLDER = TempDir()
LOCALE = {}
BOUND = 10.0  # seconds the program waits for a server's answer
FRAMES_DRAWN = 10


def setUpModule():
    LOCALE.update(japanese_locale(FOLDER.__enter__()))
    unittest.addModuleCleanup(FOLDER.__exit__, None, None, None)


class StoppedServer:
    """uim-xim, registered, then stopped (SIGSTOP) until the case ends."""

    def __init__(self, x):
        self.server = InputMethodServer(x, UIM, FOLDER.path, LOCALE)

    def __enter__(self):
        self.server.__enter__()
        os.kill(self.server.process.pid, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        os.kill(self.server.process.pid, signal.SIGCONT)
        self.server.__exit__(*exc)


class SilentServerTest(Typing, unittest.TestCase):

    def setUp(self):
        self.x = self.enterContext(XServer())

    def start(self, name):
        app = self.x.start(PROBE, self.enterContext(TempDir()), {**LOCALE, "XMODIFIERS": "@im=" + name})
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        click_into_field(self.x, app)
        return app

    def assert_typing_and_a_clean_end(self, app, text):
        self.type(text)
        try:
            app.wait_report(lambda r: text_of(r, "textBuffer") == text, timeout=15)
        except TimeoutError:
            self.fail(f"{text!r} never in the field (status {app.process.poll()}, "
                      f"standard error {app.stderr_bytes()!r})")
        result = app.close()
        self.assertEqual((result.status, program_stderr(result), result.stdout), (0, b"", b""), "a clean end")

    def test_silent_at_the_start(self):
        for name, server in [("stopped uim-xim", lambda: StoppedServer(self.x)),
                             ("a selection owner that reads nothing", lambda: SilentServer(self.x, "uim"))]:
            with self.subTest(name), server():
                started = time.monotonic()
                app = self.start("uim")
                self.assertLess(time.monotonic() - started, BOUND + 15, "the window within the bound")
                self.assert_typing_and_a_clean_end(app, "abc")

    def test_silent_server_announced_while_the_program_runs(self):
        app = self.start("uim")
        with SilentServer(self.x, "uim"):
            swaps = int(app.report()["swaps"])
            try:
                app.wait_report(lambda r: int(r["swaps"]) >= swaps + FRAMES_DRAWN, timeout=BOUND + 15)
            except TimeoutError:
                self.fail("the program stopped drawing once the server was announced")
            self.assert_typing_and_a_clean_end(app, "abc")


if __name__ == "__main__":
    unittest.main()
