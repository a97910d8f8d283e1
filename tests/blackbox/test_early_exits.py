"""Every way the program ends early: exact bytes on standard error, exit status, nothing else.

Each case names how the program is started, what it is then done to it, and the exact output
and status expected; for the test build also what its report shows of the release chain
before the process ended.
"""

import os
import signal
import unittest
from dataclasses import dataclass, field

from harness import BIN, PROBE, assert_early_exit, TempDir, XServer, read_report, run_without_display

TRACE_FATAL = b"fatal(54)" + b" " * 16 + b"sysFatal\n"
ALL_RELEASES = ["igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow",
                "glfwTerminate"]


def broken_opengl_library(cwd):
    libraries = os.path.join(cwd, "lib")
    os.mkdir(libraries)
    with open(os.path.join(libraries, "libGL.so.1"), "wb") as broken:
        broken.write(b"this is not a shared object\n" * 100)
    return {"LD_LIBRARY_PATH": libraries}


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
    signal: object       # sent once the window shows frames, or None
    status: int
    stderr: bytes
    releases: list       # from the test build's report; None for the product binary
    written: list = field(default_factory=list)  # files left in the working directory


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
]

SERVERS = {
    "wm": {},
    "plain": {"window_manager": False},
    "no-glx": {"window_manager": False, "extensions": ["-extension", "GLX"]},
}


class EarlyExitTest(unittest.TestCase):
    def run_case(self, server, binary, environment, action, logs):
        cwd = os.path.join(logs, "cwd")
        os.mkdir(cwd)
        if callable(environment):
            environment = environment(logs)
        if server is None:
            return run_without_display(binary, cwd, environment), os.listdir(cwd), None
        with XServer(**SERVERS[server]) as x:
            app = x.start(binary, cwd, environment, wait_for_window=action is not None, logs=logs)
            if action is not None:
                app.wait_frames(3)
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
                                                        case.signal, logs)
                assert_early_exit(self, case, result, written, report)


if __name__ == "__main__":
    unittest.main()
