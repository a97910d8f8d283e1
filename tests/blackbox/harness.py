"""Black-box harness: the real program in a private X server.

    from harness import XServer, Program, TempDir

    with XServer() as x:                      # Xvfb on a free display (-displayfd), openbox
        with TempDir() as cwd:
            app = x.start(PROBE, cwd)         # waits until the "Corvel" window is mapped
            app.wait_frames(10)               # frames presented, from the test build's report
            report = app.report()             # dict of the state report (probe only)
            shot = x.screenshot()             # Image of the whole screen
            area = app.client_area()          # (x, y, width, height) of the content area
            x.activate(app.window); x.xdotool("type", "日本語")
            result = app.close()              # WM close request; Result(status, stdout, stderr)

    XServer(window_manager=False, extensions=["-extension", "GLX"])  # variants
    run_without_display(binary, cwd)          # Result of a run with no DISPLAY at all

Environment: CORVEL_BIN (product), CORVEL_PROBE (test build). The program runs with Mesa's
software renderer; LP_NUM_THREADS keeps its threads few. Report texts are hex; decode with
text_of(report, key).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass

BIN = os.environ.get("CORVEL_BIN", "")
PROBE = os.environ.get("CORVEL_PROBE", "")


def gui_library_version():
    """The Dear ImGui version the program runs with: the one its build found (handed on by the
    build's test set-up), else the one pkg-config finds here."""
    version = os.environ.get("CORVEL_GUI_VERSION")
    if version:
        return version
    return subprocess.run(["pkg-config", "--modversion", "imgui"], check=True, capture_output=True,
                          text=True).stdout.strip()


# The test window's title, which the library also saves its place and size under.
TEST_WINDOW = f"[ImGui: v{gui_library_version()}] テスト by Zarvo 2023/07"

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024
START_TIMEOUT = 30.0


@dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes


def base_environment(extra=None):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.setdefault("LP_NUM_THREADS", "2")
    env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    env["NO_AT_BRIDGE"] = "1"  # GTK: no accessibility bus in a private X server
    # GTK's own input method in dialogs: an installed input method's module (uim's, say) would
    # start helper processes that outlive the run. Tests of input methods set their own.
    env["GTK_IM_MODULE"] = "gtk-im-context-simple"
    env.update(extra or {})
    return env


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class TempDir:
    """A temporary working directory, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="corvel-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def parse_report(text):
    report = {}
    releases = []
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "release":
            releases.append(value)
        else:
            report[key] = value
    report["releases"] = releases
    return report


def text_of(report, key):
    return bytes.fromhex(report.get(key, "")).decode("utf-8")


def read_report(path):
    try:
        with open(path, encoding="utf-8") as file:
            return parse_report(file.read())
    except FileNotFoundError:
        return None


def run_without_display(binary, cwd, extra_env=None, timeout=30):
    completed = subprocess.run([binary], cwd=cwd, env=base_environment(extra_env),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Result(completed.returncode, completed.stdout, completed.stderr)


class Image:
    """An RGB screenshot: pixel(x, y) -> (r, g, b)."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(raw):
        # P6 <width> <height> <maxval> <binary rgb>
        fields = []
        position = 0
        while len(fields) < 4:
            while raw[position:position + 1].isspace():
                position += 1
            if raw[position:position + 1] == b"#":
                position = raw.index(b"\n", position) + 1
                continue
            end = position
            while not raw[end:end + 1].isspace():
                end += 1
            fields.append(raw[position:end])
            position = end
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, raw[position + 1:position + 1 + width * height * 3])

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def crop(self, x, y, width, height):
        rows = [self.data[((y + row) * self.width + x) * 3:((y + row) * self.width + x + width) * 3]
                for row in range(height)]
        return Image(width, height, b"".join(rows))

    def count(self, predicate):
        return sum(1 for i in range(0, len(self.data), 3) if predicate(tuple(self.data[i:i + 3])))

    def differs(self, other):
        return sum(1 for i in range(0, min(len(self.data), len(other.data)), 3)
                   if self.data[i:i + 3] != other.data[i:i + 3])

    def save_png(self, path):
        ppm = b"P6 %d %d 255\n" % (self.width, self.height) + self.data
        subprocess.run(["convert", "ppm:-", path], input=ppm, check=True)


class XServer:
    """A private Xvfb on a free display, with a small window manager unless asked otherwise."""

    def __init__(self, window_manager=True, extensions=()):
        self.window_manager = window_manager
        self.extensions = list(extensions)
        self.processes = []

    def __enter__(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp", "-noreset", *self.extensions],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        if self.window_manager:
            self.processes.append(subprocess.Popen(
                ["openbox", "--config-file", "/dev/null"], env=self.env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: self.tool("wmctrl", "-m").returncode == 0, 10, what="window manager")
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()

    def env(self, extra=None):
        env = base_environment(extra)
        env["DISPLAY"] = self.display
        return env

    def tool(self, *command, check=False, input=None):
        return subprocess.run(list(command), env=self.env(), capture_output=True, timeout=60,
                              check=check, input=input)

    def xdotool(self, *arguments):
        return self.tool("xdotool", *arguments, check=True).stdout.decode()

    def activate(self, window):
        self.tool("xdotool", "windowactivate", "--sync", str(window))
        self.tool("xdotool", "windowfocus", "--sync", str(window))

    def screenshot(self):
        raw = self.tool("import", "-window", "root", "-depth", "8", "ppm:-", check=True).stdout
        return Image.from_ppm(raw)

    def start(self, binary, cwd, extra_env=None, wait_for_window=True, logs=None):
        """Starts binary in cwd; its output, and the state report, go to logs (default cwd)."""
        program = Program(self, binary, cwd, extra_env, logs or cwd)
        if wait_for_window:
            program.wait_for_window()
        return program


class Program:
    """The program running in an XServer; its output is collected to files."""

    def __init__(self, x, binary, cwd, extra_env, logs):
        self.x, self.cwd = x, cwd
        self.report_path = os.path.join(logs, "state-report.txt")
        self.stdout_file = open(os.path.join(logs, "stdout.bin"), "w+b")
        self.stderr_file = open(os.path.join(logs, "stderr.bin"), "w+b")
        env = self.environment({"CORVEL_STATE_REPORT": self.shown_path(self.report_path),
                                **(extra_env or {})})
        self.process = subprocess.Popen(self.command(binary), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.stdout_file, stderr=self.stderr_file)
        self.window = None

    # How the program is started; a subclass runs it through another loader.
    def command(self, binary):
        return [binary]

    def environment(self, extra):
        return self.x.env(extra)

    def shown_path(self, path):
        """A path of this machine as the program sees it."""
        return path

    def find_window(self):
        found = self.x.tool("xdotool", "search", "--all", "--pid", str(self.process.pid), "--name", "^Corvel$")
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def wait_for_window(self):
        def mapped():
            if self.process.poll() is not None:
                raise RuntimeError(f"program ended with status {self.process.returncode}: "
                                   f"{self.stderr_bytes()!r}")
            window = self.find_window()
            if window and b"IsViewable" in self.x.tool("xwininfo", "-id", str(window)).stdout:
                return window
            return None
        self.window = wait_until(mapped, START_TIMEOUT, what="the Corvel window")
        return self.window

    def report(self):
        return read_report(self.report_path)

    def wait_report(self, predicate, timeout=20, what="state report"):
        def check():
            report = self.report()
            return report if report and predicate(report) else None
        return wait_until(check, timeout, what=what)

    def wait_frames(self, count, timeout=30):
        """Waits until the program has presented at least count frames since it started."""
        return self.wait_report(lambda r: int(r.get("swaps", "0")) >= count, timeout,
                                what=f"{count} frames")

    def client_area(self):
        info = self.x.tool("xwininfo", "-id", str(self.window), check=True).stdout.decode()
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def click(self, x, y, button=1):
        """Click at a point of the content area, through XTEST."""
        left, top, _, _ = self.client_area()
        self.x.xdotool("mousemove", "--sync", str(left + x), str(top + y))
        self.x.xdotool("click", str(button))

    def drag(self, from_x, from_y, to_x, to_y):
        """Drags with the left button between two points of the content area, through XTEST."""
        left, top, _, _ = self.client_area()
        self.x.xdotool("mousemove", "--sync", str(left + from_x), str(top + from_y))
        self.x.xdotool("mousedown", "1", "sleep", "0.1")
        for step in range(1, 11):
            x = from_x + (to_x - from_x) * step // 10
            y = from_y + (to_y - from_y) * step // 10
            self.x.xdotool("mousemove", "--sync", str(left + x), str(top + y), "sleep", "0.03")
        self.x.xdotool("sleep", "0.1", "mouseup", "1")

    def request_close(self):
        self.x.tool("wmctrl", "-i", "-c", hex(self.window))

    def stderr_bytes(self):
        self.stderr_file.flush()
        with open(self.stderr_file.name, "rb") as file:
            return file.read()

    def stdout_bytes(self):
        with open(self.stdout_file.name, "rb") as file:
            return file.read()

    def wait(self, timeout=30):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        result = Result(status, self.stdout_bytes(), self.stderr_bytes())
        self.stdout_file.close()
        self.stderr_file.close()
        return result

    def close(self, timeout=30):
        self.request_close()
        return self.wait(timeout)

    def send_signal(self, number):
        self.process.send_signal(number)
        return self.wait()


def atlas_fonts(report):
    """The fonts of the atlas from a state report: [(name, size), ...] in atlas order."""
    fonts = []
    for i in range(int(report["fonts"])):
        name, _, size = report[f"font.{i}"].partition(",")
        fonts.append((bytes.fromhex(name).decode(), size))
    return fonts


def assert_early_exit(test, expected, result, written, report):
    """An early end as expected: its exact standard error, status, no standard output, the
    files left in the working directory and, where expected.releases is a list, the releases
    that the test build's report shows."""
    test.assertEqual(result.stderr, expected.stderr)
    test.assertEqual(result.status, expected.status)
    test.assertEqual(result.stdout, b"")
    test.assertEqual(sorted(written), expected.written, "files in the working directory")
    if expected.releases is not None:
        test.assertEqual(report["releases"] if report else [], expected.releases)


class XServerTestCase(unittest.TestCase):
    """Test cases that each start their own program in one X server shared by the class."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)


__all__ = ["BIN", "PROBE", "assert_early_exit", "atlas_fonts", "Image", "Program", "Result", "TempDir", "XServer", "read_report",
           "run_without_display", "signal", "text_of", "wait_until", "XServerTestCase"]


def rectangle(report, kind, text):
    """(x, y, width, height) in content-area pixels that the test build recorded in the last
    frame for a widget ("item", by label), a drawn text ("text", "popupText") or a window's
    close button ("closeButton", by window name); None when it was not drawn."""
    value = report.get(f"{kind}.{text.encode().hex()}")
    return tuple(int(number) for number in value.split(",")) if value else None


def centre(rect):
    x, y, width, height = rect
    return x + width // 2, y + height // 2


def bind_keys(x, text):
    """Binds every character of text that the keyboard lacks to a spare key code, once, with
    X11's keyboard-mapping call. xdotool then types those characters with plain key presses;
    otherwise it rebinds a scratch key for each character while typing, and a program that
    reads its key presses after the next rebinding sees the wrong character."""
    import ctypes
    import ctypes.util
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    xlib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int)]
    xlib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    xlib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(x.display.encode())
    if not display:
        raise RuntimeError(f"cannot open display {x.display}")
    try:
        lowest, highest, width = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        xlib.XDisplayKeycodes(display, ctypes.byref(lowest), ctypes.byref(highest))
        count = highest.value - lowest.value + 1
        table = xlib.XGetKeyboardMapping(display, lowest.value, count, ctypes.byref(width))
        rows = [[table[code * width.value + level] for level in range(width.value)] for code in range(count)]
        xlib.XFree(table)
        present = {symbol for row in rows for symbol in row}
        spare = [lowest.value + code for code in range(count) if not any(rows[code])]
        for character in dict.fromkeys(text):
            point = ord(character)
            symbol = point if 0x20 <= point <= 0x7E or 0xA0 <= point <= 0xFF else 0x01000000 + point
            if symbol in present:
                continue
            row = (ctypes.c_ulong * width.value)(*([symbol] * width.value))
            xlib.XChangeKeyboardMapping(display, spare.pop(), width.value, row, 1)
            present.add(symbol)
        xlib.XSync(display, 0)
    finally:
        xlib.XCloseDisplay(display)
    time.sleep(0.3)  # programs take the new mapping from the notification it sends them


def settled_rectangle(app, kind, text, timeout=20):
    """The rectangle of rectangle() once two reports of different frames agree on it: a new
    list or window takes its place and size from its content in its first frames."""
    seen = []

    def settled(report):
        seen.append((report.get("swaps"), rectangle(report, kind, text)))
        return len(seen) > 1 and seen[-1][1] and seen[-1][1] == seen[-2][1] and seen[-1][0] != seen[-2][0]
    app.wait_report(settled, timeout, what=f"{kind} {text!r} in place")
    return seen[-1][1]
