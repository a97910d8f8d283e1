"""How the Windows build ends under load: many starts and closes at once, and a signal that
races the normal exit.

Each test runs the test build many times, several at a time in one X server, to create the
load under which exits race: CORVEL_EXIT_RUNS starts and closes (default 200), and
CORVEL_EXIT_SIGNAL_RUNS exits with a signal (default 100), CORVEL_EXIT_PARALLEL at a time
(default 8). A run's outcome is its exit status and its standard error; the tests count every
outcome, so that a failure shows how often each one came up.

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


def outcomes(wine, run, runs):
    """Counts the (status, stderr) of runs of run(wine, cwd), PARALLEL at a time."""
    def one(_):
        with TempDir() as cwd:
            result = run(wine, cwd)
            return result.status, result.stderr
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        return collections.Counter(pool.map(one, range(runs)))


def summary(counts):
    """One line per outcome: how many runs, their status and standard error."""
    return "".join(f"\n  {number} x status {status}, stderr {stderr!r}"
                   for (status, stderr), number in counts.most_common())


def start_and_close(environment=None):
    """A run: the test build started with this environment, closed after its first frame."""
    def run(wine, cwd):
        app = wine.start(WINDOWS_PROBE, cwd, environment)
        app.wait_frames(1, timeout=60)
        return app.close(60)
    return run


class ExitUnderLoadTest(unittest.TestCase):
    def test_loaded_starts_and_closes_all_end_silently_with_status_zero(self):
        with WineSession() as wine:
            counts = outcomes(wine, start_and_close(), RUNS)
        self.assertEqual(set(counts), {(0, b"")}, f"{RUNS} runs, {PARALLEL} at a time:{summary(counts)}")

    def test_signal_line_during_exit_is_always_followed_by_status_one(self):
        # The signal either ends the process (its line, status 1) or comes once the normal exit
        # has begun (that exit's silence and status 0); never its line and then status 0. Nearly
        # always the signal comes first.
        with WineSession() as wine:
            counts = outcomes(wine, start_and_close({"CORVEL_SIGNAL_AT_EXIT": str(int(signal.SIGSEGV))}),
                              SIGNAL_RUNS)
        message = f"{SIGNAL_RUNS} runs, {PARALLEL} at a time:{summary(counts)}"
        self.assertLessEqual(set(counts), {(1, SIGSEGV_LINE), (0, b"")}, message)
        self.assertIn((1, SIGSEGV_LINE), counts, message)


if __name__ == "__main__":
    unittest.main()
