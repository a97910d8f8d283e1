"""The Windows archive: what it holds, and its executable run from the unpacked folder."""

import os
import time
import unittest
import zipfile

from wine import TempDir, WineSession

ARCHIVE = os.environ.get("CORVEL_WINDOWS_ARCHIVE", "")


@unittest.skipUnless(ARCHIVE, "CORVEL_WINDOWS_ARCHIVE not set")
class WindowsArchiveTest(unittest.TestCase):
    def test_archive_holds_the_program_and_how_to_run_it(self):
        with zipfile.ZipFile(ARCHIVE) as archive:
            self.assertEqual(sorted(archive.namelist()), ["README.txt", "corvel_test.exe"])
            self.assertIn(b"corvel_test.exe", archive.read("README.txt"))
            self.assertEqual(archive.read("corvel_test.exe")[:2], b"MZ")

    def test_unpacked_program_runs_and_closes_with_status_zero(self):
        with TempDir() as folder, TempDir() as logs, WineSession() as wine:
            with zipfile.ZipFile(ARCHIVE) as archive:
                archive.extractall(folder)
            app = wine.start(os.path.join(folder, "corvel_test.exe"), folder, logs=logs)
            time.sleep(2)
            result = app.close()
            self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
            self.assertTrue(os.path.exists(os.path.join(folder, "imgui.ini")))


if __name__ == "__main__":
    unittest.main()
