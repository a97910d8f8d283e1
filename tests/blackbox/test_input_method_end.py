"""An input method's server that ends while keys are on their way to it, with uim, fcitx5 and
ibus (each with Anthy): the program goes on drawing, keeps what was committed, and takes the
keys typed after the end; every run ends with status 0 and nothing on standard error.

Two ways a key is on its way when the server ends, each made certain:
 - a key forwarded to the server, its request held in the test build (CORVEL_HOLD_REQUESTS)
   while the server is killed, then let go to the destroyed window. The X server answers with
   an error (BadWindow), which Xlib's default handler turns into the program's end; uim and
   fcitx5 have each key answered, and Xlib waits for an answer that never comes.
 - a Control press that the server has sent back to the program, then its release sent to the
   server while the server is stopped, the server then killed: the release never comes back.
   The program must not hold Control down for good: the next "x" would be Ctrl+X, which cuts
   the field's whole text."""

import os
import signal
import unittest

from harness import PROBE, TempDir, XServer, text_of, wait_until
from input_methods import (FCITX5, IBUS, UIM, InputMethodServer, Typing, click_into_field, end_server, japanese_locale,
                           marked_processes, program_stderr)

FOLDER = TempDir()
LOCALE = {}
FRAMES_DRAWN = 10
SERVER_READY = {"fcitx5": b"Loaded addon anthy"}


def setUpModule():
    LOCALE.update(japanese_locale(FOLDER.__enter__()))
    unittest.addModuleCleanup(FOLDER.__exit__, None, None, None)


class EndCases(Typing):
    method = None

    def setUp(self):
        self.x = self.enterContext(XServer())
        self.im = self.enterContext(InputMethodServer(self.x, self.method, self.enterContext(TempDir()), LOCALE))
        ready = SERVER_READY.get(self.method.name)
        if ready:
            wait_until(lambda: ready in self.im.log_bytes(), 30, what=f"{self.method.name} done starting")
        folder = self.enterContext(TempDir())
        self.hold = os.path.join(folder, "hold")
        self.app = self.x.start(PROBE, folder, {**self.im.client_env, "CORVEL_HOLD_REQUESTS": self.hold})
        self.addCleanup(self.end_program)
        click_into_field(self.x, self.app)
        # What was committed before the end: plain keys through the server, and its commit.
        self.type("abc")
        self.wait_report(lambda r: text_of(r, "textBuffer") == "abc", "abc in the field")
        self.keys(self.method.toggle)
        self.type("nihongo")
        self.keys("space", "Return")
        self.wait_report(lambda r: text_of(r, "textBuffer") == "abc日本語", "日本語 committed")
        self.keys(self.method.toggle)

    def end_program(self):
        if self.app.process.poll() is None:
            os.kill(self.app.process.pid, signal.SIGCONT)
            self.app.process.kill()
            self.app.wait()

    def wait_report(self, predicate, what, timeout=15):
        try:
            return self.app.wait_report(predicate, timeout=timeout, what=what)
        except TimeoutError:
            report = self.app.report() or {}
            self.fail(f"{what}: never; the field holds {text_of(report, 'textBuffer')!r}, the composition "
                      f"{text_of(report, 'composition')!r}, modifiers held {report.get('modifiersHeld')!r}, "
                      f"{report.get('swaps')} frames drawn (status {self.app.process.poll()}, "
                      f"standard error {self.app.stderr_bytes()!r})")

    def assert_going_on(self, typed, expected):
        """The program draws, takes the keys typed now, holds no modifier, and ends cleanly."""
        swaps = int(self.app.report()["swaps"])
        self.wait_report(lambda r: int(r["swaps"]) >= swaps + FRAMES_DRAWN, "frames drawn after the end")
        typed()
        self.wait_report(lambda r: text_of(r, "textBuffer") == expected and r["modifiersHeld"] == "",
                         f"{expected!r} in the field, no modifier held")
        result = self.app.close()
        self.assertEqual((result.status, program_stderr(result), result.stdout), (0, b"", b""), "a clean end")

    def test_key_sent_to_the_destroyed_server(self):
        with open(self.hold, "wb"):
            pass
        self.keys("Left")
        wait_until(lambda: os.path.exists(self.hold + ".held"), 15, what="the key's request held")
        end_server(self.im, signal.SIGKILL)
        os.remove(self.hold)
        self.assert_going_on(lambda: self.keys("End", "Z"), "abc日本語Z")

    def test_control_released_while_the_server_ends(self):
        self.x.xdotool("keydown", "ctrl")
        self.wait_report(lambda r: r["modifiersHeld"] == "C", "Control held, sent back by the server")
        for pid in marked_processes({"HOME": self.im.home}):
            os.kill(pid, signal.SIGSTOP)
        self.x.xdotool("keyup", "ctrl")
        end_server(self.im, signal.SIGKILL)
        self.assert_going_on(lambda: self.type("x"), "abc日本語x")


class UimTest(EndCases, unittest.TestCase):
    method = UIM


class Fcitx5Test(EndCases, unittest.TestCase):
    method = FCITX5


class IbusTest(EndCases, unittest.TestCase):
    method = IBUS


if __name__ == "__main__":
    unittest.main()
