"""Input storm: a bounded burst of random synthetic input through XTEST.

Key presses, typed text (Japanese, "%" formats, ASCII), clicks and drags over the test window
and the demo window, theme and font picks. The program must keep running, the text buffer must
stay at most 199 bytes of valid zero-terminated UTF-8, and the program must close with status 0.
The file-open button is never clicked (its dialog would take the input). CORVEL_STORM_SEED
repeats a run; CORVEL_STORM_ROUNDS sets its length.
"""

import os
import random
import time
import unittest

from harness import PROBE, TEST_WINDOW, TempDir, XServer

SEED = int(os.environ.get("CORVEL_STORM_SEED", str(int(time.time()))))
ROUNDS = int(os.environ.get("CORVEL_STORM_ROUNDS", "300"))

DEMO_WINDOW = "Dear ImGui Demo"
TEXT_INPUT = "ここに日本語入力"
THEME_COMBO = "テーマ色の選択"
FONT_COMBO = "フォント選択"
FILE_BUTTON = "ファイルを開く"

KEYS = ["BackSpace", "Delete", "Left", "Right", "Up", "Down", "Home", "End", "Tab", "Return",
        "Escape", "space", "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+x", "ctrl+z", "shift+Left",
        "shift+End", "Page_Up", "Page_Down", "KP_Enter"]
TEXTS = ["日本語テスト", "%s%d%n%%", "あいうえお漢字", "ｶﾀｶﾅ", "abc", "%x%p", "テスト%s", "123",
         "日" * 30, "x" * 40]


def rectangle(report, kind, label):
    value = report.get(f"{kind}.{label.encode().hex()}")
    return tuple(int(v) for v in value.split(",")[:4]) if value else None


def inside(point, rect):
    return rect and rect[0] <= point[0] < rect[0] + rect[2] and rect[1] <= point[1] < rect[1] + rect[3]


def on_screen(*points):
    return all(0 <= x < 1080 and 0 <= y < 800 for x, y in points)


class InputStormTest(unittest.TestCase):
    def test_random_input_keeps_program_and_text_buffer_sound(self):
        rng = random.Random(SEED)
        events = 0
        with XServer() as x, TempDir() as cwd:
            app = x.start(PROBE, cwd)
            app.wait_report(lambda r: rectangle(r, "item", FILE_BUTTON) is not None,
                            what="the test window")
            x.activate(app.window)

            def safe_point(report, rect):
                """A random point of rect that is not on the file-open button."""
                button = rectangle(report, "item", FILE_BUTTON)
                for _ in range(50):
                    point = (rng.randrange(rect[0], rect[0] + rect[2]),
                             rng.randrange(rect[1], rect[1] + rect[3]))
                    if not inside(point, button) and on_screen(point):
                        return point
                return None

            for _ in range(ROUNDS):
                report = app.report()
                self.assertIsNone(app.process.poll(),
                                  f"the program ended during the storm (seed {SEED}); its standard "
                                  f"error: {app.stderr_bytes()!r}")
                action = rng.choice(["keys", "keys", "type", "click", "drag", "pick"])
                if action == "keys":
                    keys = [rng.choice(KEYS) for _ in range(rng.randint(10, 40))]
                    x.xdotool("key", "--delay", "3", *keys)
                    events += len(keys)
                elif action == "type":
                    field = rectangle(report, "item", TEXT_INPUT)
                    if field and on_screen((field[0] + 5, field[1] + field[3] // 2)):
                        app.click(field[0] + 5, field[1] + field[3] // 2)
                        events += 1
                    text = rng.choice(TEXTS)
                    x.xdotool("type", "--delay", "2", text)
                    events += len(text)
                elif action in ("click", "drag"):
                    window = rectangle(report, "window", rng.choice([TEST_WINDOW, DEMO_WINDOW]))
                    start = window and safe_point(report, window)
                    if not start:
                        continue
                    if action == "click":
                        app.click(*start)
                        events += 1
                    else:
                        end = safe_point(report, window)
                        if end:
                            app.drag(*start, *end)
                            events += 12
                else:
                    combo = rectangle(report, "item", rng.choice([THEME_COMBO, FONT_COMBO]))
                    if not combo:
                        continue
                    # Open the list, then an entry of it, which opens below the combo box
                    opener = (combo[0] + 10, combo[1] + combo[3] // 2)
                    entry = (combo[0] + 20, combo[1] + combo[3] * rng.randint(1, 4) + 5)
                    if on_screen(opener, entry):
                        app.click(*opener)
                        app.click(*entry)
                        events += 2

            report = app.wait_frames(int(app.report()["swaps"]) + 5)
            result = app.close()

        print(f"storm: seed {SEED}, {events} input events")
        self.assertEqual(result.status, 0, f"seed {SEED}; standard error: {result.stderr!r}")
        text = bytes.fromhex(report["textBuffer"])
        self.assertEqual(report["textBufferTerminated"], "1")
        self.assertLessEqual(len(text), 199)
        text.decode("utf-8")  # valid UTF-8, or this raises


if __name__ == "__main__":
    unittest.main()
