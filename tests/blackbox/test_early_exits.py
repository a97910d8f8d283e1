"""Every way the program ends early: exact bytes on standard error, exit status, nothing else.

Each case names how the program is started, what is then done to it and when, and the exact
output and status expected; for the test build also what its report shows of the release chain
before the process ended.
"""

import glob
import os
import platform
import signal
import time
import unittest
from dataclasses import dataclass, field

from harness import BIN, PROBE, assert_early_exit, TempDir, XServer, read_report, run_without_display, wait_until

TRACE_FATAL = b"fatal(54)" + b" " * 16 + b"sysFatal\n"
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]


def broken_opengl_library(cwd):
    libraries = os.path.join(cwd, "lib")
    os.mkdir(libraries)
    with open(os.path.join(libraries, "libGL.so.1"), "wb") as broken:
        broken.write(b"this is not a shared object\n" * 100)
    return {"LD_LIBRARY_PATH": libraries}


def font_scan_that_never_ends(logs):
    """A fonts folder that fontconfig has not cached yet, holding a named pipe with a font's
    name: the scan opens it and waits for a writer that never comes, so the font work cannot
    finish."""
    fonts = os.path.join(logs, "fonts")
    os.mkdir(fonts)
    os.mkfifo(os.path.join(fonts, "ipag.ttf"))
    config = os.path.join(logs, "fonts.conf")
    with open(config, "w", encoding="utf-8") as file:
        file.write(f"<?xml version=\"1.0\"?><fontconfig><dir>{fonts}</dir>"
                   f"<cachedir>{os.path.join(logs, 'cache')}</cachedir></fontconfig>\n")
    return {"FONTCONFIG_FILE": config}


# ---- When the signal is sent: functions of the running program that return at that moment

def shows_frames(app):
    app.wait_for_window()
    app.wait_frames(3)


OPENAT = {"x86_64": "257", "aarch64": "56"}[platform.machine()]


def waits_in_the_font_scan(app):
    """Once a thread of the program has been in openat(2) at two looks 0.2 s apart, with the same
    arguments: only the named pipe keeps a thread there that long."""
    def opening():
        calls = set()
        for path in glob.glob(f"/proc/{app.process.pid}/task/*/syscall"):
            try:
                with open(path, encoding="ascii") as file:
                    call = file.read()
            except OSError:  # the thread has just ended
                continue
            if call.split(" ", 1)[0] == OPENAT:
                calls.add((path, call))
        return calls

    def held():
        before = opening()
        time.sleep(0.2)
        return before and before & opening()

    wait_until(held, 30, what="a thread waiting in the font scan")


SIGNAL_LINES = {
    signal.SIGINT: b"SIGINT: Interrupted by Ctrl-C.\n",
    signal.SIGSEGV: b"SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n",
    signal.SIGABRT: b"SIGABRT: Abnormal termination.\n",
    signal.SIGFPE: b"SIGFPE: Arithmetic error.\n",
    signal.SIGILL: b"SIGILL: Illegal operation.\n",
}


@dataclass
class Case:
    name: str
    server: str          # key of SERVERS, or None: no display at all
    binary: str
    environment: object  # dict, or a function of the log folder that returns one
    signal: object       # sent at the moment `when` returns, or None
    status: int
    stderr: bytes
    releases: list       # from the test build's report; None for the product binary
    written: list = field(default_factory=list)  # files left in the working directory
    when: object = shows_frames
    frames_before: bool = True  # False: the signal comes before the first frame


CASES = [
    Case("no display", None, BIN, {}, None, 1,
         TRACE_FATAL + b"Error: unhandled exception: corvel_test(39, 12) `glfwInit()`  [AssertionDefect]\n",
         None),
    Case("no GLX", "no-glx", BIN, {}, None, 255, b"", None),
    Case("broken libGL.so.1", "plain", BIN, broken_opengl_library, None, 1,
         b"could not load: libGL.so.1\n(bad format; library may be wrong architecture)\n", None),
    # The counter starts at its largest value: the first frame's increment overflows, and the
    # release chain (which saves the layout) runs before the report.
    Case("counter overflow", "wm", PROBE, {"CORVEL_FRAME_COUNTER": "max"}, None, 1,
         TRACE_FATAL + b"Error: unhandled exception: over- or underflow [OverflowDefect]\n",
         ALL_RELEASES, ["imgui.ini"]),
    Case("memory exhausted", "wm", PROBE, {"CORVEL_FAIL_ALLOCATIONS_AFTER": "50"}, None, 1,
         b"out of memory\n", []),
] + [
    Case(f"signal {number.name}", "wm", PROBE, {}, number, 1, line, [])
    for number, line in SIGNAL_LINES.items()
] + [
    # Start-up still at work on the fonts, before the first frame: the same line and status
    Case(f"signal SIGINT during the font work, {binary_name}", "wm", binary, font_scan_that_never_ends,
         signal.SIGINT, 1, SIGNAL_LINES[signal.SIGINT], releases, when=waits_in_the_font_scan,
         frames_before=False)
    for binary_name, binary, releases in (("product", BIN, None), ("test build", PROBE, []))
]

SERVERS = {
    "wm": {},
    "plain": {"window_manager": False},
    "no-glx": {"window_manager": False, "extensions": ["-extension", "GLX"]},
}


class EarlyExitTest(unittest.TestCase):
    def run_case(self, server, binary, environment, action, when, logs):
        cwd = os.path.join(logs, "cwd")
        os.mkdir(cwd)
        if callable(environment):
            environment = environment(logs)
        if server is None:
            return run_without_display(binary, cwd, environment), os.listdir(cwd), None
        with XServer(**SERVERS[server]) as x:
            app = x.start(binary, cwd, environment, wait_for_window=False, logs=logs)
            if action is not None:
                when(app)
                result = app.send_signal(action)
            else:
                result = app.wait()
            windows = x.tool("xdotool", "search", "--name", "^Corvel$").stdout
            self.assertTrue(action is not None or server == "wm" or windows == b"",
                            "a window appeared before the failure")
            return result, os.listdir(cwd), read_report(app.report_path)

    def test_each_early_exit(self):
        for case in CASES:
            with self.subTest(case.name), TempDir() as logs:
                result, written, report = self.run_case(case.server, case.binary, case.environment,
                                                        case.signal, case.when, logs)
                assert_early_exit(self, case, result, written, report)
                if not case.frames_before:
                    self.assertEqual(int((report or {}).get("swaps", "0")), 0, "frames before the signal")

    def test_fault_of_the_main_thread_during_its_normal_exit(self):
        # After every release, once the normal exit has begun: the fault is still reported.
        with XServer() as x, TempDir() as logs:
            cwd = os.path.join(logs, "cwd")
            os.mkdir(cwd)
            app = x.start(PROBE, cwd, {"CORVEL_MAIN_SIGNAL_AT_EXIT": str(int(signal.SIGSEGV))}, logs=logs)
            app.wait_frames(3)
            result = app.close()
            self.assertEqual((result.status, result.stderr), (1, SIGNAL_LINES[signal.SIGSEGV]))
            self.assertEqual(read_report(app.report_path)["releases"], ALL_RELEASES)


if __name__ == "__main__":
    unittest.main()
