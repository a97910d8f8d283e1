"""The installed program: cmake --install into a staging folder, and the Debian package.

The package test installs the package on this machine with apt-get and removes it again, so it
runs only as root (as in CI) and when CORVEL_BUILD_DIR names the build folder.
"""

import glob
import os
import shutil
import subprocess
import unittest

from harness import TempDir, XServer

BUILD_DIR = os.environ.get("CORVEL_BUILD_DIR", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON = "share/icons/hicolor/32x32/apps/corvel-test.png"
DESKTOP_ENTRY = "share/applications/corvel-test.desktop"


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, check=True, timeout=600, **options)


def run_and_close(binary, cwd):
    with XServer() as x:
        app = x.start(binary, cwd)
        x.tool("xdotool", "sleep", "1")
        return app.close()


@unittest.skipUnless(BUILD_DIR, "CORVEL_BUILD_DIR not set")
class InstallTest(unittest.TestCase):
    def test_install_tree_holds_program_entry_and_icon(self):
        with TempDir() as prefix:
            run("cmake", "--install", BUILD_DIR, "--prefix", prefix)
            self.assertTrue(os.access(os.path.join(prefix, "bin/corvel_test"), os.X_OK))
            run("desktop-file-validate", os.path.join(prefix, DESKTOP_ENTRY))
            with open(os.path.join(prefix, DESKTOP_ENTRY), encoding="utf-8") as entry:
                text = entry.read()
            for line in ["Exec=corvel_test", "Icon=corvel-test", "Terminal=false", "Name[ja]="]:
                self.assertIn(line, text)
            identify = run("identify", "-format", "%m %w %h", os.path.join(prefix, ICON)).stdout
            self.assertEqual(identify, b"PNG 32 32")

    def test_runs_in_an_unwritable_working_directory(self):
        # As from a desktop menu whose working directory the program may not write to (not
        # even as root: /proc): the layout file is not saved, and the program runs and closes
        # normally.
        with XServer() as x, TempDir() as logs:
            app = x.start(os.path.join(BUILD_DIR, "corvel_test"), "/proc", logs=logs)
            x.tool("xdotool", "sleep", "1")
            result = app.close()
        self.assertEqual((result.status, result.stderr, result.stdout), (0, b"", b""))
        self.assertFalse(os.path.exists("/proc/imgui.ini"))


@unittest.skipUnless(BUILD_DIR and os.geteuid() == 0 and shutil.which("apt-get"),
                     "installs system packages: root only")
@unittest.skipIf(os.environ.get("CORVEL_SANITIZED"), "a sanitizer build is not packaged")
class DebianPackageTest(unittest.TestCase):
    def test_package_installs_runs_and_removes_cleanly(self):
        for old in glob.glob(os.path.join(BUILD_DIR, "corvel-test_*.deb")):
            os.remove(old)
        run("cpack", "-G", "DEB", cwd=BUILD_DIR)
        package = glob.glob(os.path.join(BUILD_DIR, "corvel-test_*.deb"))[0]
        lintian = subprocess.run(["lintian", "--no-tag-display-limit", package], capture_output=True)
        errors = [line for line in lintian.stdout.decode().splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run("apt-get", "install", "-y", "-q", "--no-install-recommends", package, env=env)
        try:
            files = run("dpkg", "-L", "corvel-test").stdout.decode().split()
            self.assertIn("/usr/bin/corvel_test", files)
            self.assertIn("/usr/" + ICON, files)
            with TempDir() as cwd:
                result = run_and_close("/usr/bin/corvel_test", cwd)
                self.assertEqual(result.status, 0, result.stderr)
                self.assertTrue(os.path.exists(os.path.join(cwd, "imgui.ini")))
        finally:
            run("apt-get", "remove", "-y", "-q", "--purge", "corvel-test", env=env)
        for path in files:
            if path.startswith("/usr/") and "corvel" in path:
                self.assertFalse(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
