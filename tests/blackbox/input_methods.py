"""Real X input methods for the black-box tests: a Japanese locale, uim, fcitx5 and ibus servers
with private homes, and the X window tree the input methods draw into.

    with TempDir() as folder:
        locale = japanese_locale(folder)          # ja_JP.UTF-8 built with localedef, LOCPATH
        with XServer() as x, InputMethodServer(x, UIM, folder, locale) as im:
            app = x.start(PROBE, cwd, im.client_env)
            before = viewable_windows(x)          # [Window(id, x, y, width, height), ...]

Each server runs with a home of its own, in HOME and in the password database as it sees it
(through nss_wrapper): Anthy keeps what it learns in the password database's home, and uim
looks for its user file there, unless LIBUIM_USER_SCM_FILE names it. Mozc's server refuses to
run as root: run by root, ibus with Mozc runs as the user nobody (util-linux's setpriv), the
home made its own. A server is registered (XIM_SERVERS on the root window) before the program starts:
GLFW opens the input method once, at initialisation. Every process a server starts carries a
marker in its environment, and all of them, helper daemons included, are ended by their
process ids when the server is left.
"""

import ctypes
import ctypes.util
import dataclasses
import glob
import os
import pwd
import re
import signal
import subprocess
import time
import unittest
from dataclasses import dataclass, field

from harness import centre, rectangle, settled_rectangle, wait_until

FIELD_LABEL = "ここに日本語入力"
LAST_ITEM = "デモ・ウインドウ表示"

LOCALE = "ja_JP.UTF-8"
SESSION_MARKER = "CORVEL_INPUT_METHOD_SESSION"
NSS_WRAPPER = (glob.glob("/usr/lib/*/libnss_wrapper.so") or ["libnss_wrapper.so"])[0]


def japanese_locale(folder):
    """The environment of a ja_JP.UTF-8 locale compiled into folder (C.UTF-8 is not enough:
    XOpenIM fails in it)."""
    locales = os.path.join(folder, "locales")
    os.makedirs(locales, exist_ok=True)
    result = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, LOCALE)],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        first_error = (result.stderr.strip().splitlines() or ["no message"])[0]
        raise RuntimeError(f"localedef could not compile {LOCALE} (its sources come with the locales package): "
                           + first_error)
    return {"LOCPATH": locales, "LANG": LOCALE, "LC_ALL": LOCALE}


@dataclass
class InputMethod:
    """How to run one input method: its command, its server name, its files in the private
    home and environment, the key that turns Japanese input on and off, the keys that convert
    'nihongo' into 日本語 (left selected, for Return to commit) and those that then open the
    candidate list."""
    name: str
    command: list
    server: str
    toggle: str
    convert: list
    candidates: list
    files: dict = field(default_factory=dict)
    env: dict = field(default_factory=dict)
    # Commands run in the server's environment once it is registered, each until it succeeds.
    ready: list = field(default_factory=list)
    # How far below the spot location the input method stands its candidate window, in pixels,
    # and how far to its right (its left edge).
    list_offset: int = 0
    list_dx: int = 0
    # Whether the candidate list stands below the clause being converted (else below the
    # composition's start), and the keys that go on to the next clause and open its list.
    list_follows_clause: bool = True
    # Whether it lists suggestions for the reading while it is typed, in its candidate window.
    suggests: bool = False
    next_clause: list = field(default_factory=lambda: ["Right", "space"])
    # Files the input method needs, where the test set or the system may lack them (Ubuntu
    # 24.04 has no ibus-anthy): without them its tests skip.
    needs: list = field(default_factory=list)
    # Its server refuses to run as root: root runs it as the user nobody.
    refuses_root: bool = False


UIM = InputMethod(
    name="uim", command=["uim-xim", "--engine=anthy"], server="uim", toggle="shift+space",
    convert=["space"], candidates=["space", "space"],
    # Without core fonts (Xvfb has none) uim-xim ends at the first preedit unless it draws
    # with Xft.
    files={"uim.scm": "(define default-im-name 'anthy)\n(define uim-xim-use-xft-font? #t)\n"},
    env={"LIBUIM_USER_SCM_FILE": "{home}/uim.scm", "UIM_CANDWIN_PROG": "uim-candwin-gtk3"},
    # In the on-the-spot style uim-xim stands its candidate window 35 px below the spot, as it
    # does for every program (where GTK's XIM module puts the spot: the line's bottom).
    list_offset=35)

FCITX5 = InputMethod(
    name="fcitx5", command=["fcitx5", "--disable=dbus,wayland,waylandim,notificationitem,kimpanel"],
    server="fcitx", toggle="ctrl+space",
    convert=["space"], candidates=["space", "space"],
    # Anthy learns from each commit which candidate comes first; through fcitx5-anthy it does
    # not, so that no case changes what the next one converts to.
    files={".config/fcitx5/profile": "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
                                     "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                     "[Groups/0/Items/1]\nName=anthy\nLayout=\n\n[GroupOrder]\n0=Default\n",
           ".config/fcitx5/conf/anthy.conf": "[General]\nLearnOnManualCommit=False\nLearnOnAutoCommit=False\n"},
    env={"XDG_CONFIG_HOME": "{home}/.config"},
    # Over the spot, its own window shows the composition with the list below it, at the spot:
    # the caret, where the composition began.
    list_follows_clause=False)

IBUS = InputMethod(
    # The daemon with its XIM front end and its GTK panel (the candidate window), no settings
    # service: GSettings keeps its settings in a key file of the private home. The panel picks
    # the global engine once it is up, the first of preload-engines; left empty, it makes the
    # list itself (the US keyboard first) and switches to it, whatever engine was set before.
    # ibus-anthy starts in Latin input, Ctrl+J turns Japanese on and off.
    name="ibus", command=["ibus-daemon", "--xim", "--replace", "--config=disable",
                          "--panel=/usr/libexec/ibus-ui-gtk3", "--emoji-extension=disable"],
    server="ibus", toggle="ctrl+j", convert=["space"], candidates=["space", "space"],
    files={".config/glib-2.0/settings/keyfile": "[desktop/ibus/general]\npreload-engines=['anthy']\n"
                                                "engines-order=['anthy']\n"},
    # ibus-anthy is a Python program of Debian's python3 (with its gi module), whatever other
    # python3 comes first on the path.
    env={"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": "{home}/.config", "PATH": "/usr/bin:/bin"},
    # The panel's switch to Anthy: the engine of the focused context, or of the daemon's own
    # when none has the focus.
    ready=[["sh", "-c", 'test "$(ibus engine)" = anthy']],
    needs=["/usr/share/ibus/component/anthy.xml"])


# ibus with Mozc in place of Anthy, Mozc off at its start (Zenkaku_Hankaku turns it on and off).
# Mozc draws its candidate list in a window of its own (mozc_renderer, of mozc-utils-gui),
# which stands where the composition began, whatever clause is being converted: the spot the
# program gives reaches Mozc at once, as the right edge of the rectangle it hands its renderer,
# whose left edge stays where the spot was before the composition began. Its left edge stands
# 35 pixels left of that place, where its numbers column ends.
IBUS_MOZC = dataclasses.replace(
    IBUS, name="ibus-mozc", toggle="Zenkaku_Hankaku",
    files={".config/glib-2.0/settings/keyfile": "[desktop/ibus/general]\npreload-engines=['mozc-jp']\n"
                                                "engines-order=['mozc-jp']\n"},
    ready=[["sh", "-c", 'test "$(ibus engine)" = mozc-jp']],
    list_dx=-35, list_follows_clause=False, suggests=True,
    needs=["/usr/lib/ibus-mozc/ibus-engine-mozc", "/usr/lib/mozc/mozc_renderer"], refuses_root=True)

NOBODY = 65534


def missing_parts(method):
    """Why the input method cannot run here, or None."""
    missing = [path for path in method.needs if not os.path.exists(path)]
    return f"{method.name} is not installed ({', '.join(missing)} missing)" if missing else None


def ibus_version():
    """The version of the ibus installed here, as its tool says it ("1.5.29-rc2"), or None."""
    try:
        said = subprocess.run(["ibus", "version"], capture_output=True, text=True, timeout=10).stdout
    except OSError:
        return None
    return said.split()[-1] if said.startswith("IBus ") else None


class InputMethodServer:
    """One input method's server in an X server, with a home of its own under folder."""

    def __init__(self, x, method, folder, locale):
        self.x, self.method = x, method
        self.home = os.path.join(folder, method.name + "-home")
        self.logs = os.path.join(folder, method.name + ".log")
        env = {key: value.format(home=self.home) for key, value in method.env.items()}
        self.marker = {SESSION_MARKER: self.home}
        self.as_nobody = method.refuses_root and os.getuid() == 0
        self.uid = NOBODY if self.as_nobody else os.getuid()
        self.server_env = {**locale, **env, **self.marker, **self.private_user(folder), "HOME": self.home}
        self.client_env = {**locale, **self.marker, "XMODIFIERS": "@im=" + method.server}

    def private_user(self, folder):
        """The environment in which the password database gives this user the private home."""
        user = pwd.getpwuid(self.uid)
        passwd = os.path.join(folder, self.method.name + ".passwd")
        group = os.path.join(folder, self.method.name + ".group")
        with open(passwd, "w", encoding="utf-8") as file:
            file.write(f"{user.pw_name}:x:{user.pw_uid}:{user.pw_gid}::{self.home}:/bin/sh\n")
        with open(group, "w", encoding="utf-8") as file:
            file.write(f"{user.pw_name}:x:{user.pw_gid}:\n")
        return {"LD_PRELOAD": NSS_WRAPPER, "NSS_WRAPPER_PASSWD": passwd, "NSS_WRAPPER_GROUP": group}

    def __enter__(self):
        missing = missing_parts(self.method)
        if missing:
            raise unittest.SkipTest(missing)
        for name, text in self.method.files.items():
            path = os.path.join(self.home, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        self.give_home()
        self.log = open(self.logs, "wb")
        self.process = subprocess.Popen(self.command(self.method.command), env=self.x.env(self.server_env),
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until(self.registered, 30, what=f"{self.method.name} registered as an X input method")
            self.wait_ready()
        except BaseException:
            self.__exit__()
            raise
        return self

    def give_home(self):
        """Run as nobody: the home is its own, and the folders above it (the locale beside it,
        the password files) can be passed through."""
        if not self.as_nobody:
            return
        os.makedirs(self.home, exist_ok=True)
        os.chmod(os.path.dirname(self.home), 0o755)
        gid = pwd.getpwuid(NOBODY).pw_gid
        for folder, _, files in os.walk(self.home):
            for name in [folder, *(os.path.join(folder, file) for file in files)]:
                os.chown(name, NOBODY, gid)

    def command(self, command):
        """The command as the server's user runs it."""
        if not self.as_nobody:
            return command
        gid = pwd.getpwuid(NOBODY).pw_gid
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={gid}", "--clear-groups", *command]

    def registered(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.method.name} ended with status {self.process.returncode}")
        listed = self.x.tool("xprop", "-root", "XIM_SERVERS").stdout.decode().partition(" = ")[2]
        return f"@server={self.method.server}" in [name.strip() for name in listed.split(",")]

    def log_bytes(self):
        """What the server has written so far."""
        with open(self.logs, "rb") as file:
            return file.read()

    def wait_ready(self):
        """Waits until each of the method's ready commands succeeds."""
        for command in self.method.ready:
            wait_until(lambda: self.run(command), 30, what=" ".join(command))

    def run(self, command):
        """Whether a command run in the server's environment succeeds."""
        return subprocess.run(self.command(command), env=self.x.env(self.server_env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).returncode == 0

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        end_marked_processes(self.marker)
        self.log.close()


def marked_processes(marker):
    """Ids of the live processes whose environment carries the marker."""
    (key, value), = marker.items()
    wanted = f"{key}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as file:
                environment = file.read().split(b"\0")
            with open(f"/proc/{entry}/stat", "rb") as file:
                state = file.read().rpartition(b")")[2].split()[0]
        except OSError:
            continue
        if wanted in environment and state != b"Z":
            found.append(int(entry))
    return found


def end_marked_processes(marker):
    """Ends every process that carries the marker: helpers that went on by themselves
    (uim's helper server, its candidate window), each by its id."""
    for signal_number in (signal.SIGTERM, signal.SIGKILL):
        ids = marked_processes(marker)
        for pid in ids:
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while ids and time.monotonic() < deadline:
            time.sleep(0.05)
            ids = marked_processes(marker)
        if not ids:
            return


# ---- The X window tree

@dataclass(frozen=True)
class Window:
    id: int
    x: int
    y: int
    width: int
    height: int


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_xlib = None


def _library():
    global _xlib
    if _xlib is None:
        xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        ulong, pointer = ctypes.c_ulong, ctypes.POINTER
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDefaultRootWindow.restype = ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XQueryTree.argtypes = [ctypes.c_void_p, ulong, pointer(ulong), pointer(ulong),
                                    pointer(pointer(ulong)), pointer(ctypes.c_uint)]
        xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ulong, pointer(_WindowAttributes)]
        xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ulong, ulong, ctypes.c_int, ctypes.c_int,
                                               pointer(ctypes.c_int), pointer(ctypes.c_int), pointer(ulong)]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xlib.XInternAtom.restype = ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XGetSelectionOwner.restype = ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ulong]
        xlib.XSelectInput.argtypes = [ctypes.c_void_p, ulong, ctypes.c_long]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XPending.argtypes = [ctypes.c_void_p]
        xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xlib.XCreateSimpleWindow.restype = ulong
        xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                             ctypes.c_uint, ctypes.c_uint, ulong, ulong]
        xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ulong, ulong, ulong]
        xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ulong, ulong, ulong, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_void_p, ctypes.c_int]
        # Windows may go while the tree is walked: their errors are no reason to end.
        xlib.error_handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
        xlib.XSetErrorHandler(xlib.error_handler)
        _xlib = xlib
    return _xlib


def viewable_windows(x):
    """Every viewable window of the X server's tree, top-level or not, in root coordinates."""
    xlib = _library()
    display = xlib.XOpenDisplay(x.display.encode())
    if not display:
        raise RuntimeError(f"cannot open display {x.display}")
    root = xlib.XDefaultRootWindow(display)
    found = []

    def children(window):
        root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
        array, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not xlib.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent),
                               ctypes.byref(array), ctypes.byref(count)):
            return []
        ids = [array[i] for i in range(count.value)]
        if array:
            xlib.XFree(array)
        return ids

    def walk(window):
        for child in children(window):
            attributes = _WindowAttributes()
            if not xlib.XGetWindowAttributes(display, child, ctypes.byref(attributes)) \
                    or attributes.map_state != _IS_VIEWABLE:
                continue
            left, top, ignored = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            xlib.XTranslateCoordinates(display, child, root, 0, 0, ctypes.byref(left), ctypes.byref(top),
                                       ctypes.byref(ignored))
            found.append(Window(child, left.value, top.value, attributes.width, attributes.height))
            walk(child)

    try:
        walk(root)
    finally:
        xlib.XCloseDisplay(display)
    return found


# ---- An input method's server ended and started again while the program runs

def server_running(server):
    """Whether the server is there: whether its @server=NAME selection has an owner. The root
    window's XIM_SERVERS keeps the names of servers that have ended."""
    xlib = _library()
    display = xlib.XOpenDisplay(server.x.display.encode())
    if not display:
        raise RuntimeError(f"cannot open display {server.x.display}")
    try:
        atom = xlib.XInternAtom(display, f"@server={server.method.server}".encode(), True)
        return bool(atom) and xlib.XGetSelectionOwner(display, atom) != 0
    finally:
        xlib.XCloseDisplay(display)


def end_server(server, signal_number=signal.SIGTERM):
    """Ends every process of the server (helpers included) with the signal, those left with
    SIGTERM and SIGKILL, and waits until its selection has no owner. The programs carry the
    server's marker as well: the server's processes are those with its home."""
    for pid in marked_processes({"HOME": server.home}):
        try:
            os.kill(pid, signal_number)
        except ProcessLookupError:
            pass
    end_marked_processes({"HOME": server.home})
    server.process.wait(10)
    wait_until(lambda: not server_running(server), 10, what=f"{server.method.name} gone")


def start_server_again(server):
    """Starts the server's command again, as at first, and waits until it owns its selection,
    has announced itself on the root window's XIM_SERVERS (the change that programs watch for)
    and is ready, as at first."""
    with XimServersWatch(server.x) as watch:
        server.process = subprocess.Popen(server.command(server.method.command), env=server.x.env(server.server_env),
                                          stdin=subprocess.DEVNULL, stdout=server.log, stderr=subprocess.STDOUT)
        wait_until(lambda: server.process.poll() is None and server_running(server), 30,
                   what=f"{server.method.name} running again")
        watch.wait(10)
    server.wait_ready()


class XimServersWatch:
    """The root window's XIM_SERVERS watched from a connection of its own: wait() returns once a
    server has announced itself there since the watch began (each does so when it starts,
    whether or not its name is listed already)."""

    _PROPERTY_NOTIFY, _PROPERTY_CHANGE_MASK = 28, 1 << 22

    def __init__(self, x):
        self.x = x

    def __enter__(self):
        xlib = _library()
        self.display = xlib.XOpenDisplay(self.x.display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {self.x.display}")
        self.atom = xlib.XInternAtom(self.display, b"XIM_SERVERS", False)
        xlib.XSelectInput(self.display, xlib.XDefaultRootWindow(self.display), self._PROPERTY_CHANGE_MASK)
        xlib.XSync(self.display, False)
        return self

    def wait(self, timeout):
        xlib = _library()
        event = (ctypes.c_long * 24)()  # an XEvent; XPropertyEvent's atom is its sixth word

        def announced():
            while xlib.XPending(self.display):
                xlib.XNextEvent(self.display, event)
                if event[0] & 0xFFFFFFFF == self._PROPERTY_NOTIFY and event[5] == self.atom:
                    return True
            return False
        wait_until(announced, timeout, what="an input method announced on XIM_SERVERS")

    def __exit__(self, *exc):
        _library().XCloseDisplay(self.display)


class SilentServer:
    """A server that announces itself as an input method's does, and never answers: its window
    owns @server=NAME and its name is appended to the root window's XIM_SERVERS, from a
    connection that never reads its requests. As a server stuck in its start is seen, or one
    that dropped a client's first request (fcitx5 now and then does, as it announces itself)."""

    _XA_ATOM, _PROP_MODE_APPEND = 4, 2

    def __init__(self, x, name):
        self.x, self.name = x, name

    def __enter__(self):
        xlib = _library()
        self.display = xlib.XOpenDisplay(self.x.display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {self.x.display}")
        root = xlib.XDefaultRootWindow(self.display)
        window = xlib.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        selection = xlib.XInternAtom(self.display, f"@server={self.name}".encode(), False)
        xlib.XSetSelectionOwner(self.display, selection, window, 0)
        for name in (b"LOCALES", b"TRANSPORT"):  # the targets a server answers for
            xlib.XInternAtom(self.display, name, False)
        listed = ctypes.c_ulong(selection)
        xlib.XChangeProperty(self.display, root, xlib.XInternAtom(self.display, b"XIM_SERVERS", False),
                             self._XA_ATOM, 32, self._PROP_MODE_APPEND, ctypes.byref(listed), 1)
        xlib.XSync(self.display, False)
        return self

    def __exit__(self, *exc):
        _library().XCloseDisplay(self.display)


# ---- What a user does in the input method cases

def click_into_field(x, app):
    """Once the program has drawn its test window whole, clicks into its text field and waits
    until the field is being edited."""
    settled_rectangle(app, "item", LAST_ITEM)
    # The pointer away first: a synchronous move to where it already is (the last case's
    # click) waits many seconds for a motion that never comes. Then into the window's corner,
    # so that the click's move is a motion inside the window: GLFW 3.4 reports no position it
    # reported last (where the window appeared under the pointer), and Dear ImGui 1.90's GLFW
    # backend, as the pointer comes back in, puts back the position it held when it left.
    x.xdotool("mousemove", "0", "0")
    left, top, _, _ = app.client_area()
    x.xdotool("mousemove", "--sync", str(left + 1), str(top + 1))
    app.click(*centre(rectangle(app.report(), "item", FIELD_LABEL)))
    x.activate(app.window)
    app.wait_report(lambda r: r["imeCaret"].split(",")[:2] != ["1", "1"], what="the field being edited")


# libX11 1.8 says this when it loses its record of the key events it made itself (a second
# one made before the program read the first, as ibus answers a program kept busy:
# modules/im/ximcp/imDefLkup.c, _XimFabricateSerial). The program keeps the commit such a key
# carries (app/platform/x11_input_method.cpp), but Xlib's line goes to standard error first.
XLIB_FABRICATION_LINE = re.compile(rb"[^\n]*/modules/im/ximcp/imDefLkup\.c,\d+: Tried to fabricate a wrong key event\.\n")


def program_stderr(result):
    """The program's standard error, without libX11 1.8's line above."""
    return XLIB_FABRICATION_LINE.sub(b"", result.stderr)


class Typing:
    """Keys pressed and text typed in the X server self.x, at a person's pace."""

    def keys(self, *names):
        for name in names:
            self.x.xdotool("key", "--delay", "60", name)

    def type(self, text):
        self.x.xdotool("type", "--delay", "60", text)
