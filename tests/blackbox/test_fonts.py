"""The Japanese fonts of the real program: what enters its font atlas at start-up on this
machine, with no font at all, and with a font file that turned bad after fontconfig listed it."""

import os
import shutil
import unittest

from harness import XServerTestCase, PROBE, TempDir, atlas_fonts, text_of

MACHINE_FONTS = [("NotoSansCJK-Bold.ttc, 19px", "18.666666"), ("NotoSansCJK-Regular.ttc, 19px", "18.666666"),
                 ("ipaexg.ttf, 15px", "14.666667"), ("ipag.ttf, 15px", "14.666667")]
IPAEX_GOTHIC = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"


def write_fontconfig(path, directories, cache):
    dirs = "".join(f"<dir>{directory}</dir>" for directory in directories)
    with open(path, "w", encoding="utf-8") as config:
        config.write(f"<?xml version=\"1.0\"?><fontconfig>{dirs}<cachedir>{cache}</cachedir></fontconfig>\n")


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


if __name__ == "__main__":
    unittest.main()
