"""The Windows open-file dialog under Wine, driven like a user: the test window's button opens it
in the working directory, a typed file name is chosen and shown as its UTF-8 path, Escape
cancels and empties the line, and no frame is drawn while the dialog is open."""

import os
import time
import unittest

from wine import WINDOWS_PROBE, TempDir, WineSession, text_of, wait_until, windows_path

BUTTON = "ファイルを開く"
FOLDER = "日本語フォルダ"  # the working directory: its path is not ASCII


class WindowsFileDialogTest(unittest.TestCase):
    def dialogs(self):
        found = self.wine.x.tool("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                 str(self.app.process.pid), "--name", "^Open$")
        return [int(window) for window in found.stdout.split()]

    def open_dialog(self):
        x, y, width, height = map(int, self.app.report()["item." + BUTTON.encode().hex()].split(","))
        self.wine.x.activate(self.app.window)
        self.app.click(x + width // 2, y + height // 2)
        dialog = wait_until(self.dialogs, 30, what="the open-file dialog")[0]
        self.wine.x.activate(dialog)

    def wait_selected(self, expected):
        return self.app.wait_report(lambda r: text_of(r, "selectedFileName") == expected and not self.dialogs(),
                                    timeout=30, what=f"selected file {expected!r}")

    def test_typed_name_is_chosen_and_escape_cancels(self):
        with WineSession() as self.wine, TempDir() as logs:
            cwd = os.path.join(logs, FOLDER)
            os.mkdir(cwd)
            for name in ("sample.c", "notes.txt"):
                with open(os.path.join(cwd, name), "w", encoding="ascii") as file:
                    file.write("int x;\n")
            self.app = self.wine.start(WINDOWS_PROBE, cwd, logs=logs)
            self.app.wait_frames(3, timeout=60)

            # The dialog blocks the frame loop: no frame while it is open
            self.open_dialog()
            frames = self.app.report()["swaps"]
            time.sleep(1.0)
            self.assertEqual(self.app.report()["swaps"], frames)

            # The file-name box holds the default name, selected: typing replaces it
            self.wine.x.xdotool("type", "--delay", "50", "sample.c")
            self.wine.x.xdotool("key", "Return")
            report = self.wait_selected(windows_path(os.path.join(cwd, "sample.c")))
            self.assertGreater(int(report["swaps"]), int(frames))
            self.assertIn(FOLDER.encode(), bytes.fromhex(report["selectedFileName"]))

            # Escape cancels: the line is emptied although a file had been chosen
            self.open_dialog()
            self.wine.x.xdotool("key", "Escape")
            self.wait_selected("")
            result = self.app.close()
        # Wine itself reports, on the same stream, that the volume label of Z: cannot be read.
        program_lines = [line for line in result.stderr.splitlines(True) if not line.startswith(b"wine: ")]
        self.assertEqual((result.status, program_lines), (0, []))


if __name__ == "__main__":
    unittest.main()
