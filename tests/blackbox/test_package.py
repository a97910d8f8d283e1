"""The installed program and its Debian package.

- InstallTest: `cmake --install` of the build into a staging folder: the desktop entry, the
  AppStream entry, the icons at every size and as SVG (all of them the window's own icon), and
  the window class that the entry names; PackageContentsTest: the same checks on the files of
  the binary package.
- WorkingDirectoryTest: the program in a working directory it cannot write to.
- PackageTest: the source package, the binary packages and the .changes that dpkg-buildpackage
  makes from a copy of the source tree as a fresh clone holds it: lintian on the .changes, the
  control fields, the copyright file, the unit tests run in the build and skipped with nocheck,
  and reprotest's second build, varied in every way it can vary here, giving the same bytes.
- InstalledPackageTest: the package installed on this machine with apt-get: hardening-check on
  the installed program, a run, and a purge that leaves nothing behind; autopkgtest
  (debian/tests) against the package on this machine; gdb's backtrace of the installed program
  naming its own functions once the -dbgsym package is installed, and not before.
- CleanSystemTest: bare Debian 12 trees (tests/system/debian_tree.sh): the package installed
  with apt-get and only what its Depends names, run there under a private X server with no
  Japanese font and then with fonts-noto-cjk; and the clean-room build: the source package
  built in a tree holding only build-essential and its Build-Depends, giving the same bytes.

The last two install system packages, so they run only as root (as in CI); the trees also need
mmdebstrap and private mount and PID namespaces, and the tests skip, saying so, where these are
not allowed. All but InstallTest need a build that is no sanitizer build, and CORVEL_BUILD_DIR
naming it. The packages are built once for the whole file.
"""

import atexit
import glob
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import Program, TempDir, XServer

BUILD_DIR = os.environ.get("CORVEL_BUILD_DIR", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEBIAN_TREE = os.path.join(SOURCE_DIR, "tests/system/debian_tree.sh")
SKIPPED = 77  # debian_tree.sh's status where the machine does not allow it
DESKTOP_ENTRY = "share/applications/corvel-test.desktop"
METAINFO_ID = "test.corvel.corvel_test"
METAINFO = f"share/metainfo/{METAINFO_ID}.metainfo.xml"
ICON_SIZES = (32, 48, 64, 128, 256)
SCALABLE_ICON = "share/icons/hicolor/scalable/apps/corvel-test.svg"
AS_ROOT = os.geteuid() == 0 and shutil.which("apt-get")
SANITIZED = bool(os.environ.get("CORVEL_SANITIZED"))
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, check=True, timeout=900, **options)


def apt_get(*arguments):
    """apt-get on this machine, waiting for the package system's lock as the set-up does, where
    another apt (unattended upgrades, say) holds it."""
    return run("apt-get", "-o", "DPkg::Lock::Timeout=600", *arguments, env=APT_ENV)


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


def changelog_field(name):
    return run("dpkg-parsechangelog", "-l", os.path.join(SOURCE_DIR, "debian/changelog"),
               "-S", name).stdout.decode().strip()


def hint(line):
    """A line of lintian's output as (severity letter, package and kind, tag)."""
    severity, package, text = line.split(": ", 2)
    return severity, package, text.split()[0]


def lintian_data(path):
    return os.path.join("/usr/share/lintian", path)


def hints_every_source_gets_here(build):
    """The hints that this system's lintian gives on the packages, each for a reason that no one
    source package can avoid on all four supported systems."""
    hints = []
    # Static-Built-Using is dpkg 1.21.3's field, unknown to Debian 12's lintian 2.116 and Ubuntu
    # 24.04's 2.117, in each package that has it (Debian 12's debhelper copies it into -dbgsym).
    with open(lintian_data("data/fields/binary-fields"), encoding="utf-8") as file:
        if "Static-Built-Using" not in file.read().split():
            for package in (build["deb"], build["dbgsym"]):
                if run("dpkg-deb", "-f", package, "Static-Built-Using").stdout.strip():
                    name = run("dpkg-deb", "-f", package, "Package").stdout.decode().strip()
                    hints.append(("W", name, "unknown-field"))
    # One Standards-Version for all: the newest that Debian 12's and Ubuntu 24.04's lintian know
    # (4.6.2: they warn of a newer one), which Debian 13's and Ubuntu 26.04's note as out of date.
    with open(os.path.join(SOURCE_DIR, "debian/control"), encoding="utf-8") as file:
        standards = re.search(r"^Standards-Version: (\S+)$", file.read(), re.M).group(1)
    with open(lintian_data("data/debian-policy/releases.json"), encoding="utf-8") as file:
        newest = json.load(file)["releases"][0]["version"]
    if [int(n) for n in newest.split(".")[:3]] > [int(n) for n in standards.split(".")]:
        hints.append(("I", "corvel-test source", "out-of-date-standards-version"))
    # Priority: optional and Rules-Requires-Root: no, which Debian 12's lintian asks for, are what
    # dpkg 1.22.13 and later take as given, and later lintians call them redundant.
    for tag in ("redundant-priority-optional-field", "redundant-rules-requires-root-no-field"):
        if os.path.exists(lintian_data(f"tags/{tag[0]}/{tag}.tag")):
            hints.append(("P", "corvel-test source", tag))
    # On Ubuntu, the changelog's distribution, Debian's unstable, is not one of Ubuntu's.
    if subprocess.run(["dpkg-vendor", "--derives-from", "Ubuntu"]).returncode == 0:
        hints.append(("E", "corvel-test changes", "bad-distribution-in-changes-file"))
    return hints


def multiarch():
    return run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.decode().strip()


def architecture():
    return run("dpkg-architecture", "-qDEB_HOST_ARCH").stdout.decode().strip()


def hardening_check_options():
    """hardening-check's options that leave out the checks no program built here can pass.
    Control-flow protection (IBT and shadow stacks) is in a program's note only where every
    linked object has it, and Debian 12's libimgui.a and Debian 13's C start files (Scrt1.o)
    lack it. Branch Protection (hardening-check 2.25 on) is arm64's note (BTI and PAC), which
    no program of another architecture has."""
    options = ["--nocfprotection"]
    usage = subprocess.run(["hardening-check", "--help"], capture_output=True, timeout=60)
    if architecture() != "arm64" and b"--nobranchprotection" in usage.stdout + usage.stderr:
        options.append("--nobranchprotection")
    return options


# ---- The packages, built once for every test of this file

_build = {}


def built():
    """dpkg-buildpackage's full build (source and binaries) of a copy of this source tree:
    {"source": the copy, "deb", "dbgsym" (a .ddeb on Ubuntu), "dsc", "changes": paths, "log": its
    output}."""
    if not _build:
        _build.update(build_package())
    return _build


def build_package(*options, **environment):
    """dpkg-buildpackage OPTIONS of a new copy of this source tree, with ENVIRONMENT added:
    {"source", "deb", "dbgsym", "dsc", "changes": paths, "log": its output}. The build gets no
    SOURCE_DATE_EPOCH of its own: dpkg-buildpackage takes the changelog entry's date."""
    folder = tempfile.mkdtemp(prefix="corvel-package-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    source = os.path.join(folder, "corvel-test")
    copy_of_source(source)
    environment = dict({key: value for key, value in os.environ.items()
                        if key not in ("SOURCE_DATE_EPOCH", "DEB_BUILD_OPTIONS", "DEB_BUILD_PROFILES")},
                       **environment)
    build = subprocess.run(["dpkg-buildpackage", "-us", "-uc", *options], cwd=source, env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    if build.returncode != 0:
        raise RuntimeError(f"dpkg-buildpackage failed: {build.stdout.decode()[-4000:]}")
    version = changelog_field("Version")
    arch = architecture()
    return dict(source=source, log=build.stdout.decode(),
                deb=f"{folder}/corvel-test_{version}_{arch}.deb",
                dbgsym=glob.glob(f"{folder}/corvel-test-dbgsym_{version}_{arch}.*deb")[0],
                dsc=f"{folder}/corvel-test_{version}.dsc",
                changes=f"{folder}/corvel-test_{version}_{arch}.changes")


def built_package():
    return built()["deb"]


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
        cls.prefix = cls.install(cls.prefix_dir.__enter__())

    @classmethod
    def install(cls, folder):
        """Installs into FOLDER; returns the prefix there."""
        run("cmake", "--install", BUILD_DIR, "--prefix", folder)
        return folder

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

    def test_appstream_entry_is_valid_and_names_the_desktop_entry_and_the_release(self):
        # Valid to the letter (--pedantic), a listing's notes aside: Debian 12's appstreamcli
        # (0.16) knows no <developer>, which later ones want, and none takes .test for a
        # top-level domain.
        entry = self.installed(METAINFO)
        validate = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", entry],
                                  capture_output=True, timeout=60)
        self.assertEqual(validate.returncode, 0, validate.stdout.decode())
        notes = [line for line in validate.stdout.decode().splitlines() if line[:2] in ("E:", "W:", "P:")]
        self.assertEqual(notes, [])
        component = ElementTree.parse(entry).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), METAINFO_ID)
        launchable = component.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertEqual(launchable.text, os.path.basename(DESKTOP_ENTRY))
        self.assertEqual(component.findtext("summary"),
                         desktop_entry_value(self.installed(DESKTOP_ENTRY), "Comment"))
        self.assertEqual(component.findtext("provides/binary"), "corvel_test")
        self.assertTrue(component.findtext("screenshots/screenshot/image").startswith("https://"))
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        # The release is the changelog's latest entry, its version and its day.
        release = component.find("releases/release")
        day = run("date", "-u", "-d", "@" + changelog_field("Timestamp"), "+%Y-%m-%d").stdout.decode().strip()
        self.assertEqual((release.get("version"), release.get("date")), (changelog_field("Version"), day))

    def test_icons_are_pngs_of_their_sizes_and_an_svg(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(self.installed(icon(size)), "rb") as file:
                    self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")
                # The fields of the file's own header, which ImageMagick 6 and 7 print alike
                # (%[channels] is the decoded image's, "srgba" on 6, "srgba 4.0" on 7).
                identify = run("identify", "-format",
                               "%m %w %h %[png:IHDR.color_type] %[png:IHDR.bit_depth]",
                               self.installed(icon(size)))
                self.assertEqual(identify.stdout, b"PNG %d %d 6 (RGBA) 8" % (size, size))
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


@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class PackageContentsTest(InstallTest):
    """InstallTest's checks on the files of the package that dpkg-buildpackage makes."""

    @classmethod
    def install(cls, folder):
        run("dpkg-deb", "--extract", built_package(), folder)
        return os.path.join(folder, "usr")


@unittest.skipUnless(BUILD_DIR, "CORVEL_BUILD_DIR not set")
class WorkingDirectoryTest(unittest.TestCase):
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
    def test_lintian_reports_only_what_no_one_source_can_avoid_on_every_system(self):
        build = built()
        expected = hints_every_source_gets_here(build)
        for checked in (build["changes"], build["dsc"]):
            with self.subTest(checked=os.path.basename(checked)):
                lintian = subprocess.run(["lintian", "--display-info", "--pedantic", "--tag-display-limit",
                                          "0", checked], capture_output=True, timeout=600)
                wanted = sorted(h for h in expected if checked == build["changes"] or h[1].endswith(" source"))
                hints = sorted(hint(line) for line in lintian.stdout.decode().splitlines())
                self.assertEqual(hints, wanted, lintian.stdout.decode())
                self.assertEqual(lintian.returncode, 2 if any(h[0] == "E" for h in wanted) else 0,
                                 lintian.stderr)

    def test_fields_name_the_version_the_static_library_and_the_run_time_library(self):
        package = built_package()
        fields = {name: run("dpkg-deb", "-f", package, name).stdout.decode().strip()
                  for name in ("Version", "Depends", "Recommends", "Built-Using", "Static-Built-Using")}
        # The one version: the changelog's, everywhere the package shows one.
        version = changelog_field("Version")
        self.assertEqual(fields["Version"], version)
        manual_page = package_file(package, "usr/share/man/man1/corvel_test.1.gz")
        manual = run("gzip", "-dc", input=manual_page).stdout
        self.assertIn(f'"corvel_test {version}"'.encode(), manual.splitlines()[0])
        # Dear ImGui is linked statically: its source package, as installed here, in the field
        # for static linking, not in the one for licence compliance.
        imgui = run("dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})",
                    "libimgui-dev").stdout
        self.assertEqual((fields["Static-Built-Using"], fields["Built-Using"]), (imgui.decode(), ""))
        # GTK, loaded at run time, is named as this system's package of its library is.
        gtk = run("dpkg-query", "-S", f"/usr/lib/{multiarch()}/libgtk-3.so.0").stdout.decode().split(":")[0]
        depends = [alternative.split()[0] for alternative in fields["Depends"].split(", ")]
        for library in ("libgl1", "libglfw3", gtk, "libfontconfig1", "libfreetype6"):
            self.assertIn(library, depends)
        # A team maintains it, and a person of it uploads it: the one who signed the changelog's
        # latest entry.
        with open(built()["dsc"], encoding="utf-8") as file:
            source = dep5_paragraphs(file.read())[0]
        uploaders = " ".join(source["Uploaders"]).split(", ")
        self.assertIn(changelog_field("Maintainer"), uploaders)
        self.assertNotIn(source["Maintainer"][0], uploaders)
        self.assertNotIn("fonts-noto-cjk", depends)
        self.assertIn("fonts-noto-cjk", fields["Recommends"])

    def test_copyright_is_debian_copyright_with_dear_imguis_notices(self):
        text = package_file(built_package(), "usr/share/doc/corvel-test/copyright").decode()
        with open(os.path.join(SOURCE_DIR, "debian/copyright"), encoding="utf-8") as file:
            self.assertEqual(text, file.read())
        paragraphs = dep5_paragraphs(text)
        header = paragraphs[0]
        self.assertEqual(header["Format"],
                         ["https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"])
        # One Files paragraph, ours: no pattern for files that the source does not hold.
        files = {" ".join(p["Files"]): p for p in paragraphs if "Files" in p}
        self.assertEqual(list(files), ["*"])
        self.assertIn("corvel_test developers", files["*"]["Copyright"][0])
        # Dear ImGui's notices, once, in the header: its holders as its own package's copyright
        # file names them, under the Expat licence, whose text is that file's.
        comment = " ".join(header["Comment"])
        with open("/usr/share/doc/libimgui-dev/copyright", encoding="utf-8") as file:
            imgui = dep5_paragraphs(file.read())
        for paragraph in imgui:
            if "Files" in paragraph and paragraph["Files"] != ["debian/*"]:
                holder = re.sub(r"^[0-9, -]+", "", paragraph["Copyright"][0])
                with self.subTest(holder=holder):
                    self.assertEqual(text.count(holder), 1)
                    self.assertIn("Expat", paragraph["License"][0])
        self.assertIn("Static-Built-Using", comment)
        texts = licence_texts(paragraphs)
        self.assertEqual(list(texts), ["Expat"])
        self.assertEqual(texts["Expat"], licence_texts(imgui)["Expat"])

    def test_unit_tests_run_in_the_build_and_nocheck_skips_them(self):
        # The unit and start-up tests, none of the black-box ones; DEB_BUILD_OPTIONS=nocheck
        # (with the nocheck profile, as sbuild gives both) runs none and gives the same bytes.
        build = built()
        passed = re.search(r"^100% tests passed, 0 tests failed out of (\d+)$", build["log"], re.M)
        self.assertTrue(passed, build["log"][-4000:])
        self.assertGreater(int(passed.group(1)), 100)
        self.assertNotIn("blackbox.", build["log"])
        unchecked = build_package("-b", "-Pnocheck", DEB_BUILD_OPTIONS="nocheck")
        self.assertNotIn("tests passed", unchecked["log"])
        self.assertNotIn("Test #", unchecked["log"])
        for kind in ("deb", "dbgsym"):
            with self.subTest(package=os.path.basename(build[kind])):
                with open(build[kind], "rb") as checked, open(unchecked[kind], "rb") as unchecked_file:
                    self.assertTrue(checked.read() == unchecked_file.read(), "the two packages differ")

    def test_reprotest_varying_what_it_can_here_gives_the_same_bytes(self):
        build = built()
        # The file dates are the changelog entry's, and the program holds no build path.
        data = run("dpkg-deb", "--fsys-tarfile", build["deb"]).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            dates = {member.mtime for member in archive.getmembers()}
        self.assertEqual(dates, {int(changelog_field("Timestamp"))})
        self.assertNotIn(build["source"].encode(), package_file(build["deb"], "usr/bin/corvel_test"))
        # The build above is the control build; reprotest makes the second one, in another
        # folder, at another time, in another locale and time zone, with another umask, home,
        # PATH, environment, CPU count and kernel personality, with address-space
        # randomisation, and with directory entries shuffled and another host and domain name
        # where FUSE and user namespaces are allowed here. Other build users need accounts and
        # sudo rules of their own and are not tried.
        variations = ["+all", "-user_group", "time.faketimes+=+398days"]
        for variation, reason in variations_not_allowed_here():
            variations.append(f"-{variation}")
            print(f"\nreprotest: no {variation} variation: {reason}", flush=True)
        with TempDir() as folder:
            control = os.path.join(folder, "control")
            os.makedirs(os.path.join(control, "source-root"))  # where reprotest keeps a build's packages
            for kind in ("deb", "dbgsym"):
                shutil.copy(build[kind], os.path.join(control, "source-root"))
            reprotest = subprocess.run(
                ["reprotest", "--verbosity", "1", "--no-diffoscope", "--variations", ",".join(variations),
                 "--control-build", control, "--store-dir", os.path.join(folder, "store"), build["dsc"],
                 "--", "null"], capture_output=True, cwd=folder, timeout=900)
        self.assertEqual(reprotest.returncode, 0, (reprotest.stdout + reprotest.stderr).decode()[-4000:])
        self.assertIn(b"No differences between", reprotest.stderr)


def variations_not_allowed_here():
    """[(reprotest variation, why this machine cannot apply it)]."""
    refused = []
    if subprocess.run(["unshare", "-r", "--uts", "true"], capture_output=True).returncode != 0:
        refused.append(("domain_host", "no user and UTS namespaces here"))
    with TempDir() as folder:
        plain, mounted = os.path.join(folder, "plain"), os.path.join(folder, "mounted")
        os.mkdir(plain)
        os.mkdir(mounted)
        if subprocess.run(["disorderfs", "-q", plain, mounted], capture_output=True).returncode != 0:
            refused.append(("fileordering", "no FUSE mount here (disorderfs)"))
        else:
            run("fusermount", "-u", mounted)
    return refused


@unittest.skipUnless(BUILD_DIR and AS_ROOT, "installs system packages: root only")
@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class InstalledPackageTest(unittest.TestCase):
    def test_installs_is_hardened_runs_and_purges_cleanly(self):
        apt_get("install", "-y", "-q", "--no-install-recommends", built_package())
        try:
            files = run("dpkg", "-L", "corvel-test").stdout.decode().split()
            for path in ["bin/corvel_test", SCALABLE_ICON] + [icon(size) for size in ICON_SIZES]:
                self.assertIn("/usr/" + path, files)
            # Every hardening feature that a program linked here can show (the options say
            # which cannot); the control-flow protection of the build's own code is checked
            # below.
            check = subprocess.run(["hardening-check", *hardening_check_options(), "/usr/bin/corvel_test"],
                                   capture_output=True, timeout=60)
            self.assertEqual(check.returncode, 0, check.stdout.decode())
            for feature in ["Position Independent Executable: yes", "Stack protected: yes",
                            "Fortify Source functions: yes", "Read-only relocations: yes",
                            "Immediate binding: yes"]:
                self.assertIn(feature, check.stdout.decode())
            self.assert_own_objects_have_control_flow_protection()
            with XServer() as x, TempDir() as cwd:
                app = x.start("/usr/bin/corvel_test", cwd)
                x.tool("xdotool", "sleep", "1")
                result = app.close()
                self.assertTrue(os.path.exists(os.path.join(cwd, "imgui.ini")))
            self.assertEqual((result.status, result.stderr), (0, b""))
        finally:
            apt_get("remove", "-y", "-q", "--purge", "corvel-test")
        for path in files:
            if path.startswith("/usr/") and "corvel" in path:
                self.assertFalse(os.path.exists(path), path)

    def assert_own_objects_have_control_flow_protection(self):
        # dpkg's branch protection on amd64 is -fcf-protection, from Debian 13 and Ubuntu 24.04
        # on: where the system's flags have it, each object the build compiled has its note.
        flags = run("dpkg-buildflags", "--get", "CXXFLAGS", cwd=built()["source"],
                    env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")).stdout.split()
        if architecture() != "amd64" or b"-fcf-protection" not in flags:
            return
        objects = glob.glob(os.path.join(built()["source"], "obj-*/CMakeFiles/corvel_app.dir/**/*.o"),
                            recursive=True)
        self.assertGreater(len(objects), 10)
        for path in objects:
            with self.subTest(object=os.path.relpath(path, built()["source"])):
                self.assertIn("x86 feature: IBT, SHSTK", run("readelf", "-n", path).stdout.decode())

    def test_autopkgtest_passes_on_this_machine(self):
        # The null testbed is this machine: autopkgtest installs the package and what
        # debian/tests/control names, and leaves them installed.
        build = built()
        try:
            with TempDir() as output:
                autopkgtest = subprocess.run(
                    ["autopkgtest", "--output-dir", output, build["deb"], build["dsc"], "--", "null"],
                    capture_output=True, timeout=900, env=APT_ENV)
                with open(os.path.join(output, "summary"), encoding="utf-8") as file:
                    summary = file.read().split()
        finally:
            apt_get("remove", "-y", "-q", "--purge", "corvel-test")
        self.assertEqual(autopkgtest.returncode, 0, autopkgtest.stdout.decode()[-4000:])
        self.assertEqual(summary, ["window", "PASS", "early-exits", "PASS"])

    def test_debug_symbols_package_names_the_programs_functions_in_a_backtrace(self):
        # The program ends at once without a display: the backtrace of its exit. The names
        # and lines of its own frames come from the -dbgsym package alone: the installed
        # program is stripped. Its files are named from where the system's flags put the
        # source folder.
        build = built()
        own_frames = ["platform::exitImmediately", "terminationHandler",
                      f"main () at {debug_source_folder(build)}/app/main.cpp:"]
        apt_get("install", "-y", "-q", "--no-install-recommends", build["deb"])
        try:
            stripped = exit_backtrace()
            apt_get("install", "-y", "-q", build["dbgsym"])
            with_symbols = exit_backtrace()
        finally:
            apt_get("remove", "-y", "-q", "--purge", "corvel-test-dbgsym", "corvel-test")
        for frame in own_frames:
            with self.subTest(frame=frame):
                self.assertNotIn(frame, stripped)
                self.assertIn(frame, with_symbols)


def debug_source_folder(build):
    """The source folder as the debug information names it: the build folder's last prefix map
    in this system's flags, the one the compiler applies. Debian's (reproducible=fixfilepath)
    maps it to "."; Ubuntu's dpkg adds a map to /usr/src/SOURCE-VERSION after it, an absolute
    folder as DWARF wants, where Ubuntu's debuginfod serves the sources. Both leave the build
    folder out, so the bytes do not depend on it."""
    flags = run("dpkg-buildflags", "--get", "CXXFLAGS", cwd=build["source"]).stdout.decode().split()
    maps = [flag.split("=", 1)[1] for flag in flags
            if flag.startswith(("-ffile-prefix-map=", "-fdebug-prefix-map="))]
    folder = os.path.realpath(build["source"])
    return [new for old, new in (m.split("=", 1) for m in maps) if old == folder][-1]


def exit_backtrace():
    """gdb's backtrace of the installed program as it ends for want of a display."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DEBUGINFOD_URLS")}
    with TempDir() as cwd:
        gdb = run("gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
                  "-ex", "catch syscall exit_group", "-ex", "run", "-ex", "bt", "/usr/bin/corvel_test",
                  cwd=cwd, env=environment, stdin=subprocess.DEVNULL)
    return "\n".join(line for line in gdb.stdout.decode().splitlines() if line.startswith("#"))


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


@unittest.skipUnless(BUILD_DIR and AS_ROOT, "a bare Debian 12 tree: root only")
@unittest.skipIf(SANITIZED, "a sanitizer build is not packaged")
class CleanSystemTest(unittest.TestCase):
    # Only what Depends names; dpkg need not sync the files of a tree thrown away afterwards.
    INSTALL = "apt-get -o Dpkg::Options::=--force-unsafe-io install -y -q --no-install-recommends"

    @classmethod
    def setUpClass(cls):
        # Where trees cannot be made or used, skip before the package is built for them.
        result = tree_script("path")
        if result.returncode != 0:
            raise RuntimeError(f"debian_tree.sh path failed: {result.stderr.decode()}")

    def new_tree(self, parent):
        tree = os.path.join(parent, "tree")
        result = tree_script("new", tree)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return tree

    def in_tree(self, tree, command):
        result = tree_script("run", tree, "sh", "-c", command)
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
            tree = self.new_tree(parent)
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

    def test_clean_room_build_gives_the_same_bytes(self):
        # The source package built in a tree that holds only build-essential and the
        # Build-Depends, as sbuild builds Debian's packages, in another folder than here.
        build = built()
        with TempDir() as parent:
            tree = self.new_tree(parent)
            for name in [build["dsc"]] + glob.glob(build["dsc"][:-len(".dsc")] + ".tar.*"):
                shutil.copy(name, os.path.join(tree, "root"))
            self.in_tree(tree, f"apt-get update -q && {self.INSTALL} build-essential && "
                         f"dpkg-source -x {os.path.basename(build['dsc'])} build && "
                         f"apt-get -o Dpkg::Options::=--force-unsafe-io build-dep -y -q ./build && "
                         "cd build && dpkg-buildpackage -us -uc -b")
            for kind in ("deb", "dbgsym"):
                with self.subTest(package=os.path.basename(build[kind])):
                    with open(build[kind], "rb") as here, \
                            open(os.path.join(tree, "root", os.path.basename(build[kind])), "rb") as there:
                        self.assertTrue(here.read() == there.read(), "the two packages differ")


def tree_script(*arguments):
    """debian_tree.sh's result, or the test skipped with the script's reason where it says the
    machine does not allow it (no root, no private namespaces or mounts)."""
    result = subprocess.run(["bash", DEBIAN_TREE, *arguments], capture_output=True, timeout=900,
                            env=APT_ENV)
    if result.returncode == SKIPPED:
        raise unittest.SkipTest(result.stderr.decode().strip())
    return result


if __name__ == "__main__":
    unittest.main()
