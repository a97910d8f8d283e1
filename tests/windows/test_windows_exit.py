"""How the Windows build ends under load: many starts and closes at once, and a signal that
races the normal exit.

Each test runs one program many times, several at a time in one X server, to create the load
under which exits race: CORVEL_EXIT_RUNS (default 200) and CORVEL_EXIT_PARALLEL (default 8).
A run's outcome is its exit status and its standard error; the tests count every outcome, so
that a failure shows how often each one came up.
"""

import collections
import concurrent.futures
import os
import signal
import unittest

from wine import WINDOWS_PROBE, TempDir, WineSession

RUNS = int(os.environ.get("CORVEL_EXIT_RUNS", "200"))
PARALLEL = int(os.environ.get("CORVEL_EXIT_PARALLEL", "8"))
SIGSEGV_LINE = b"SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"


def outcomes(wine, run, runs=RUNS):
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


def start_and_close(wine, cwd):
    app = wine.start(WINDOWS_PROBE, cwd)
    app.wait_frames(1, timeout=60)
    return app.close(60)


def exit_racing_a_signal(wine, cwd):
    app = wine.start(WINDOWS_PROBE, cwd, {"CORVEL_SIGNAL_AT_EXIT": str(int(signal.SIGSEGV))})
    app.wait_frames(1, timeout=60)
    return app.close(60)


class ExitUnderLoadTest(unittest.TestCase):
    def test_loaded_starts_and_closes_all_end_silently_with_status_zero(self):
        with WineSession() as wine:
            counts = outcomes(wine, start_and_close)
        self.assertEqual(set(counts), {(0, b"")}, f"{RUNS} runs, {PARALLEL} at a time:{summary(counts)}")

    def test_signal_line_during_exit_is_always_followed_by_status_one(self):
        # The signal either ends the process (its line, status 1) or comes too late to be
        # handled (the exit's silence and status 0); never its line and then status 0.
        with WineSession() as wine:
            counts = outcomes(wine, exit_racing_a_signal)
        self.assertLessEqual(set(counts), {(1, SIGSEGV_LINE), (0, b"")},
                             f"{RUNS} runs, {PARALLEL} at a time:{summary(counts)}")


if __name__ == "__main__":
    unittest.main()
