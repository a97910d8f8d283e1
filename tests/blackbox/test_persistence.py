"""Nothing lost: the window layout file after a normal close, a signal and an error exit."""

import os
import signal
import unittest

from harness import PROBE, TEST_WINDOW, TempDir, XServer

TEST_WINDOW_KEY = "window." + TEST_WINDOW.encode().hex()


def window_position(report):
    return tuple(int(value) for value in report[TEST_WINDOW_KEY].split(",")[:2])


def layout_sections(text):
    return [line for line in text.splitlines() if line.startswith("[")]


class LayoutFileTest(unittest.TestCase):
    def test_moved_window_is_saved_on_close_and_restored_at_next_start(self):
        with XServer() as x, TempDir() as cwd:
            app = x.start(PROBE, cwd)
            report = app.wait_report(lambda r: TEST_WINDOW_KEY in r, what="the test window")
            before = window_position(report)
            x.activate(app.window)
            # Drag the test window by its title bar.
            app.drag(before[0] + 40, before[1] + 8, before[0] + 140, before[1] + 108)
            moved = window_position(app.wait_report(
                lambda r: window_position(r) != before, what="the moved test window"))
            self.assertEqual(moved, (before[0] + 100, before[1] + 100))
            result = app.close()
            self.assertEqual(result.status, 0)

            with open(os.path.join(cwd, "imgui.ini"), encoding="utf-8") as layout:
                text = layout.read()
            self.assertIn(f"[Window][{TEST_WINDOW}]\nPos={moved[0]},{moved[1]}\n", text)
            self.assertIn("[Window][Dear ImGui Demo]", text)

            again = x.start(PROBE, cwd)
            restored = window_position(again.wait_report(lambda r: TEST_WINDOW_KEY in r,
                                                         what="the test window"))
            self.assertEqual(restored, moved)
            self.assertEqual(again.close().status, 0)

    def test_existing_layout_survives_a_signal_and_an_error_exit(self):
        with XServer() as x, TempDir() as cwd:
            self.assertEqual(x.start(PROBE, cwd).close().status, 0)
            path = os.path.join(cwd, "imgui.ini")
            with open(path, "rb") as layout:
                saved = layout.read()

            # A signal ends the process at once: the file is left exactly as it was.
            app = x.start(PROBE, cwd)
            app.wait_frames(5)
            self.assertEqual(app.send_signal(signal.SIGINT).status, 1)
            with open(path, "rb") as layout:
                self.assertEqual(layout.read(), saved)

            # An error exit runs the releases, which save a complete layout again.
            app = x.start(PROBE, cwd, {"CORVEL_FRAME_COUNTER": "max"}, wait_for_window=False)
            self.assertEqual(app.wait().status, 1)
            with open(path, encoding="utf-8") as layout:
                self.assertEqual(layout_sections(layout.read()), layout_sections(saved.decode()))


if __name__ == "__main__":
    unittest.main()
