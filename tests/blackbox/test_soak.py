"""Soak: the program runs a long stretch of frames without growing its resident memory.

CORVEL_SOAK_FRAMES sets the number of frames (default 100000). Under Xvfb nothing paces the
loop (no vertical blank), so frames run as fast as the software renderer draws them. The
sanitizer build runs a tenth of the frames: its allocator keeps freed memory in quarantine, so
resident memory says nothing there, and LeakSanitizer checks the close instead.
"""

import os
import time
import unittest

from harness import PROBE, TempDir, XServer

SANITIZED = bool(os.environ.get("CORVEL_SANITIZED"))
FRAMES = int(os.environ.get("CORVEL_SOAK_FRAMES", "100000")) // (10 if SANITIZED else 1)
WARM_UP_FRAMES = 1000
ALLOWED_GROWTH_KIB = 1024


def resident_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class SoakTest(unittest.TestCase):
    def test_resident_memory_stays_flat_over_many_frames(self):
        with XServer() as x, TempDir() as cwd:
            # More renderer threads than the other tests: frames are what this test is made of.
            app = x.start(PROBE, cwd, {"LP_NUM_THREADS": "4"})
            app.wait_frames(WARM_UP_FRAMES, timeout=120)
            start = resident_kib(app.process.pid)
            started = time.monotonic()
            report = app.wait_frames(FRAMES, timeout=FRAMES / 20 + 120)
            end = resident_kib(app.process.pid)
            seconds = time.monotonic() - started
            result = app.close()
        frames = int(report["swaps"])
        print(f"soak: {frames} frames, {frames / seconds:.0f} frames/s, "
              f"resident {start} KiB -> {end} KiB ({end - start:+d} KiB)")
        self.assertEqual(result.status, 0, result.stderr)
        if not SANITIZED:
            self.assertLess(end - start, ALLOWED_GROWTH_KIB)


if __name__ == "__main__":
    unittest.main()
