"""The native file-open dialog of the real program: GTK's file chooser, driven through XTEST."""

import glob
import os
import shutil
import subprocess
import time
import unittest

from harness import (XServerTestCase, PROBE, TempDir, bind_keys, centre, rectangle, settled_rectangle, text_of,
                     wait_until)

BUTTON_LABEL = "ファイルを開く"
DIALOG_TITLE = "ファイルを開く"
LINE_PREFIX = "選択ファイル名 = "
# GTK keeps its chooser settings in memory: a private X server has no session bus for dconf.
ENVIRONMENT = {"GSETTINGS_BACKEND": "memory"}
# From Ubuntu 26.04 GTK's images load through glycin, which runs its loaders in bwrap; where
# bwrap can make no namespace (a chroot, a system without user namespaces) it runs them
# unsandboxed and writes this line on standard error, once for each loader it starts.
GLYCIN = glob.glob("/usr/lib/*/libglycin-2.so.0")
GLYCIN_UNSANDBOXED = b"WARNING: Glycin running without sandbox.\n"


def images_load_unsandboxed():
    """Whether glycin is there and bwrap cannot make its sandbox here."""
    if not GLYCIN:
        return False
    if shutil.which("bwrap") is None:
        return True
    return subprocess.run(["bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"],
                          capture_output=True, timeout=30).returncode != 0


class FileDialogTest(XServerTestCase):

    def start(self, cwd, extra_env=None):
        app = self.x.start(PROBE, cwd, {**ENVIRONMENT, **(extra_env or {})})
        self.addCleanup(lambda: app.process.poll() is None and app.close())
        settled_rectangle(app, "item", BUTTON_LABEL)
        return app, app.report()

    def dialog_windows(self, app):
        found = self.x.tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.process.pid),
                            "--name", f"^{DIALOG_TITLE}$")
        return [int(window) for window in found.stdout.split()]

    def open_dialog(self, app):
        app.click(*centre(rectangle(app.report(), "item", BUTTON_LABEL)))
        dialog = wait_until(lambda: self.dialog_windows(app), 20, what="the file dialog")[0]
        self.x.activate(dialog)
        return dialog

    def test_choose_a_file_with_a_japanese_name_then_cancel(self):
        cwd = self.enterContext(TempDir())
        path = os.path.join(cwd, "資料", "日本語の名前.cpp")
        os.mkdir(os.path.dirname(path))
        with open(path, "w", encoding="utf-8") as file:
            file.write("int main() {}\n")
        app, report = self.start(cwd)

        # Open: the dialog belongs to the program's window, and no frame is built meanwhile.
        started, frames_before = time.monotonic(), int(report["frames"])
        time.sleep(1.0)
        report = app.report()
        rate = (int(report["frames"]) - frames_before) / (time.monotonic() - started)
        dialog = self.open_dialog(app)
        opened, frames_at_open = time.monotonic(), int(app.report()["frames"])
        transient = self.x.tool("xprop", "-id", str(dialog), "WM_TRANSIENT_FOR").stdout.decode()
        self.assertIn(hex(app.window), transient)
        time.sleep(1.5)

        # Type the path and press Enter: the line shows it, in UTF-8, in the next frame.
        bind_keys(self.x, path)
        self.x.xdotool("key", "ctrl+l")
        self.x.xdotool("type", "--delay", "20", path)
        self.x.xdotool("key", "Return")
        report = app.wait_report(lambda r: text_of(r, "selectedFileName") == path, what="the chosen path")
        open_for = time.monotonic() - opened
        self.assertLess(int(report["frames"]) - frames_at_open, rate * open_for / 4,
                        f"frames stand still while the dialog is open ({rate:.0f} per second)")
        self.assertIsNotNone(rectangle(report, "text", LINE_PREFIX + path))
        self.assertEqual(self.dialog_windows(app), [], "the dialog is gone when the next frame shows")

        # Open again and cancel: the line is empty, the earlier choice gone.
        self.open_dialog(app)
        self.x.xdotool("key", "Escape")
        report = app.wait_report(lambda r: text_of(r, "selectedFileName") == "", what="the empty path")
        self.assertIsNotNone(rectangle(report, "text", LINE_PREFIX))
        self.assertEqual(self.dialog_windows(app), [])

        result = app.close()
        stderr = result.stderr
        if images_load_unsandboxed():
            # The dialog's icons load through glycin without its sandbox: its warning, only.
            stderr = stderr.replace(GLYCIN_UNSANDBOXED, b"")
        self.assertEqual((result.status, stderr, result.stdout), (0, b"", b""))

    def test_filters_list_source_files_whatever_the_case_of_their_extension(self):
        # The chooser starts in the working directory with the first filter ("Source"): with
        # only a text file there its list stays empty, with "MAIN.CPP" it shows a row, selected.
        def selected_pixels_in_file_list(file_name):
            cwd = self.enterContext(TempDir())
            with open(os.path.join(cwd, file_name), "w", encoding="utf-8") as file:
                file.write("x\n")
            app, _ = self.start(cwd)
            dialog = self.open_dialog(app)
            time.sleep(1.0)  # the chooser fills its list from the folder
            info = self.x.tool("xwininfo", "-id", str(dialog)).stdout.decode()
            values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
            left, top = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
            width, height = int(values["Width"]), int(values["Height"])
            # The list: right of the places sidebar, below the path bar.
            files = self.x.screenshot().crop(left + width // 4, top + 50, width // 2, height // 3)
            self.x.xdotool("key", "Escape")
            app.wait_report(lambda r: not self.dialog_windows(app), what="the dialog closed")
            app.close()
            return files.count(lambda c: c[2] > 180 and c[0] < 120)  # the selection's blue

        self.assertEqual(selected_pixels_in_file_list("notes.txt"), 0)
        self.assertGreater(selected_pixels_in_file_list("MAIN.CPP"), 1000)

    def test_without_a_loadable_gtk_the_program_starts_and_the_dialog_chooses_nothing(self):
        # GTK is loaded by the first dialog: here the loader finds a file that is no library.
        cwd = self.enterContext(TempDir())
        libraries = os.path.join(cwd, "lib")
        os.mkdir(libraries)
        with open(os.path.join(libraries, "libgtk-3.so.0"), "wb") as broken:
            broken.write(b"this is not a shared object\n" * 100)
        app, report = self.start(cwd, {"LD_LIBRARY_PATH": libraries})

        frames = int(report["frames"])
        app.click(*centre(rectangle(report, "item", BUTTON_LABEL)))
        report = app.wait_report(lambda r: int(r["frames"]) > frames + 30, what="frames after the click")
        self.assertEqual(self.dialog_windows(app), [])
        self.assertEqual(text_of(report, "selectedFileName"), "")
        result = app.close()
        self.assertEqual((result.status, result.stderr, result.stdout), (0, b"", b""))


if __name__ == "__main__":
    unittest.main()
