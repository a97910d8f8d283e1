"""A picture of a Japanese composition in the text field under Wine, for docs/: uim (Anthy) as
the Wine session's X input method, abc typed, then にほんご typed and converted; the test
window's part of the screen with the field and what is below it. With --reading, the picture
is taken before the conversion.

    CORVEL_WINDOWS_PROBE=build-windows/tests/corvel_test_probe.exe \
        python3 tests/windows/composition_screenshot.py docs/composition-wine.png
"""

import os
import sys

from wine import WINDOWS_PROBE, TempDir, WineSession, text_of

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
from harness import centre, rectangle, settled_rectangle  # noqa: E402
from input_methods import UIM, InputMethodServer, japanese_locale  # noqa: E402
from test_windows_composition import FIELD_LABEL, NOTO_REGULAR, edited  # noqa: E402

LAST_ITEM = "デモ・ウインドウ表示"
AREA = (0, 80, 560, 300)  # x, y, width, height in the client area: the field and below it


def picture(path, converted=True):
    with TempDir() as folder, WineSession() as wine, TempDir() as cwd:
        locale = japanese_locale(folder)
        wine.place_fonts({"meiryo.ttc": NOTO_REGULAR})
        with InputMethodServer(wine.x, UIM, folder, locale):
            app = wine.start(WINDOWS_PROBE, cwd, {**locale, "XMODIFIERS": "@im=" + UIM.server})
            settled_rectangle(app, "item", LAST_ITEM)
            wine.x.xdotool("mousemove", "0", "0")
            wine.x.activate(app.window)
            app.click(*centre(rectangle(app.report(), "item", FIELD_LABEL)))
            app.wait_report(edited, what="the field being edited")
            wine.x.xdotool("type", "--delay", "60", "abc")
            app.wait_report(lambda r: text_of(r, "textBuffer") == "abc", what="abc typed")
            wine.x.xdotool("key", "shift+space")
            wine.x.xdotool("type", "--delay", "60", "nihongo")
            expected = "にほんご"
            if converted:
                wine.x.xdotool("key", "space")
                expected = "日本語"
            app.wait_report(lambda r: text_of(r, "composition") == expected, what=expected)
            app.wait_frames(int(app.report()["swaps"]) + 10)
            left, top, _, _ = app.client_area()
            area_x, area_y, width, height = AREA
            wine.x.screenshot().crop(left + area_x, top + area_y, width, height).save_png(path)
            wine.x.xdotool("key", "Escape")
            app.close()


if __name__ == "__main__":
    arguments = [argument for argument in sys.argv[1:] if argument != "--reading"]
    picture(arguments[0] if arguments else "docs/composition-wine.png", "--reading" not in sys.argv)
