"""Wine harness: the Windows build of the program under Wine, in a private X server.

    from wine import WINDOWS_BIN, WINDOWS_PROBE, TempDir, WineSession   # and harness.py's helpers

    with WineSession() as wine:                    # XServer (harness.py) + the Wine prefix
        wine.place_fonts({"meiryob.ttc": IPA_GOTHIC, "meiryo.ttc": None})  # file, or a directory
        with TempDir() as cwd:
            app = wine.start(WINDOWS_PROBE, cwd)   # a harness.Program: report(), close(), ...
            result = app.close()
        wine.windows_status(WINDOWS_BIN, cwd)      # the exit code as cmd.exe reports it
        wine.run_script(["chcp"], cwd, console=True)  # cmd.exe lines in a console: their output

Environment: CORVEL_WINDOWS_BIN, CORVEL_WINDOWS_PROBE (the .exe files); linked_versions() reads
the versions of the libraries in them from the headers beside CORVEL_WINDOWS_BIN. One 64-bit Wine prefix
serves the whole run: made with wineboot at first use, removed at exit. Each session starts the
prefix's wineserver itself, starts the prefix's system processes with it, and ends them all:
wine.server_messages() is what the server wrote.
C:\\WINDOWS\\fonts is the prefix's drive_c/windows/Fonts; the state report is handed to the
program as a Z: path. Wine reports an exit code to Linux in 8 bits: -1 arrives as 255.
"""

import atexit
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))

from harness import (Program, TempDir, XServer, assert_early_exit, atlas_fonts, read_report,  # noqa: E402
                     text_of, wait_until)

WINDOWS_BIN = os.environ.get("CORVEL_WINDOWS_BIN", "")
WINDOWS_PROBE = os.environ.get("CORVEL_WINDOWS_PROBE", "")
# The headers of the libraries' Windows builds (scripts/windows/build.sh), beside the program.
LIBRARY_HEADERS = os.path.join(os.path.dirname(WINDOWS_BIN), "deps", "include")


def header_defines(path, names):
    """The values of the #define lines of NAMES in a header, in the order of NAMES."""
    with open(path, encoding="utf-8") as header:
        defines = dict(re.findall(r"^#define (\w+)\s+(\S+)", header.read(), re.MULTILINE))
    return [defines[name].strip('"') for name in names]


def linked_versions():
    """The versions of Dear ImGui and GLFW linked into the program, from their headers (GLFW's
    without a revision of 0, as its releases are named: 3.4)."""
    imgui, = header_defines(os.path.join(LIBRARY_HEADERS, "imgui", "imgui.h"), ["IMGUI_VERSION"])
    glfw = header_defines(os.path.join(LIBRARY_HEADERS, "GLFW", "glfw3.h"),
                          ["GLFW_VERSION_MAJOR", "GLFW_VERSION_MINOR", "GLFW_VERSION_REVISION"])
    return imgui, ".".join(glfw[:2] if glfw[2] == "0" else glfw)

# Quiet Wine (below), a 64-bit prefix, and Mesa's software renderer drawing on the program's own
# thread, so that programs run side by side start no renderer threads. The renderer's threads
# play no part in how a program exits: the fault that sometimes followed the last release under
# Wine 8, with or without them, was xinput's unload race (keepXInputLoaded, platform_win32.cpp).
#
# Quiet: silent but for the errors of Wine's memory set-up, so that a start Wine itself fails
# says why (below) instead of looking like the program ending with status 1 and no word.
WINE_ENVIRONMENT = {"WINEDEBUG": "-all,err+virtual", "WINEARCH": "win64", "LP_NUM_THREADS": "0"}

# Wine without address-space randomisation. Debian 12's Wine 8.0 ships no preloader, the small
# program that reserves the addresses Wine must have before anything else is mapped. Its loader,
# wine64, is not position-independent and sits at 0x7d000000; with randomisation the kernel puts
# the loader's brk heap anywhere in the GiB above it, and about one process start in two thousand
# the heap covers 0x7ffe0000, where Wine must map the shared user data. Wine then ends the
# process with status 1 before the program runs ("err:virtual:virtual_alloc_first_teb wine:
# failed to map the shared user data: c0000018"). Without randomisation the heap always starts
# just past the loader (0x7d005000), far below. The setting (personality ADDR_NO_RANDOMIZE) is
# kept across exec, so it holds for every process Wine starts in turn: the prefix's system
# processes and the programs that start others. scripts/windows/test.sh skips the suite where
# the machine refuses it.
WINE = ["setarch", "--addr-no-randomize", shutil.which("wine") or "wine"]


def wine_major_version():
    """The major version of the installed Wine ("wine-8.0 (Debian ...)": 8), 0 when none is."""
    if not shutil.which("wine"):
        return 0
    found = re.match(r"wine-(\d+)", subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout)
    return int(found.group(1)) if found else 0


WINE_MAJOR = wine_major_version()

_prefix = None


def windows_path(path):
    """The Z: path under which Wine shows an absolute Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def shared_prefix():
    """The Wine prefix of this run, made once."""
    global _prefix
    if _prefix is None:
        _prefix = tempfile.mkdtemp(prefix="corvel-wine-")
        atexit.register(shutil.rmtree, _prefix, True)
        # No installers for .NET and the HTML engine: the program needs neither.
        env = {**os.environ, **WINE_ENVIRONMENT, "WINEPREFIX": _prefix, "WINEDLLOVERRIDES": "mscoree,mshtml="}
        env.pop("DISPLAY", None)
        subprocess.run([*WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
        subprocess.run(["wineserver", "--wait"], env=env, timeout=120)
    return _prefix


class WineProgram(Program):
    """A harness Program whose binary is a Windows executable run by Wine."""

    def __init__(self, session, exe, cwd, extra_env, logs):
        self.session = session
        super().__init__(session.x, exe, cwd, extra_env, logs)

    def command(self, binary):
        return [*WINE, binary]

    def environment(self, extra):
        return self.session.env(extra)

    def shown_path(self, path):
        return windows_path(path)


class WineSession:
    """A private X server (harness.XServer with these options) and the run's Wine prefix on it."""

    def __init__(self, **x_options):
        self.x = XServer(**x_options)
        self.prefix = shared_prefix()
        self.fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")

    def __enter__(self):
        self.x.__enter__()
        # The session's own wineserver, up until the session ends. Debian's wineserver command
        # starts a server with -p0: it quits as soon as its last program has ended, and a
        # program whose start overlaps that quitting can be ended by the server with status 1
        # and no word of its own. What the server writes (protocol errors, processes it ends)
        # goes to the session's log, not into the output of whichever program started it.
        self.server_log = tempfile.TemporaryFile()
        subprocess.run(["wineserver", "--persistent"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=self.server_log, check=True, timeout=60)
        # The session's system processes (services.exe and the rest) start with the first
        # program and live as long as the server. Started here, by a program of no test, they
        # hold none of a test program's streams: no output file and no console stay open.
        subprocess.run([*WINE, "cmd", "/c", "exit"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)
        return self

    def __exit__(self, *exc):
        # The prefix's wineserver and desktop process belong to this X server: end them with it.
        subprocess.run(["wineserver", "--kill"], env=self.env(), timeout=60)
        self.server_log.close()
        self.place_fonts({})
        self.x.__exit__(*exc)

    def server_messages(self):
        """What the session's wineserver has written so far."""
        self.server_log.seek(0)
        return self.server_log.read()

    def env(self, extra=None):
        return self.x.env({**WINE_ENVIRONMENT, "WINEPREFIX": self.prefix, **(extra or {})})

    def place_fonts(self, fonts):
        """Makes C:\\WINDOWS\\fonts hold exactly these names: a symlink to a file, or (for None)
        an empty directory."""
        for name in os.listdir(self.fonts):
            path = os.path.join(self.fonts, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        for name, target in fonts.items():
            path = os.path.join(self.fonts, name)
            if target is None:
                os.mkdir(path)
            else:
                os.symlink(target, path)

    def start(self, exe, cwd, extra_env=None, wait_for_window=True, logs=None):
        program = WineProgram(self, exe, cwd, extra_env, logs or cwd)
        if wait_for_window:
            program.wait_for_window()
        return program

    def run_script(self, lines, cwd, extra_env=None, console=False, timeout=60):
        """Runs cmd.exe lines (as a .cmd file in cwd) and returns what they print. With console,
        on a pseudo-terminal: Wine then gives the processes a console of their own."""
        script = os.path.join(cwd, "script.cmd")
        with open(script, "w", encoding="utf-8", newline="\r\n") as file:
            file.write("".join(f"@{line}\n" for line in lines))
        command = [*WINE, "cmd", "/c", windows_path(script)]
        env = self.env(extra_env)
        if console:
            leader, follower = pty.openpty()
            process = subprocess.Popen(command, cwd=cwd, env=env, stdin=follower, stdout=follower,
                                       stderr=follower, start_new_session=True)
            os.close(follower)
            output = b""
            deadline = time.monotonic() + timeout
            while chunk := _read_terminal(leader, deadline):
                output += chunk
            os.close(leader)
            process.wait(timeout)
        else:
            output = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=timeout).stdout
        os.remove(script)
        return output.decode(errors="replace")

    def windows_status(self, exe, cwd, extra_env=None):
        """Runs exe from cmd.exe and returns its exit code as Windows reports it (%ERRORLEVEL%)."""
        output = self.run_script([f'"{windows_path(exe)}" >NUL 2>NUL', "echo status=%ERRORLEVEL%"], cwd, extra_env)
        match = re.search(r"^status=(-?\d+)", output, re.MULTILINE)
        if match is None:
            raise AssertionError(f"no status from cmd.exe: {output!r}")
        return int(match.group(1))


def _read_terminal(leader, deadline):
    """The next output of a pseudo-terminal; empty once every writer has closed it. A terminal
    still held open at the deadline is a failure, not a wait without end."""
    if not select.select([leader], [], [], max(0, deadline - time.monotonic()))[0]:
        raise TimeoutError("the console's terminal was still open at the deadline")
    try:
        return os.read(leader, 4096)
    except OSError:  # EIO: no process holds the terminal any more
        return b""


__all__ = ["WINDOWS_BIN", "WINDOWS_PROBE", "TempDir", "WineProgram", "WineSession", "assert_early_exit",
           "atlas_fonts", "read_report",
           "shared_prefix", "text_of", "wait_until", "windows_path"]
