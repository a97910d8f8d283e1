"""A measurement, not a test of the suite: how often the program survives an input method's
server ending while keys come every 5 ms. Each run: a private X server, the input method's
server, the program with "abc" typed and 日本語 committed through the input method; then keys
every 5 ms (xdotool), the server ended in the middle of them (SIGTERM and SIGKILL by turns); then
the program must still draw, hold what was committed, take a key typed after the end, and end
with status 0 and nothing on standard error. Keys typed in the moment of the end may be lost.

    python3 measure_input_method_end.py [--runs N] [--load N] [--binary PATH] [uim fcitx5 ibus]

Run it pinned to the cores to measure on (taskset -c 0,1 python3 ...): the busy loops of
--load (default 2) run beside the program on the same cores, and are ended by their ids at the
end. --binary names the test build (default CORVEL_PROBE, or build/tests/corvel_test_probe). Prints one line per run, then the count.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time

import harness
from harness import TempDir, XServer, text_of
from input_methods import (FCITX5, IBUS, UIM, InputMethodServer, click_into_field, end_server, japanese_locale)

METHODS = {method.name: method for method in (UIM, FCITX5, IBUS)}
SERVER_READY = {"fcitx5": b"Loaded addon anthy"}
KEYS = 120          # keys of the run of typing; the field takes 199 bytes
KEY_DELAY_MS = 5
END_AFTER = 0.25    # seconds of typing before the server is ended


class Failure(Exception):
    pass


def wait_text(app, predicate, what):
    try:
        return text_of(app.wait_report(lambda r: predicate(text_of(r, "textBuffer")), timeout=15), "textBuffer")
    except TimeoutError:
        raise Failure(f"{what}: the field holds {text_of(app.report() or {}, 'textBuffer')!r}, "
                      f"status {app.process.poll()}, standard error {app.stderr_bytes()!r}") from None


def keys(x, *names):
    for name in names:
        x.xdotool("key", "--delay", "60", name)


def one_run(binary, method, locale, signal_number):
    with XServer() as x, TempDir() as folder, InputMethodServer(x, method, folder, locale) as im:
        ready = SERVER_READY.get(method.name)
        if ready:
            harness.wait_until(lambda: ready in open(im.logs, "rb").read(), 30, what="server ready")
        app = x.start(binary, folder, im.client_env)
        try:
            click_into_field(x, app)
            x.xdotool("type", "--delay", "60", "abc")
            wait_text(app, lambda text: text == "abc", "plain keys")
            keys(x, method.toggle)
            x.xdotool("type", "--delay", "60", "nihongo")
            keys(x, "space", "Return")
            wait_text(app, lambda text: text == "abc日本語", "the commit")
            keys(x, method.toggle)

            typing = threading.Thread(target=lambda: x.tool("xdotool", "type", "--delay", str(KEY_DELAY_MS),
                                                            "x" * KEYS))
            typing.start()
            time.sleep(END_AFTER)
            end_server(im, signal_number)
            typing.join()
            if app.process.poll() is not None:
                raise Failure(f"ended with status {app.process.returncode}: {app.stderr_bytes()!r}")
            swaps = int(app.report()["swaps"])
            try:
                app.wait_report(lambda r: int(r["swaps"]) >= swaps + 10, timeout=15)
            except TimeoutError:
                raise Failure(f"stopped drawing (status {app.process.poll()}, {app.stderr_bytes()!r})") from None
            x.xdotool("type", "--delay", "60", "Z")
            text = wait_text(app, lambda text: text.endswith("Z"), "a key after the end")
            if not text.startswith("abc日本語"):
                raise Failure(f"the committed text lost: {text!r}")
            result = app.close()
            if (result.status, result.stderr) != (0, b""):
                raise Failure(f"end with status {result.status}, standard error {result.stderr!r}")
            return len(text) - len("abc日本語Z")
        finally:
            if app.process.poll() is None:
                app.process.kill()
                app.process.wait()


def busy_loops(count):
    """Processes that keep the cores they are pinned to busy, ended by their ids."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("methods", nargs="*", default=list(METHODS))
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--load", type=int, default=2)
    parser.add_argument("--binary", default=harness.PROBE or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "tests", "corvel_test_probe"))
    arguments = parser.parse_args()
    load = busy_loops(arguments.load)
    try:
        with TempDir() as folder:
            locale = japanese_locale(folder)
            for name in arguments.methods:
                survived = 0
                for run in range(arguments.runs):
                    signal_number = (signal.SIGTERM, signal.SIGKILL)[run % 2]
                    started = time.monotonic()
                    try:
                        typed = one_run(arguments.binary, METHODS[name], locale, signal_number)
                        survived += 1
                        outcome = f"survived, {typed} of {KEYS} keys in the field"
                    except (Failure, RuntimeError, TimeoutError, subprocess.SubprocessError) as failure:
                        outcome = f"FAILED: {failure}"
                    print(f"{name} run {run + 1} {signal_number.name}: {outcome} "
                          f"({time.monotonic() - started:.1f} s)", flush=True)
                print(f"{name}: {survived} of {arguments.runs} runs survived", flush=True)
    finally:
        for process in load:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


if __name__ == "__main__":
    main()
