"""The installed program and its Debian package.

- InstallTest: `cmake --install` of the build into a staging folder: the desktop entry, the icons
  at every size and as SVG (all of them the window's own icon), the window class that the entry
  names, and the program in a working directory it cannot write to.
- PackageTest: the package that scripts/package.sh builds: lintian, its control fields, its
  copyright file, the same bytes from a copy of the source in another folder.
- InstalledPackageTest: the package installed on this machine with apt-get: hardening-check on
  the installed program, a run, and a purge that leaves nothing behind.
- CleanSystemTest: the package in a bare Debian 12 tree (tests/system/debian_tree.sh), installed
  with apt-get and only what its Depends names, run there under a private X server with no
  Japanese font and then with fonts-noto-cjk.

The last two install system packages, so they run only as root (as in CI). All but InstallTest
need a build that is no sanitizer build, and CORVEL_BUILD_DIR naming it.
"""

import io
import os
import re
import shutil
import subprocess
import tarfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import Program, TempDir, XServer

BUILD_DIR = os.environ.get("CORVEL_BUILD_DIR", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEBIAN_TREE = os.path.join(SOURCE_DIR, "tests/system/debian_tree.sh")
DESKTOP_ENTRY = "share/applications/corvel-test.desktop"
ICON_SIZES = (32, 48, 64, 128, 256)
SCALABLE_ICON = "share/icons/hicolor/scalable/apps/corvel-test.svg"
AS_ROOT = os.geteuid() == 0 and shutil.which("apt-get")
SANITIZED = bool(os.environ.get("CORVEL_SANITIZED"))
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, check=True, timeout=900, **options)


def icon(size):
    return f"share/icons/hicolor/{size}x{size}/apps/corvel-test.png"


def rgb_on_grey(*convert_arguments):
    """The pixels of an image (after the given ImageMagick operations) laid on mid grey, RGB."""
    return run("convert", *convert_arguments, "-background", "#808080", "-flatten", "-depth", "8",
               "rgb:-").stdout


def difference(first, second):
    """(mean absolute difference per channel, share of pixels off by more than 64 in a channel)."""
    channels = [abs(a - b) for a, b in zip(first, second)]
    pixels = [max(channels[i:i + 3]) for i in range(0, len(channels), 3)]
    return sum(channels) / len(channels), sum(1 for value in pixels if value > 64) / len(pixels)


def desktop_entry_value(path, key):
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def window_property(x, window, *format_and_name):
    """xprop's "NAME = value" line of a window property, e.g. ("32c", "_NET_WM_ICON")."""
    return x.tool("xprop", "-id", str(window), "-notype", *format_and_name, check=True).stdout.decode()


# ---- The package, built once for every test of this file

_package = None
_commit_time = None


def built_package():
    """scripts/package.sh's package of this source tree: its path."""
    global _package, _commit_time
    if _package is None:
        _commit_time = int(run("git", "log", "-1", "--format=%ct", cwd=SOURCE_DIR).stdout)
        output = run("bash", os.path.join(SOURCE_DIR, "scripts/package.sh")).stdout.decode()
        _package = os.path.join(SOURCE_DIR, output.strip().splitlines()[-1])
    return _package


def commit_time_of_package():
    """The last commit's time when the package was built (SOURCE_DATE_EPOCH's source)."""
    built_package()
    return _commit_time


def package_file(package, path):
    data = run("dpkg-deb", "--fsys-tarfile", package).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return archive.extractfile("./" + path).read()


def copy_of_source(target):
    """The source tree as git sees it (tracked and new files, no ignored ones) copied to target."""
    files = run("git", "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                cwd=SOURCE_DIR).stdout.split(b"\0")
    for name in filter(None, (file.decode() for file in files)):
        if os.path.isfile(os.path.join(SOURCE_DIR, name)):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(target, name))


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file: [{field: value lines}]."""
    paragraphs = []
    for block in text.strip().split("\n\n"):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t"):
                fields[name].append(line.strip())
            else:
                name, _, value = line.partition(":")
                fields[name] = [value.strip()]
        paragraphs.append(fields)
    return paragraphs


def licence_texts(paragraphs):
    """{licence name: its text as a list of words} of the stand-alone License paragraphs."""
    return {p["License"][0]: " ".join(p["License"][1:]).split() for p in paragraphs
            if "Files" not in p and "License" in p}


@unittest.skipUnless(BUILD_DIR, "CORVEL_BUILD_DIR not set")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix_dir = TempDir()
        cls.prefix = cls.prefix_dir.__enter__()
        run("cmake", "--install", BUILD_DIR, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.prefix_dir.__exit__(None, None, None)

    def installed(self, path):
        return os.path.join(self.prefix, path)

    def test_desktop_entry_is_valid_and_names_the_program_and_its_icon(self):
        entry = self.installed(DESKTOP_ENTRY)
        run("desktop-file-validate", entry)
        for key, value in [("Exec", "corvel_test"), ("Icon", "corvel-test"), ("Terminal", "false"),
                           ("StartupWMClass", "Corvel")]:
            self.assertEqual(desktop_entry_value(entry, key), value, key)
        self.assertIsNotNone(desktop_entry_value(entry, "Name[ja]"))
        self.assertTrue(os.access(self.installed("bin/corvel_test"), os.X_OK))

    def test_icons_are_pngs_of_their_sizes_and_an_svg(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(self.installed(icon(size)), "rb") as file:
                    self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")
                identify = run("identify", "-format", "%m %w %h %[channels]",
                               self.installed(icon(size)))
                self.assertEqual(identify.stdout, b"PNG %d %d srgba" % (size, size))
        svg = ElementTree.parse(self.installed(SCALABLE_ICON)).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 32 32")

    def test_every_icon_looks_like_the_32_pixel_one(self):
        # Each larger icon brought down to 32x32, and the SVG drawn at 32x32, against the 32x32
        # icon: they differ only at the edges of the circles (measured: a mean of 6 per channel,
        # 5.5 % of the pixels; a shift of the ring by 3 pixels gives 42 and 39 %, a change of
        # hue 17). The SVG drawn at 256x256 is the 256 pixel PNG (measured: a mean of 0.05).
        reference = rgb_on_grey(self.installed(icon(32)))
        drawn = {size: rgb_on_grey(self.installed(icon(size)), "-filter", "box", "-resize",
                                   "32x32") for size in ICON_SIZES[1:]}
        with TempDir() as folder:
            for size in (32, 256):
                svg_png = os.path.join(folder, f"svg-{size}.png")
                run("rsvg-convert", "-w", str(size), "-h", str(size), "-o", svg_png,
                    self.installed(SCALABLE_ICON))
                drawn[f"svg {size}"] = rgb_on_grey(svg_png, "-filter", "box", "-resize", "32x32")
            svg_256 = rgb_on_grey(os.path.join(folder, "svg-256.png"))
        for name, pixels in drawn.items():
            with self.subTest(icon=name):
                mean, off = difference(reference, pixels)
                self.assertLess(mean, 10)
                self.assertLess(off, 0.1)
        mean, off = difference(rgb_on_grey(self.installed(icon(256))), svg_256)
        self.assertLess(mean, 1)
        self.assertEqual(off, 0)

    def test_window_has_the_installed_icon_and_the_class_the_entry_names(self):
        with XServer() as x, TempDir() as cwd:
            app = x.start(self.installed("bin/corvel_test"), cwd)
            wm_class = window_property(x, app.window, "WM_CLASS")
            cardinals = window_property(x, app.window, "32c", "_NET_WM_ICON")
            result = app.close()
        self.assertEqual(result.status, 0, result.stderr)
        # WM_CLASS = "instance", "class"; docks match the class against StartupWMClass.
        _, window_class = re.findall(r'"([^"]*)"', wm_class)
        self.assertEqual(window_class,
                         desktop_entry_value(self.installed(DESKTOP_ENTRY), "StartupWMClass"))
        # _NET_WM_ICON = width, height, then one ARGB cardinal per pixel.
        numbers = [int(value) for value in cardinals.split("=", 1)[1].split(",")]
        self.assertEqual(numbers[:2], [32, 32])
        window_rgba = b"".join(bytes([(n >> 16) & 255, (n >> 8) & 255, n & 255, n >> 24])
                               for n in numbers[2:])
        installed_rgba = run("convert", self.installed(icon(32)), "-depth", "8", "rgba:-").stdout
        self.assertEqual(window_rgba, installed_rgba)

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


@unittest.skipUnless(BUILD_DIR, "CORVEL_BUILD_DIR not set")
@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class PackageTest(unittest.TestCase):
    def test_lintian_reports_nothing(self):
        lintian = subprocess.run(["lintian", "--display-info", "--pedantic", "--tag-display-limit",
                                  "0", built_package()], capture_output=True, timeout=600)
        self.assertEqual(lintian.returncode, 0, lintian.stderr)
        self.assertEqual(lintian.stdout.decode().splitlines(), [])

    def test_fields_name_the_version_the_static_library_and_the_run_time_library(self):
        package = built_package()
        fields = {name: run("dpkg-deb", "-f", package, name).stdout.decode().strip()
                  for name in ("Version", "Depends", "Recommends", "Built-Using")}
        # The one version: the changelog's, everywhere the package shows one.
        version = run("dpkg-parsechangelog", "-l", os.path.join(SOURCE_DIR, "packaging/changelog"),
                      "-S", "Version").stdout.decode().strip()
        self.assertEqual(fields["Version"], version)
        manual_page = package_file(package, "usr/share/man/man1/corvel_test.1.gz")
        manual = run("gzip", "-dc", input=manual_page).stdout
        self.assertIn(f'"corvel_test {version}"'.encode(), manual.splitlines()[0])
        # Dear ImGui is linked statically: its source package, as installed here.
        imgui = run("dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})",
                    "libimgui-dev").stdout
        self.assertEqual(fields["Built-Using"], imgui.decode())
        depends = [alternative.split()[0] for alternative in fields["Depends"].split(", ")]
        for library in ("libgl1", "libglfw3", "libgtk-3-0", "libfontconfig1", "libfreetype6"):
            self.assertIn(library, depends)
        self.assertNotIn("fonts-noto-cjk", depends)
        self.assertIn("fonts-noto-cjk", fields["Recommends"])

    def test_copyright_holds_ours_and_dear_imguis_notices(self):
        text = package_file(built_package(), "usr/share/doc/corvel-test/copyright").decode()
        paragraphs = dep5_paragraphs(text)
        self.assertEqual(paragraphs[0]["Format"],
                         ["https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"])
        files = {" ".join(p["Files"]): p for p in paragraphs if "Files" in p}
        self.assertEqual(list(files), ["*", "imgui/*", "imgui/imstb_*.h"])
        self.assertIn("corvel_test developers", files["*"]["Copyright"][0])
        self.assertIn("Omar Cornut", files["imgui/*"]["Copyright"][0])
        # Every licence a Files paragraph names has its text, and Dear ImGui's texts are those
        # of its own package's copyright file.
        texts = licence_texts(paragraphs)
        for paragraph in files.values():
            for name in re.split(r"\s+(?:or|and)\s+", paragraph["License"][0]):
                self.assertTrue(texts.get(name), name)
        with open("/usr/share/doc/libimgui-dev/copyright", encoding="utf-8") as file:
            imgui_texts = licence_texts(dep5_paragraphs(file.read()))
        for name in ("Expat", "public-domain"):
            self.assertEqual(texts[name], imgui_texts[name], name)

    def test_two_builds_in_different_folders_give_the_same_bytes(self):
        package = built_package()
        # The file dates are the last commit's, and the program holds no build path.
        data = run("dpkg-deb", "--fsys-tarfile", package).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            dates = {member.mtime for member in archive.getmembers()}
        self.assertEqual(dates, {commit_time_of_package()})
        program = package_file(package, "usr/bin/corvel_test")
        self.assertNotIn(SOURCE_DIR.encode(), program)
        with TempDir() as folder:
            source = os.path.join(folder, "a", "longer", "path", "to", "the", "source")
            copy_of_source(source)
            # Without the compiler cache, whose hits would hide a path that a compiler run writes.
            environment = dict(os.environ, SOURCE_DATE_EPOCH=str(commit_time_of_package()), CCACHE_DISABLE="1")
            output = run("bash", "scripts/package.sh", cwd=source, env=environment).stdout.decode()
            copy = os.path.join(source, output.strip().splitlines()[-1])
            self.assertNotIn(source.encode(), package_file(copy, "usr/bin/corvel_test"))
            with open(copy, "rb") as file:
                second = file.read()
        with open(package, "rb") as first:
            self.assertTrue(first.read() == second, "the two packages differ")


@unittest.skipUnless(BUILD_DIR and AS_ROOT, "installs system packages: root only")
@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class InstalledPackageTest(unittest.TestCase):
    def test_installs_is_hardened_runs_and_purges_cleanly(self):
        run("apt-get", "install", "-y", "-q", "--no-install-recommends", built_package(), env=APT_ENV)
        try:
            files = run("dpkg", "-L", "corvel-test").stdout.decode().split()
            for path in ["bin/corvel_test", SCALABLE_ICON] + [icon(size) for size in ICON_SIZES]:
                self.assertIn("/usr/" + path, files)
            # Every hardening feature but control-flow protection, which needs every linked
            # object built for it, Debian 12's libimgui.a and C start files included.
            check = subprocess.run(["hardening-check", "--nocfprotection", "/usr/bin/corvel_test"],
                                   capture_output=True, timeout=60)
            self.assertEqual(check.returncode, 0, check.stdout.decode())
            for feature in ["Position Independent Executable: yes", "Stack protected: yes",
                            "Fortify Source functions: yes", "Read-only relocations: yes",
                            "Immediate binding: yes"]:
                self.assertIn(feature, check.stdout.decode())
            with XServer() as x, TempDir() as cwd:
                app = x.start("/usr/bin/corvel_test", cwd)
                x.tool("xdotool", "sleep", "1")
                result = app.close()
                self.assertTrue(os.path.exists(os.path.join(cwd, "imgui.ini")))
            self.assertEqual((result.status, result.stderr), (0, b""))
        finally:
            run("apt-get", "remove", "-y", "-q", "--purge", "corvel-test", env=APT_ENV)
        for path in files:
            if path.startswith("/usr/") and "corvel" in path:
                self.assertFalse(os.path.exists(path), path)


class TreeProgram(Program):
    """The installed program run inside a bare Debian 12 tree, on the host's X server: the tree
    shares the host's network, and so reaches the X server's abstract socket."""

    def __init__(self, x, tree, logs):
        self.tree = tree
        super().__init__(x, "/usr/bin/corvel_test", logs, None, logs)

    def command(self, binary):
        # debian_tree.sh runs the command with a clean environment: name what it needs.
        return ["bash", DEBIAN_TREE, "run", self.tree, "env", f"DISPLAY={self.x.display}",
                "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2", "NO_AT_BRIDGE=1", binary]

    def find_window(self):
        # The program's process ID is that of the tree's own PID namespace: find it by name.
        found = self.x.tool("xdotool", "search", "--all", "--name", "^Corvel$")
        ids = found.stdout.split()
        return int(ids[0]) if ids else None


@unittest.skipUnless(BUILD_DIR and AS_ROOT and shutil.which("mmdebstrap"),
                     "a bare Debian 12 tree: root only")
@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class CleanSystemTest(unittest.TestCase):
    # Only what Depends names; dpkg need not sync the files of a tree thrown away afterwards.
    INSTALL = "apt-get -o Dpkg::Options::=--force-unsafe-io install -y -q --no-install-recommends"

    def in_tree(self, tree, command):
        result = subprocess.run(["bash", DEBIAN_TREE, "run", tree, "sh", "-c", command],
                                capture_output=True, timeout=900, env=APT_ENV)
        self.assertEqual(result.returncode, 0,
                         f"{command}: {result.stdout[-2000:]} {result.stderr[-2000:]}")
        return result.stdout.decode()

    def run_in_tree(self, tree):
        """The program's result and the title bar of the test window, as drawn."""
        with XServer() as x, TempDir() as logs:
            app = TreeProgram(x, tree, logs)
            app.wait_for_window()
            x.tool("xdotool", "sleep", "1")
            left, top, _, _ = app.client_area()
            title = x.screenshot().crop(left + 60, top + 62, 270, 14)
            return app.close(), title

    def test_installs_with_only_its_depends_and_runs_without_and_with_japanese_fonts(self):
        package = built_package()
        with TempDir() as parent:
            tree = os.path.join(parent, "tree")
            run("bash", DEBIAN_TREE, "new", tree)
            shutil.copy(package, os.path.join(tree, "root"))
            before = set(self.in_tree(tree, "apt-mark showmanual").split())
            self.in_tree(tree, f"apt-get update -q && {self.INSTALL} ./{os.path.basename(package)}")
            after = set(self.in_tree(tree, "apt-mark showmanual").split())
            self.assertEqual(after - before, {"corvel-test"})
            installed = self.in_tree(tree, "dpkg-query -W -f '${db:Status-Abbrev} ${Package}\\n'")
            fonts = {line.split()[1] for line in installed.splitlines()
                     if line.startswith("ii") and line.split()[1].startswith("fonts-")}
            self.assertFalse(fonts & {"fonts-noto-cjk", "fonts-ipaexfont-gothic", "fonts-ipafont-gothic"})
            # The libraries the program loads at run time, which no linker records: OpenGL, and
            # GTK for the file dialog.
            self.in_tree(tree, "ldconfig -p | grep -q 'libGL.so.1 ' && ldconfig -p | grep -q 'libgtk-3.so.0 '")

            without, title_without = self.run_in_tree(tree)
            self.assertEqual((without.status, without.stdout, without.stderr), (0, b"", b""))

            self.in_tree(tree, f"{self.INSTALL} fonts-noto-cjk")
            with_font, title_with = self.run_in_tree(tree)
            self.assertEqual((with_font.status, with_font.stdout, with_font.stderr), (0, b"", b""))
            # The title's Japanese word: "???" without a Japanese font, its glyphs with one
            # (measured: 1265 of its 3780 pixels differ; two runs with the same fonts, none).
            self.assertGreater(title_without.differs(title_with), 200)


if __name__ == "__main__":
    unittest.main()
