"""How the Windows build ends under load: many starts and closes at once, and a signal that
races the normal exit.

Each test runs the test build many times, several at a time in one X server, to create the
load under which exits race: CORVEL_EXIT_RUNS starts and closes (default 200), and
CORVEL_EXIT_SIGNAL_RUNS exits with a signal (default 100), CORVEL_EXIT_PARALLEL at a time
(default 8). A run's outcome is when it ended (closed after its first frame, or on its own
before it), its exit status and its standard error; the tests count every outcome, so that a
failure shows how often each one came up, with what the session's wineserver wrote.

Measured before the fixes, on 15 cores shared with other work: about one exit in a hundred
faulted after the last release (its SIGSEGV line, then mostly status 0), and one signal in ten
to one in two was followed by status 0, depending on the load.
"""

import collections
import concurrent.futures
import os
import signal
import unittest

from wine import WINDOWS_PROBE, TempDir, WineSession

RUNS = int(os.environ.get("CORVEL_EXIT_RUNS", "200"))
SIGNAL_RUNS = int(os.environ.get("CORVEL_EXIT_SIGNAL_RUNS", "100"))
PARALLEL = int(os.environ.get("CORVEL_EXIT_PARALLEL", "8"))
SIGSEGV_LINE = b"SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"


CLOSED, ENDED_EARLY = "closed", "ended before its first frame"


def outcomes(wine, environment, runs):
    """Counts the (ending, status, stderr) of runs of the test build with this environment,
    PARALLEL at a time."""
    def one(_):
        with TempDir() as cwd:
            return start_and_close(wine, cwd, environment)
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        return collections.Counter(pool.map(one, range(runs)))


def start_and_close(wine, cwd, environment):
    """A run: started, and closed after its first frame, or ended on its own before it."""
    app = wine.start(WINDOWS_PROBE, cwd, environment, wait_for_window=False)
    try:
        app.wait_for_window()
        app.wait_frames(1, timeout=60)
    except RuntimeError:  # the program has ended
        result = app.wait(60)
        return ENDED_EARLY, result.status, result.stderr
    result = app.close(60)
    return CLOSED, result.status, result.stderr


def summary(wine, runs, counts):
    """The runs, one line per outcome, and what the wineserver wrote."""
    lines = "".join(f"\n  {number} x {ending}: status {status}, stderr {stderr!r}"
                    for (ending, status, stderr), number in counts.most_common())
    return f"{runs} runs, {PARALLEL} at a time:{lines}\n  wineserver: {wine.server_messages()!r}"


class ExitUnderLoadTest(unittest.TestCase):
    def test_loaded_starts_and_closes_all_end_silently_with_status_zero(self):
        with WineSession() as wine:
            counts = outcomes(wine, {}, RUNS)
            message = summary(wine, RUNS, counts)
        self.assertEqual(set(counts), {(CLOSED, 0, b"")}, message)

    def test_signal_line_during_exit_is_always_followed_by_status_one(self):
        # The signal either ends the process (its line, status 1) or comes once the normal exit
        # has begun (that exit's silence and status 0); never its line and then status 0. Nearly
        # always the signal comes first.
        with WineSession() as wine:
            counts = outcomes(wine, {"CORVEL_SIGNAL_AT_EXIT": str(int(signal.SIGSEGV))}, SIGNAL_RUNS)
            message = summary(wine, SIGNAL_RUNS, counts)
        self.assertLessEqual(set(counts), {(CLOSED, 1, SIGSEGV_LINE), (CLOSED, 0, b"")}, message)
        self.assertIn((CLOSED, 1, SIGSEGV_LINE), counts, message)


if __name__ == "__main__":
    unittest.main()
