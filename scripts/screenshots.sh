#!/usr/bin/env bash
# Makes the README's two screenshots with the program itself in a private Xvfb, driven like a
# user would (XTEST clicks and typing): docs/screenshot-dark.png, the dark theme with Japanese
# text typed and the help tooltip shown, and docs/screenshot-light.png, the light theme with
# another Japanese font. It runs the test build, which is the same program plus the state
# report that tells where the widgets are; CORVEL_PROBE names a test build already built.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${CORVEL_PROBE:-}" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh
  CORVEL_PROBE="$PWD/build/tests/corvel_test_probe"
fi
mkdir -p docs

CORVEL_PROBE="$CORVEL_PROBE" PYTHONPATH="$PWD/tests/blackbox" python3 - "$PWD/docs" <<'EOF'
import os
import sys
import time

from harness import PROBE, TempDir, XServer, bind_keys, centre, rectangle, settled_rectangle, text_of

docs = sys.argv[1]


# A first start: no imgui.ini, both windows where the program puts them on first use.
def shoot(name, drive):
    with XServer() as x, TempDir() as cwd:
        app = x.start(PROBE, cwd, {"GSETTINGS_BACKEND": "memory"})
        settled_rectangle(app, "item", "デモ・ウインドウ表示")
        x.activate(app.window)
        drive(x, app)
        time.sleep(0.5)
        left, top, width, height = app.client_area()
        x.screenshot().crop(left, top, width, height).save_png(os.path.join(docs, name))
        app.close()
    print(f"docs/{name}")


def click(app, kind, text):
    app.click(*centre(settled_rectangle(app, kind, text)))


def dark(x, app):
    click(app, "item", "ここに日本語入力")
    x.activate(app.window)
    bind_keys(x, "日本語の入力テスト")
    x.xdotool("type", "--delay", "30", "日本語の入力テスト")
    app.wait_report(lambda r: text_of(r, "textBuffer") == "日本語の入力テスト")
    x_help, y_help = centre(rectangle(app.report(), "text", "(?)"))
    app.click(1070, 790)  # nothing there: the input lets go of the keyboard
    left, top, _, _ = app.client_area()
    x.xdotool("mousemove", "--sync", str(left + x_help), str(top + y_help))


def light(x, app):
    click(app, "item", "テーマ色の選択")
    click(app, "popupText", "Light")
    app.wait_report(lambda r: r["themeIndex"] == "1")
    report = app.report()
    fonts = [bytes.fromhex(report[f"font.{i}"].split(",")[0]).decode() for i in range(int(report["fonts"]))]
    click(app, "item", "フォント選択")
    click(app, "popupText", fonts[2] if len(fonts) > 2 else fonts[-1])
    app.wait_report(lambda r: r["fontDefault"] != "" and not any(k.startswith("popupText.") for k in r))
    app.click(1070, 790)


shoot("screenshot-dark.png", dark)
shoot("screenshot-light.png", light)
EOF
