"""The window, the frame loop and the release chain of the real program, after a normal close."""

import os
import unittest

from harness import PROBE, TempDir, XServer, read_report

CLEAR_COLOUR = (115, 140, 153)  # 0.45, 0.55, 0.60 in 8 bits
DEMO_TITLE = "Dear ImGui Demo"
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]


def near(colour, expected, tolerance=1):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class WindowAndCloseTest(unittest.TestCase):
    """One session of the real program: its window as the X server sees it, then a close."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer().__enter__()
        cls.cwd = TempDir().__enter__()
        cls.app = cls.x.start(PROBE, cls.cwd)
        cls.report = cls.app.wait_frames(5)
        cls.shot = cls.x.screenshot()
        cls.area = cls.app.client_area()
        cls.properties = cls.x.tool("xprop", "-id", str(cls.app.window)).stdout.decode()
        cls.result = cls.app.close()
        cls.final = read_report(cls.app.report_path)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def test_normal_close_exits_zero_silently_and_writes_layout_file(self):
        self.assertEqual(self.result.status, 0)
        self.assertEqual(self.result.stderr, b"")
        self.assertEqual(self.result.stdout, b"")
        with open(os.path.join(self.cwd, "imgui.ini"), encoding="utf-8") as layout:
            self.assertIn(f"[Window][{DEMO_TITLE}]", layout.read())

    def test_releases_run_innermost_first_after_close(self):
        self.assertEqual(self.final["releases"], ALL_RELEASES)

    def test_content_area_is_fixed_1080_by_800(self):
        self.assertEqual(self.area[2:], (1080, 800))
        self.assertIn("program specified minimum size: 1080 by 800", self.properties)
        self.assertIn("program specified maximum size: 1080 by 800", self.properties)

    def test_title_and_icon(self):
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Corvel"', self.properties)
        self.assertRegex(self.properties, r"_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\):")

    def test_background_is_the_clear_colour(self):
        left, top, width, height = self.area
        # Corners of the content area that no GUI window covers at start.
        for x, y in [(5, 5), (5, height - 5), (300, height - 5), (width // 2, height - 5)]:
            self.assertTrue(near(self.shot.pixel(left + x, top + y), CLEAR_COLOUR),
                            f"{(x, y)}: {self.shot.pixel(left + x, top + y)}")

    def test_demo_window_is_shown_on_the_dark_theme(self):
        key = "window." + DEMO_TITLE.encode().hex()
        self.assertIn(key, self.report)
        x, y, width, height, collapsed = map(int, self.report[key].split(","))
        self.assertEqual(collapsed, 0)
        left, top, _, _ = self.area
        # The dark theme's window background, inside the demo window's lower half.
        inside = self.shot.crop(left + x + 10, top + y + height - 60, width - 20, 40)
        dark = inside.count(lambda c: max(c) < 40)
        self.assertGreater(dark, inside.width * inside.height * 0.9)


if __name__ == "__main__":
    unittest.main()
