"""The Japanese fonts of the real program: what enters its font atlas at start-up on this
machine, with no font at all, with a font file that turned bad after fontconfig listed it, and
with each damaged whole font of tests/damaged_fonts.py in a row of each size."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

from harness import BIN, XServer, XServerTestCase, PROBE, TempDir, atlas_fonts, text_of, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import damaged_fonts  # noqa: E402

MACHINE_FONTS = [("NotoSansCJK-Bold.ttc, 19px", "18.666666"), ("NotoSansCJK-Regular.ttc, 19px", "18.666666"),
                 ("ipaexg.ttf, 15px", "14.666667"), ("ipag.ttf, 15px", "14.666667")]
IPAEX_GOTHIC = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
NOTO_DIRECTORY = "/usr/share/fonts/opentype/noto"


def write_fontconfig(path, directories, cache, assign=None):
    """A private fontconfig configuration over these directories. assign: (file, family, style),
    the family and style fontconfig gives that file when it scans it."""
    dirs = "".join(f"<dir>{directory}</dir>" for directory in directories)
    edits = ""
    if assign:
        file, family, style = assign
        edits = (f"<match target=\"scan\"><test name=\"file\"><string>{file}</string></test>"
                 f"<edit name=\"family\" mode=\"assign_replace\"><string>{family}</string></edit>"
                 f"<edit name=\"style\" mode=\"assign_replace\"><string>{style}</string></edit></match>")
    with open(path, "w", encoding="utf-8") as config:
        config.write(f"<?xml version=\"1.0\"?><fontconfig>{dirs}<cachedir>{cache}</cachedir>{edits}</fontconfig>\n")


class FontAtlasTest(XServerTestCase):
    def run_once(self, cwd, extra_env=None):
        """Starts the test build, lets it present frames, closes it: (report, result)."""
        report_path = os.path.join(cwd, "state-report.txt")
        if os.path.exists(report_path):
            os.remove(report_path)  # an earlier run's report
        app = self.x.start(PROBE, cwd, extra_env)
        report = app.wait_frames(3)
        return report, app.close()

    def test_machine_fonts_enter_in_table_order(self):
        with TempDir() as cwd:
            report, result = self.run_once(cwd)
        self.assertEqual(atlas_fonts(report), MACHINE_FONTS)
        self.assertEqual(text_of(report, "fontDefault"), "")
        self.assertEqual((result.status, result.stderr), (0, b""))

    def test_no_font_leaves_the_built_in_font(self):
        with TempDir() as cwd:
            config = os.path.join(cwd, "fonts.conf")
            write_fontconfig(config, [], os.path.join(cwd, "cache"))
            report, result = self.run_once(cwd, {"FONTCONFIG_FILE": config})
        self.assertEqual(atlas_fonts(report), [("ProggyClean.ttf, 13px", "13")])
        self.assertEqual(text_of(report, "fontDefault"), "")
        self.assertEqual((result.status, result.stderr), (0, b""))

    def test_font_file_broken_after_fontconfig_cached_it_is_skipped(self):
        with TempDir() as cwd:
            fonts = os.path.join(cwd, "fonts")
            os.mkdir(fonts)
            for source in (IPAEX_GOTHIC, IPA_GOTHIC):
                shutil.copy(source, fonts)
            config = os.path.join(cwd, "fonts.conf")
            write_fontconfig(config, [fonts], os.path.join(cwd, "cache"))
            env = {"FONTCONFIG_FILE": config}

            # First run: both gothic rows; fontconfig caches the directory
            report, result = self.run_once(cwd, env)
            self.assertEqual(atlas_fonts(report), MACHINE_FONTS[2:])
            self.assertEqual((result.status, result.stderr), (0, b""))

            # The file is cut short in place: the directory and its cache stay as they were
            broken = os.path.join(fonts, "ipag.ttf")
            with open(broken, "r+b") as file:
                file.truncate(4096)
            report, result = self.run_once(cwd, env)
        self.assertEqual(atlas_fonts(report), MACHINE_FONTS[2:3])
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, f"font file skipped: {broken} (not a font)\n".encode())


    def test_damaged_fonts_are_skipped_whole_or_kept_and_the_others_stay(self):
        # Each damaged font takes a row of each size; fontconfig lists it as it listed the intact
        # font (cached before the file was damaged in place), the other rows are the machine's.
        for case in damaged_fonts.CASES:
            for size, why in case.skipped.items():
                with self.subTest(case.name, size=size), TempDir() as cwd:
                    report, result, path = self.run_damaged(cwd, case, size)
                    damaged = (os.path.basename(path), size)
                    if size == damaged_fonts.SMALL:
                        expected = MACHINE_FONTS[:3] + ([] if why else [(f"{damaged[0]}, 15px", size)])
                    else:
                        expected = ([] if why else [(f"{damaged[0]}, 19px", size)]) + MACHINE_FONTS[2:]
                    self.assertEqual(atlas_fonts(report), expected)
                    self.assertEqual(result.status, 0)
                    self.assertEqual(result.stderr, f"font file skipped: {path} ({why})\n".encode() if why else b"")

    def run_damaged(self, cwd, case, size):
        """The damaged font in the row of its size: IPAGothic at 11 points, Noto Sans CJK JP Bold
        at 14 points (whose Noto rows are then left out)."""
        fonts = os.path.join(cwd, "fonts")
        os.mkdir(fonts)
        path = os.path.join(fonts, case.name + damaged_fonts.extension(case))
        damaged_fonts.write_intact(case, path)
        config = os.path.join(cwd, "fonts.conf")
        if size == damaged_fonts.SMALL:
            directories = [NOTO_DIRECTORY, os.path.dirname(IPAEX_GOTHIC), fonts]
            assign = (path, "IPAGothic", "Regular")
        else:
            directories = [os.path.dirname(IPAEX_GOTHIC), os.path.dirname(IPA_GOTHIC), fonts]
            assign = (path, "Noto Sans CJK JP", "Bold")
        write_fontconfig(config, directories, os.path.join(cwd, "cache"), assign)
        env = {"FONTCONFIG_FILE": config}
        subprocess.run(["fc-list"], env={**os.environ, **env}, stdout=subprocess.DEVNULL, check=True)
        with open(path, "r+b") as file:  # damaged in place: the directory and its cache stay
            data = damaged_fonts.damaged_bytes(case)
            file.write(data)
            file.truncate(len(data))
        report, result = self.run_once(cwd, env)
        return report, result, path


class FontWorkAtStartTest(unittest.TestCase):
    """The font work runs on threads of its own while the window comes up: the ways start-up
    ends early end as they do without it, the threads stopped on the way out."""

    def test_window_not_created_while_fonts_are_rasterised(self):
        # No GLX: the window fails within milliseconds, the four fonts take far longer
        with XServer(window_manager=False, extensions=["-extension", "GLX"]) as x, TempDir() as cwd:
            result = x.start(BIN, cwd, wait_for_window=False).wait()
        self.assertEqual((result.status, result.stdout, result.stderr), (255, b"", b""))

    def test_signal_while_fonts_are_rasterised(self):
        with XServer() as x, TempDir() as cwd:
            app = x.start(BIN, cwd, wait_for_window=False)
            # A font file mapped: the handlers are in place, the font threads at work
            wait_until(lambda: self.maps_a_font(app.process.pid), 20, interval=0.005, what="a font file mapped")
            result = app.send_signal(signal.SIGINT)
        self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", b"SIGINT: Interrupted by Ctrl-C.\n"))

    @staticmethod
    def maps_a_font(pid):
        try:
            with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as maps:
                return any(line.rstrip().endswith((".ttc", ".ttf")) for line in maps)
        except FileNotFoundError:
            return False


if __name__ == "__main__":
    unittest.main()
