"""The source-package fetch (scripts/debian_source.sh) through the machine's own apt entries only:
a machine whose sources name two local archives, one in one-line form and one in deb822 form,
gets the source packages from them, and from nowhere else. Entries of other releases, disabled
ones and unreachable ones must be left out, or the fetch fails; the machine's own apt state
stays as it is."""

import hashlib
import os
import subprocess
import tempfile
import textwrap
import unittest

from tree import this_system

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The machine's release, whose entries are taken, and another one, whose entries are not
RELEASE = this_system()
OTHER = "trixie" if RELEASE != "trixie" else "bookworm"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(textwrap.dedent(text))


def make_archive(archive, suite, package):
    """A local archive with one native source package PACKAGE 1.0 in SUITE/main (unsigned)."""
    source = os.path.join(archive, "work", package)
    write(f"{source}/payload.txt", f"{package} from {suite}\n")
    write(f"{source}/debian/source/format", "3.0 (native)\n")
    write(f"{source}/debian/control", f"""\
        Source: {package}
        Maintainer: Corvel tests <tests@localhost>
        Standards-Version: 4.6.2

        Package: {package}
        Architecture: all
        Description: set-up test fixture
        """)
    write(f"{source}/debian/changelog", f"""\
        {package} (1.0) {suite}; urgency=low

          * Fixture.

         -- Corvel tests <tests@localhost>  Wed, 23 Dec 2026 00:00:00 +0000
        """)
    pool = os.path.join(archive, "pool", "main")
    os.makedirs(pool)
    subprocess.run(["dpkg-source", "-b", source], cwd=pool, check=True, stdout=subprocess.DEVNULL)
    sources = subprocess.check_output(["dpkg-scansources", "pool/main"], cwd=archive, stderr=subprocess.DEVNULL)
    index = os.path.join(archive, "dists", suite, "main", "source", "Sources")
    os.makedirs(os.path.dirname(index))
    with open(index, "wb") as out:
        out.write(sources)
    write(os.path.join(archive, "dists", suite, "Release"), f"""\
        Date: Wed, 23 Dec 2026 00:00:00 UTC
        Suite: {suite}
        Codename: {suite}
        Components: main
        Architectures: amd64
        SHA256:
         {hashlib.sha256(sources).hexdigest()} {len(sources)} main/source/Sources
        """)


class SourceFetch(unittest.TestCase):
    def test_fetches_through_the_machines_own_entries_in_both_forms(self):
        with tempfile.TemporaryDirectory() as work:
            make_archive(f"{work}/one-line", RELEASE, "corvel-fixture-main")
            make_archive(f"{work}/deb822", f"{RELEASE}-security", "corvel-fixture-security")
            missing = f"{work}/missing"
            write(f"{work}/etc/sources.list", f"""\
                # the machine's archive, and one of another distribution
                deb [trusted=yes] file:{work}/one-line {RELEASE} main
                deb [trusted=yes] file:{missing} nodistro main
                """)
            write(f"{work}/etc/sources.list.d/machine.sources", f"""\
                Types: deb
                URIs: file:{work}/deb822
                Suites: {RELEASE}-security {OTHER}-security
                Components: main
                Trusted: yes

                Enabled: no
                Types: deb
                URIs: file:{missing}
                Suites: {RELEASE}
                Components: main
                """)
            write(f"{work}/etc/sources.list.d/other.sources", f"""\
                Types: deb
                URIs: file:{missing}
                Suites: {OTHER}
                Components: main
                """)
            write(f"{work}/apt.conf", f"""\
                Dir::Etc::SourceList "{work}/etc/sources.list";
                Dir::Etc::SourceParts "{work}/etc/sources.list.d/";
                """)
            machine_lists = sorted(os.listdir("/var/lib/apt/lists"))

            fetch = subprocess.run(
                ["bash", "-c", 'source scripts/debian_source.sh && fetch_debian_sources "$1" '
                 'corvel-fixture-main corvel-fixture-security', "fetch", f"{work}/fetched"],
                cwd=ROOT, env=dict(os.environ, APT_CONFIG=f"{work}/apt.conf"),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(fetch.returncode, 0, fetch.stderr)

            for package, suite in (("corvel-fixture-main", RELEASE), ("corvel-fixture-security", f"{RELEASE}-security")):
                with open(f"{work}/fetched/src/{package}-1.0/payload.txt") as payload:
                    self.assertEqual(payload.read(), f"{package} from {suite}\n")
            self.assertEqual(sorted(os.listdir("/var/lib/apt/lists")), machine_lists)

    def test_no_entries_for_the_release_is_a_plain_error(self):
        with tempfile.TemporaryDirectory() as work:
            write(f"{work}/etc/sources.list", f"deb file:{work}/missing nodistro main\n")
            write(f"{work}/apt.conf", f"""\
                Dir::Etc::SourceList "{work}/etc/sources.list";
                Dir::Etc::SourceParts "{work}/etc/sources.list.d/";
                """)
            fetch = subprocess.run(
                ["bash", "-c", 'source scripts/debian_source.sh && fetch_debian_sources "$1" glfw3',
                 "fetch", f"{work}/fetched"],
                cwd=ROOT, env=dict(os.environ, APT_CONFIG=f"{work}/apt.conf"),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertNotEqual(fetch.returncode, 0)
            self.assertIn(f"no entries of the machine's release ({RELEASE}) in its apt sources", fetch.stderr)

    def test_another_release_of_the_same_archives(self):
        """The suite changed in each entry of the release, options, components and the security
        suite kept; entries of other releases left out."""
        with tempfile.TemporaryDirectory() as work:
            write(f"{work}/etc/sources.list", f"""\
                deb [arch=amd64 signed-by=/k.gpg] http://mirror/debian {RELEASE}-updates main contrib # note
                deb http://elsewhere/debian {OTHER} main
                """)
            write(f"{work}/etc/sources.list.d/machine.sources", f"""\
                Types: deb deb-src
                URIs: http://mirror/debian-security
                Suites: {RELEASE}-security {OTHER}-security
                Components: main
                Signed-By: /k.gpg
                """)
            write(f"{work}/apt.conf", f"""\
                Dir::Etc::SourceList "{work}/etc/sources.list";
                Dir::Etc::SourceParts "{work}/etc/sources.list.d/";
                """)
            subprocess.run(["bash", "-c", 'source scripts/debian_source.sh && machine_sources deb "$1" forky',
                            "entries", f"{work}/out"],
                           cwd=ROOT, env=dict(os.environ, APT_CONFIG=f"{work}/apt.conf"), check=True)
            with open(f"{work}/out/machine.list") as one_line, open(f"{work}/out/machine.sources") as deb822:
                self.assertEqual(one_line.read(), "deb [arch=amd64 signed-by=/k.gpg] http://mirror/debian "
                                                  "forky-updates main contrib\n")
                self.assertEqual(deb822.read(), "Types: deb\nSuites: forky-security\n"
                                                "URIs: http://mirror/debian-security\nComponents: main\n"
                                                "Signed-By: /k.gpg\n\n")


if __name__ == "__main__":
    unittest.main()
