"""The Windows archive: what it holds (the stripped program, how to run it, the notices of the
code linked into it), its executable run from the unpacked folder, and the same bytes from a
build of the same source in another folder."""

import os
import shutil
import struct
import subprocess
import time
import unittest
import zipfile

from wine import TempDir, WineSession, linked_versions

ARCHIVE = os.environ.get("CORVEL_WINDOWS_ARCHIVE", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each licence file, and words that only its library's notice holds.
LICENCES = {
    "LICENSES/Dear-ImGui.txt": ["Upstream-Name: imgui", "Omar Cornut", "License: Expat"],
    "LICENSES/GLFW.txt": ["Upstream-Name: glfw", "Camilla Löwy", "License: Zlib"],
    "LICENSES/FreeType.txt": ["Upstream-Name: FreeType", "The FreeType Project LICENSE",
                              "Portions of this software are copyright"],
    "LICENSES/MinGW-w64.txt": ["Files: mingw-w64-libraries/winpthreads/*", "Lockless Inc."],
}


def pe_sections_and_symbols(program):
    """The section names of a PE executable, and the number of its COFF symbols."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    assert program[header:header + 4] == b"PE\0\0"
    sections, symbol_table, symbols, optional_size = struct.unpack_from("<2xH4xIIH", program, header + 4)
    first = header + 24 + optional_size
    names = [program[first + 40 * i:first + 40 * i + 8].rstrip(b"\0").decode() for i in range(sections)]
    return names, symbols if symbol_table else 0


@unittest.skipUnless(ARCHIVE, "CORVEL_WINDOWS_ARCHIVE not set")
class WindowsArchiveTest(unittest.TestCase):
    def test_archive_holds_the_stripped_program_how_to_run_it_and_the_notices(self):
        with zipfile.ZipFile(ARCHIVE) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted(["README.txt", "corvel_test.exe", *LICENCES]))
            program = archive.read("corvel_test.exe")
            readme = archive.read("README.txt").decode()
            licences = {name: archive.read(name).decode() for name in LICENCES}
        self.assertEqual(program[:2], b"MZ")
        sections, symbols = pe_sections_and_symbols(program)
        self.assertEqual([name for name in sections if name.startswith(("/", ".debug"))], [])
        self.assertEqual(symbols, 0)
        self.assertIn("corvel_test.exe", readme)
        # README.txt names every library with the version linked in, where its notice is, and
        # FreeType's credit with the year of its release.
        imgui, glfw = linked_versions()
        for library in [f"Dear ImGui {imgui}:", f"GLFW {glfw}:", "FreeType 2.", "winpthreads", *LICENCES]:
            self.assertIn(library, readme)
        self.assertRegex(readme, r"Portions of this software are copyright \(C\) 20\d\d The FreeType "
                                 r"Project\n\(www\.freetype\.org\)\. All rights reserved\.")
        self.assertNotIn("@", readme)
        for name, words in LICENCES.items():
            for word in words:
                self.assertIn(word, licences[name], name)

    def test_unpacked_program_runs_and_closes_with_status_zero(self):
        with TempDir() as folder, TempDir() as logs, WineSession() as wine:
            with zipfile.ZipFile(ARCHIVE) as archive:
                archive.extractall(folder)
            app = wine.start(os.path.join(folder, "corvel_test.exe"), folder, logs=logs)
            time.sleep(2)
            result = app.close()
            self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
            self.assertTrue(os.path.exists(os.path.join(folder, "imgui.ini")))

    def test_a_build_in_another_folder_gives_the_same_bytes(self):
        # The whole build again, libraries included, in a copy of the source at another path,
        # without the compiler cache (whose hits would hide a path that a compiler run writes).
        epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=SOURCE_DIR, check=True,
                               capture_output=True).stdout.decode().strip()
        files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                               cwd=SOURCE_DIR, check=True, capture_output=True).stdout.split(b"\0")
        with TempDir() as folder:
            source = os.path.join(folder, "another", "folder", "for", "the", "source")
            for name in filter(None, (file.decode() for file in files)):
                if os.path.isfile(os.path.join(SOURCE_DIR, name)):
                    os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                    shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(source, name))
            environment = dict(os.environ, SOURCE_DATE_EPOCH=epoch, CCACHE_DISABLE="1")
            built = subprocess.run(["bash", "scripts/windows/archive.sh"], cwd=source, env=environment,
                                   capture_output=True, timeout=1800)
            self.assertEqual(built.returncode, 0, built.stdout[-3000:] + built.stderr[-3000:])
            copy = os.path.join(source, built.stdout.decode().strip().splitlines()[-1])
            with open(copy, "rb") as file:
                second = file.read()
        with open(ARCHIVE, "rb") as file:
            self.assertTrue(file.read() == second, "the two archives differ")


if __name__ == "__main__":
    unittest.main()
