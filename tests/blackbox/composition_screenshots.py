"""Pictures of a Japanese composition in the text field, one per input method (uim and ibus on
the spot, fcitx5 over the spot), for docs/: にほんご typed and converted, its candidate list
open; the test window's part of the screen with what the input method shows below it. And two
of a field with 193 bytes used, through uim: 日本語 converted, 語 not fitting; then committed,
日本 in the field, its frame in the warning colour.

    CORVEL_PROBE=build/tests/corvel_test_probe python3 tests/blackbox/composition_screenshots.py docs
"""

import os
import sys

from harness import PROBE, TempDir, XServer
from input_methods import FCITX5, IBUS, UIM, InputMethodServer, click_into_field, japanese_locale, viewable_windows

AREA = (0, 80, 560, 300)  # x, y, width, height in the content area: the field and below it
FIELD_HEIGHT = 115  # the area's top: the field and its echo line


def picture(method, folder, locale, path):
    with XServer() as x, InputMethodServer(x, method, folder, locale) as im, TempDir() as cwd:
        app = x.start(PROBE, cwd, im.client_env)
        click_into_field(x, app)
        x.xdotool("type", "--delay", "60", "abc")
        app.wait_report(lambda r: bytes.fromhex(r["textBuffer"]) == b"abc", what="abc typed")
        before = set(viewable_windows(x))
        x.xdotool("key", "--delay", "60", method.toggle)
        x.xdotool("type", "--delay", "60", "nihongo")
        x.xdotool("key", "--delay", "60", *method.convert, *method.candidates)
        app.wait_report(lambda r: any(w.height > 40 for w in set(viewable_windows(x)) - before),
                        what="the candidate list")
        save_area(x, app, path, AREA[3])
        app.close()


def save_area(x, app, path, height):
    """The area's top, this high, once the program has drawn a few frames more."""
    app.wait_frames(int(app.report()["swaps"]) + 10)
    left, top, _, _ = app.client_area()
    area_x, area_y, width, _ = AREA
    x.screenshot().crop(left + area_x, top + area_y, width, height).save_png(path)


def full_field_pictures(folder, locale, paths):
    with XServer() as x, InputMethodServer(x, UIM, folder, locale) as im, TempDir() as cwd:
        app = x.start(PROBE, cwd, im.client_env)
        click_into_field(x, app)
        filled = "a" * 193
        x.xdotool("type", "--delay", "5", filled)
        app.wait_report(lambda r: bytes.fromhex(r["textBuffer"]) == filled.encode(), what="193 bytes typed")
        x.xdotool("key", "--delay", "60", UIM.toggle)
        x.xdotool("type", "--delay", "60", "nihongo")
        x.xdotool("key", "--delay", "60", *UIM.convert)
        app.wait_report(lambda r: "T" in r["compositionMarks"], what="the clause")
        save_area(x, app, paths[0], FIELD_HEIGHT)
        x.xdotool("key", "--delay", "60", "Return")
        app.wait_report(lambda r: r["composition"] == "", what="the commit")
        save_area(x, app, paths[1], FIELD_HEIGHT)
        x.xdotool("key", "--delay", "60", UIM.toggle)
        app.close()


def main(target):
    with TempDir() as folder:
        locale = japanese_locale(folder)
        for method in (UIM, IBUS, FCITX5):
            path = os.path.join(target, f"composition-{method.name}.png")
            picture(method, folder, locale, path)
            print(path)
        paths = [os.path.join(target, f"composition-full-field-{step}.png") for step in ("composing", "committed")]
        full_field_pictures(folder, locale, paths)
        print(*paths, sep="\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs")
