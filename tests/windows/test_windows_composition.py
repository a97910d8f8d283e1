"""Japanese composition under Wine: uim (Anthy) as the X input method of the Wine session's X
server, which Wine passes on to the program's window through its IME. What is being composed
reaches the program as its composition (the state report's composition, compositionMarks and
compositionCaret) and stays out of the text field's text until it is committed; Return
commits it once, and only the whole characters that fit in the field, Escape drops it, the arrows and BackSpace act on it alone; input that the
input method passes straight through still reaches the field once; the window losing the
keyboard keeps the composition; a click elsewhere in the program commits it, and the click
does its part, before and after the field in the frame, the next composition holding only its
own text; a close while composing ends the program cleanly; the IME's own composition window
never shows, and the IME's window is told of results only; the program asks for the candidate
window below the caret's line.

What Wine 8 passes on: the text and the caret. Every character comes as typed (ATTR_INPUT,
"R"), converted or not, and the candidate window stays where uim puts it for Wine's own spot,
at the window's top-left corner.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest
from dataclasses import dataclass

from wine import WINDOWS_PROBE, WINE_MAJOR, TempDir, WineSession, text_of, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
from harness import centre, rectangle  # noqa: E402
from input_methods import NSS_WRAPPER, UIM, InputMethodServer, japanese_locale  # noqa: E402

NOTO_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FIELD_LABEL = "ここに日本語入力"
SLIDER_LABEL = "浮動小数"
THEME_LABEL = "テーマ色の選択"
WINDOW_TITLE = "Corvel"
STEP_TIMEOUT = 15  # seconds for the report to show what a step should bring
# What these tests read of Wine's IME is Wine 8's (Debian 12). Under Wine 10 (Debian 13) a click
# elsewhere that completes the composition leaves the next one starting with the completed
# reading (あ, not か) and the field with the completed text twice (日本語日本語): the program's
# handling of Wine 8's completion (completeUnderWine, win32_input_method.cpp) does not fit it.
# And Wine 10's IME window gets no WM_IME_COMPOSITION at all, so its trace cannot tell what it
# would show.
OTHER_WINE = f"made for Wine 8's IME; this is Wine {WINE_MAJOR}, whose IME differs (the comment on OTHER_WINE says how)"


def missing_for_uim():
    """Why uim cannot run here under Wine, or None."""
    if shutil.which("wine") is None:
        return "Wine is not installed"
    if shutil.which("uim-xim") is None:
        return "uim-xim is not installed"
    if not glob.glob("/usr/lib/*/uim/plugin/libuim-anthy*.so"):
        return "uim's Anthy engine (uim-anthy) is not installed"
    if not os.path.exists(NSS_WRAPPER):
        return "nss_wrapper (libnss-wrapper) is not installed"
    return None


@dataclass(frozen=True)
class Step:
    """Keys (xdotool key names) or a typed text, or the keyboard taken by another window and
    given back, or a click on one of CLICKS, then what the report shows once they are in: the
    composition, its marks and caret, and the field's text (and that the click did its part)."""
    keys: tuple = ()
    typed: str = ""
    elsewhere: bool = False
    click: str = ""
    composition: str = ""
    marks: str = ""
    caret: int = 0
    field: str = ""


def reading(keys=(), typed="", text="にほんご", caret=None, field=""):
    return Step(keys=tuple(keys), typed=typed, composition=text, marks="R" * len(text),
                caret=len(text) if caret is None else caret, field=field)


# Each sequence runs in a program of its own, Japanese input turned on first (shift+space), and
# ends with the window's close: status 0 and no output.
SEQUENCES = [
    ("the reading, then its conversion, stays out of the field until Return commits it", [
        reading(typed="nihongo"),
        # uim leaves the caret at the clause's start; Wine marks the converted clause as typed
        reading(keys=["space"], text="日本語", caret=0),
        Step(keys=("Return",), field="日本語"),
    ]),
    ("Escape drops the reading and leaves the field as it was", [
        Step(keys=("shift+space",), typed="abc", field="abc"),  # input off: straight through
        Step(keys=("shift+space",), typed="ka", composition="か", marks="R", caret=1, field="abc"),
        Step(keys=("Escape",), field="abc"),
    ]),
    ("the arrows and BackSpace act on the composition alone", [
        reading(typed="nihongo"),
        reading(keys=["Left"], caret=3),
        reading(keys=["Left"], caret=2),
        reading(keys=["BackSpace"], text="にんご", caret=1),
        Step(keys=("Return",), field="にんご"),
    ]),
    ("closing the window while composing ends the program cleanly", [
        reading(typed="nihongo"),
        reading(keys=["space"], text="日本語", caret=0),
    ]),
    ("the window losing the keyboard keeps the composition, and typing goes on with it", [
        reading(typed="nihongo"),
        Step(elsewhere=True, composition="にほんご", marks="RRRR", caret=4),
        reading(typed="ka", text="にほんごか"),
        Step(keys=("Return",), field="にほんごか"),
    ]),
    ("a second composition after a commit arrives and commits after the first", [
        reading(typed="nihongo"),
        Step(keys=("Return",), field="にほんご"),
        Step(typed="ka", composition="か", marks="R", caret=1, field="にほんご"),
        Step(keys=("Return",), field="にほんごか"),
    ]),
    ("a commit that does not fit in the field (199 bytes) puts in the whole characters that fit", [
        Step(keys=("shift+space",), typed="a" * 193, field="a" * 193),  # input off: straight through
        reading(keys=["shift+space"], typed="nihongo", field="a" * 193),
        reading(keys=["space"], text="日本語", caret=0, field="a" * 193),
        Step(keys=("Return",), field="a" * 193 + "日本"),
        reading(typed="nihongo", field="a" * 193 + "日本"),
        Step(keys=("Return",), field="a" * 193 + "日本"),
    ]),
    ("a click elsewhere in the program commits the composition, and the click does its part", [
        reading(typed="nihongo"),
        reading(keys=["space"], text="日本語", caret=0),
        Step(click="slider", field="日本語"),
        Step(click="field", field="日本語"),
        reading(typed="ka", text="か", field="日本語"),
        Step(click="theme selector", field="日本語か"),
    ]),
]

# The clicks of the sequences: where, and what the report shows once the click has done its part.
CLICKS = {
    "field": (lambda r: rectangle(r, "item", FIELD_LABEL), lambda r: edited(r)),
    # after the field in the frame: it takes the click, and the field is no longer edited
    "slider": (lambda r: rectangle(r, "item", SLIDER_LABEL), lambda r: not edited(r)),
    # before the field in the frame: its list opens
    "theme selector": (lambda r: rectangle(r, "item", THEME_LABEL),
                       lambda r: not edited(r) and rectangle(r, "popupText", "Dark") is not None),
}

# Wine's trace of the program's IMM calls: the form's style, its point and (for the candidate
# window) the area kept free, in client pixels.
IMM_FORM = re.compile(r"trace:imm:(ImmSetCompositionWindow|ImmSetCandidateWindow) \t(?:0, )?"
                      r"(\w+), \((-?\d+),(-?\d+)\), \((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)")
CFS_FORCE_POSITION = 0x20
CFS_EXCLUDE = 0x80
# A message to the IME's own window, and its lParam.
IME_WINDOW_MESSAGE = re.compile(r"trace:imm:IME_WindowProc Incoming Message 0x(\w+) +\(0x\w+, 0x(\w+)\)")
WM_IME_SETCONTEXT, WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION, WM_IME_COMPOSITION = 0x281, 0x10D, 0x10E, 0x10F
GCS_RESULTSTR = 0x800
ISC_SHOWUICOMPOSITIONWINDOW = 0x80000000


class WindowsCompositionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = missing_for_uim()
        if reason:
            raise unittest.SkipTest(reason)
        cls.folder = TempDir().__enter__()
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        try:
            cls.locale = japanese_locale(cls.folder)
        except (OSError, subprocess.CalledProcessError) as error:
            raise unittest.SkipTest(f"no ja_JP.UTF-8 locale can be built here: {error}")
        cls.wine = WineSession().__enter__()
        cls.addClassCleanup(cls.wine.__exit__, None, None, None)
        cls.wine.place_fonts({"meiryo.ttc": NOTO_REGULAR})
        cls.im = InputMethodServer(cls.wine.x, UIM, cls.folder, cls.locale).__enter__()
        cls.addClassCleanup(cls.im.__exit__, None, None, None)
        # Wine makes its X input context in the callbacks style, which passes the composition
        # on, only for a Chinese, Japanese or Korean locale.
        cls.client_env = {**cls.locale, "XMODIFIERS": "@im=" + UIM.server}

    def start(self, extra_env=None):
        """The program with uim, its text field clicked and being edited."""
        cwd = self.enterContext(TempDir())
        app = self.wine.start(WINDOWS_PROBE, cwd, {**self.client_env, **(extra_env or {})})
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        report = app.wait_frames(3, timeout=60)
        self.wine.x.activate(app.window)
        app.click(*centre(rectangle(report, "item", FIELD_LABEL)))
        app.wait_report(edited, what="the field being edited")
        return app

    def run_step(self, app, step):
        if step.elsewhere:
            self.focus_elsewhere_and_back(app)
        if step.keys:
            self.wine.x.xdotool("key", "--delay", "60", *step.keys)
        if step.typed:
            self.wine.x.xdotool("type", "--delay", "60", step.typed)
        target, done = CLICKS.get(step.click, (None, lambda r: True))
        if target:
            app.click(*centre(target(app.report())))
        expected = (step.composition, step.marks, step.caret, step.field)
        try:
            app.wait_report(lambda r: shown(r) == expected and done(r), timeout=STEP_TIMEOUT, what=str(step))
        except TimeoutError:
            self.assertEqual(shown(app.report()), expected, "composition, marks, caret, field")
            self.fail(f"the click on the {step.click} not done: {app.report()}")

    def focus_elsewhere_and_back(self, app):
        """Another program's window takes the keyboard, then the program's window has it again."""
        other = subprocess.Popen(["xmessage", "-geometry", "+600+700", "elsewhere"], env=self.wine.x.env(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = wait_until(lambda: self.wine.x.tool("xdotool", "search", "--onlyvisible", "--class",
                                                         "Xmessage").stdout.split(), 10, what="another window")[0]
            self.wine.x.activate(int(window))
            self.assertEqual(self.wine.x.xdotool("getwindowfocus").strip(), window.decode())
            self.wine.x.activate(app.window)
        finally:
            other.terminate()
            other.wait(10)

    def own_windows(self, app):
        """The names of the program's windows that are on the screen."""
        found = self.wine.x.tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.process.pid),
                                 "--name", ".")
        return sorted(self.wine.x.tool("xdotool", "getwindowname", window).stdout.decode().strip()
                      for window in found.stdout.decode().split())

    def close_cleanly(self, app):
        result = app.close()
        self.assertEqual((result.status, result.stdout), (0, b""), result.stderr[-2000:])
        return result

    def test_composition_reaches_the_program_and_only_commits_reach_the_field(self):
        for name, steps in SEQUENCES:
            with self.subTest(name):
                if name.startswith("a click elsewhere") and WINE_MAJOR != 8:
                    self.skipTest(OTHER_WINE)
                app = self.start()
                self.wine.x.xdotool("key", "shift+space")
                for step in steps:
                    self.run_step(app, step)
                    # The IME's own composition window stays hidden: only the program's window shows.
                    self.assertEqual(self.own_windows(app), [WINDOW_TITLE], step)
                self.assertEqual(self.close_cleanly(app).stderr, b"")

    @unittest.skipIf(WINE_MAJOR != 8, OTHER_WINE)
    def test_ime_window_is_told_only_results_and_candidates_go_below_the_caret_line(self):
        """From Wine's trace of the program's IMM calls and of the messages its IME's own window
        receives. Wine 8.0's composition window cannot show, whatever it is sent (it cannot lock
        the context it is given): what it receives tells whether it would."""
        app = self.start({"WINEDEBUG": "-all,err+virtual,trace+imm"})
        self.wine.x.xdotool("key", "shift+space")
        # Wine makes its IME's window at the first commit: the second composition is sent to it.
        for step in (reading(typed="nihongo"), Step(keys=("Return",), field="にほんご"),
                     Step(typed="ka", composition="か", marks="R", caret=1, field="にほんご")):
            self.run_step(app, step)
        x, y, height = (int(value) for value in app.report()["imeCaret"].split(","))
        trace = self.close_cleanly(app).stderr.decode(errors="replace")

        received = [(int(message, 16), int(flags, 16)) for message, flags in IME_WINDOW_MESSAGE.findall(trace)]
        results = [flags for message, flags in received if message == WM_IME_COMPOSITION]
        self.assertTrue(results, "the IME's window received no composition message at all")
        self.assertEqual([flags for flags in results if not flags & GCS_RESULTSTR], [], "compositions")
        self.assertEqual([message for message, _ in received
                          if message in (WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION)], [])
        contexts = [flags for message, flags in received if message == WM_IME_SETCONTEXT]
        self.assertTrue(contexts, "the IME's window was never told of the window's context")
        self.assertEqual([flags for flags in contexts if flags & ISC_SHOWUICOMPOSITIONWINDOW], [], "contexts")

        forms = {}
        for call, style, *numbers in IMM_FORM.findall(trace):
            forms[call] = (int(style, 16), *map(int, numbers))
        # The library's own composition window position (the caret), then the candidate window
        # at the line's bottom with the line kept free.
        self.assertEqual(forms.get("ImmSetCompositionWindow", ())[:3], (CFS_FORCE_POSITION, x, y))
        self.assertEqual(forms.get("ImmSetCandidateWindow"),
                         (CFS_EXCLUDE, x, y + height, x, y, x + 1, y + height))


def edited(report):
    """Whether the text field is being edited: the library then gives the IME its caret."""
    return report["imeCaret"].split(",")[:2] != ["1", "1"]


def shown(report):
    return (text_of(report, "composition"), report.get("compositionMarks", ""),
            int(report.get("compositionCaret", "0")), text_of(report, "textBuffer"))


if __name__ == "__main__":
    unittest.main()
