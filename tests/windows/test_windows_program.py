"""The Windows executable: a static console program, and under Wine a normal session of it with
its window, its layout file, its releases and a silent exit with status 0."""

import os
import re
import shutil
import subprocess
import time
import unittest

from wine import WINDOWS_BIN, WINDOWS_PROBE, TempDir, WineSession, read_report, windows_path

OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump")
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "shell32.dll", "imm32.dll",
               "comdlg32.dll"}
CLEAR_COLOUR = (115, 140, 153)  # 0.45, 0.55, 0.60 in 8 bits
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]
TEST_WINDOW_TITLE_END = "] テスト by Zarvo 2023/07]"


def near(colour, expected, tolerance=1):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def pe_headers(exe):
    """The subsystem line, the imported DLLs and the imported function names of an executable."""
    dump = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, check=True, text=True).stdout
    subsystem = next(line for line in dump.splitlines() if line.startswith("Subsystem"))
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    # An import's line: its address, with binutils 2.44 (Debian 13) "<none>" (no bound address), its hint
    # (decimal, then hexadecimal) and its name.
    functions = set(re.findall(r"^\t[0-9a-f]+\s+(?:<none>\s+)?[0-9a-f]+ +(\S+)$", dump, re.MULTILINE))
    return subsystem, dlls, functions


@unittest.skipUnless(OBJDUMP, "the MinGW binutils are not installed")
class ExecutableTest(unittest.TestCase):
    def test_static_console_programs_needing_only_system_dlls(self):
        for exe in (WINDOWS_BIN, WINDOWS_PROBE):
            with self.subTest(os.path.basename(exe)):
                subsystem, dlls, _ = pe_headers(exe)
                self.assertIn("(Windows CUI)", subsystem)
                # No libstdc++-6, libgcc_s_seh-1 or libwinpthread-1; opengl32 is loaded by name.
                self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_console_code_page_functions_are_looked_up_by_name(self):
        _, _, functions = pe_headers(WINDOWS_BIN)
        self.assertIn("GetProcAddress", functions)
        self.assertFalse({"SetConsoleOutputCP", "SetConsoleCP"} & functions)


class SessionTest(unittest.TestCase):
    """One session of the test build under Wine: its window as the X server sees it, then a close."""

    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession().__enter__()
        cls.cwd = TempDir().__enter__()
        cls.app = cls.wine.start(WINDOWS_PROBE, cls.cwd)
        cls.report = cls.app.wait_frames(5, timeout=60)
        cls.shot = cls.wine.x.screenshot()
        cls.area = cls.app.client_area()
        cls.properties = cls.wine.x.tool("xprop", "-id", str(cls.app.window)).stdout.decode()
        cls.result = cls.app.close()
        cls.final = read_report(cls.app.report_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cwd, ignore_errors=True)
        cls.wine.__exit__(None, None, None)

    def test_normal_close_exits_zero_silently_and_writes_layout_file(self):
        self.assertEqual((self.result.status, self.result.stdout, self.result.stderr), (0, b"", b""))
        with open(os.path.join(self.cwd, "imgui.ini"), encoding="utf-8") as layout:
            text = layout.read()
        self.assertIn("[Window][Dear ImGui Demo]", text)
        self.assertIn(TEST_WINDOW_TITLE_END, text)

    def test_releases_run_innermost_first_after_close(self):
        self.assertEqual(self.final["releases"], ALL_RELEASES)

    def test_window_is_fixed_1080_by_800_and_titled(self):
        self.assertEqual(self.area[2:], (1080, 800))
        self.assertIn("program specified minimum size: 1080 by 800", self.properties)
        self.assertIn("program specified maximum size: 1080 by 800", self.properties)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Corvel"', self.properties)

    def test_background_is_the_clear_colour(self):
        left, top, width, height = self.area
        for x, y in [(5, 5), (5, height - 5), (300, height - 5), (width // 2, height - 5)]:
            self.assertTrue(near(self.shot.pixel(left + x, top + y), CLEAR_COLOUR),
                            f"{(x, y)}: {self.shot.pixel(left + x, top + y)}")


class ConsoleTest(unittest.TestCase):
    def test_set_up_switches_the_console_to_utf8(self):
        # In a console of its own; the run stops right after set-up, as opengl32.dll is missing.
        with WineSession(window_manager=False) as wine, TempDir() as cwd:
            output = wine.run_script(["chcp", f'"{windows_path(WINDOWS_BIN)}"', "chcp"], cwd,
                                     {"WINEDLLOVERRIDES": "opengl32=d", "LC_ALL": "C"}, console=True)
        self.assertIn("could not load: opengl32.dll", output)
        self.assertEqual(re.findall(r"Active code page: (\d+)", output), ["437", "65001"], output)


class ProductSessionTest(unittest.TestCase):
    def test_product_starts_and_closes_with_status_zero(self):
        with WineSession() as wine, TempDir() as cwd, TempDir() as logs:
            app = wine.start(WINDOWS_BIN, cwd, logs=logs)
            time.sleep(2)  # frames run; the layout file is written at the close
            result = app.close()
            self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
            self.assertTrue(os.path.exists(os.path.join(cwd, "imgui.ini")))


if __name__ == "__main__":
    unittest.main()
