"""Every way the Windows build ends early under Wine: exact bytes on standard error (bare line
feeds: the standard streams are binary), exit status, and what is left behind.

Each case names how the program is started, what is then done to it, and the exact output and
status expected; for the test build also what its report shows of the release chain.
"""

import os
import shutil
import signal
import unittest
from dataclasses import dataclass, field

from wine import WINDOWS_BIN, WINDOWS_PROBE, TempDir, WineSession, assert_early_exit, linked_versions, read_report

TRACE_FATAL = b"fatal(54)" + b" " * 16 + b"sysFatal\n"
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]
NO_GLX = {"window_manager": False, "extensions": ["-extension", "GLX"]}
# The first assertion that End() outside a frame fails, in each Dear ImGui version's source
# package (1.92 no longer checks the window stack itself: its vector's back() does).
END_OUTSIDE_A_FRAME = {
    "1.86": b"g.CurrentWindowStack.Size > 0, file imgui.cpp, line 6606",
    "1.90.1": b"g.CurrentWindowStack.Size > 0, file imgui.cpp, line 7081",
    "1.92.2b": b"Size > 0, file imgui.h, line 2205",
}
GUI_ASSERTION = END_OUTSIDE_A_FRAME.get(linked_versions()[0], b"") if WINDOWS_BIN else b""


def beside_broken_opengl_library(logs):
    """A copy of the program whose folder holds an opengl32.dll that is no executable image,
    which Wine is told to prefer to its own."""
    folder = os.path.join(logs, "program")
    os.mkdir(folder)
    shutil.copy(WINDOWS_BIN, folder)
    with open(os.path.join(folder, "opengl32.dll"), "wb") as broken:
        broken.write(b"MZ" + b"this is not a library\n" * 200)
    return os.path.join(folder, os.path.basename(WINDOWS_BIN)), {"WINEDLLOVERRIDES": "opengl32=n"}


@dataclass
class Case:
    name: str
    server: dict         # XServer options
    start: object        # (exe, environment), or a function of the log folder that returns them
    signal: object       # sent once the window shows frames, or None
    status: int          # as Wine hands it to Linux: 8 bits
    stderr: bytes
    releases: list       # from the test build's report; None for the product binary
    written: list = field(default_factory=list)  # files left in the working directory


CASES = [
    # The counter starts at its largest value: the first frame's increment overflows, and the
    # release chain (which saves the layout) runs before the report.
    Case("counter overflow", {}, (WINDOWS_PROBE, {"CORVEL_FRAME_COUNTER": "max"}), None, 1,
         TRACE_FATAL + b"Error: unhandled exception: over- or underflow [OverflowDefect]\n",
         ALL_RELEASES, ["imgui.ini"]),
    Case("no opengl32.dll", {}, (WINDOWS_BIN, {"WINEDLLOVERRIDES": "opengl32=d"}), None, 1,
         b"could not load: opengl32.dll\n", None),
    Case("opengl32.dll of a bad format", {}, beside_broken_opengl_library, None, 1,
         b"could not load: opengl32.dll\n(bad format; library may be wrong architecture)\n", None),
    Case("memory exhausted", {}, (WINDOWS_PROBE, {"CORVEL_FAIL_ALLOCATIONS_AFTER": "2000"}), None, 1,
         b"out of memory\n", []),
    # No OpenGL on the display: no pixel format, no window; -1 as the 8 bits Linux sees.
    Case("window cannot be created", NO_GLX, (WINDOWS_BIN, {}), None, 255, b"", None),
    # A failed assertion of the GUI library after the first frame: its report as a UTF-8 line,
    # then the abort's line.
    Case("failed assertion in the GUI library", {}, (WINDOWS_PROBE, {"CORVEL_FAIL_GUI_ASSERTION": "1"}), None, 1,
         b"Assertion failed: " + GUI_ASSERTION + b"\n"
         b"SIGABRT: Abnormal termination.\n", []),
    # Wine turns SIGINT into the console's Ctrl+C event.
    Case("Ctrl+C", {}, (WINDOWS_PROBE, {}), signal.SIGINT, 1, b"SIGINT: Interrupted by Ctrl-C.\n", []),
]


class WindowsEarlyExitTest(unittest.TestCase):
    def run_case(self, case, logs):
        cwd = os.path.join(logs, "cwd")
        os.mkdir(cwd)
        exe, environment = case.start(logs) if callable(case.start) else case.start
        with WineSession(**case.server) as wine:
            app = wine.start(exe, cwd, environment, wait_for_window=case.signal is not None, logs=logs)
            if case.signal is not None:
                app.wait_frames(3, timeout=60)
                result = app.send_signal(case.signal)
            else:
                result = app.wait(60)
        return result, os.listdir(cwd), read_report(app.report_path)

    def test_each_early_exit(self):
        for case in CASES:
            with self.subTest(case.name), TempDir() as logs:
                result, written, report = self.run_case(case, logs)
                assert_early_exit(self, case, result, written, report)

    def test_exit_status_as_windows_reports_it(self):
        for name, server, exe, environment, status in [
                ("window cannot be created", NO_GLX, WINDOWS_BIN, {}, -1),
                ("counter overflow", {}, WINDOWS_PROBE, {"CORVEL_FRAME_COUNTER": "max"}, 1)]:
            with self.subTest(name), WineSession(**server) as wine, TempDir() as cwd:
                self.assertEqual(wine.windows_status(exe, cwd, environment), status)


if __name__ == "__main__":
    unittest.main()
