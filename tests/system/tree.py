"""Clean-system tests' helper: a fresh bare Debian 12 tree (debian_tree.sh) with a copy of the
project in it.

    with Tree() as tree:                       # unpacked from the cached tarball, removed after
        tree.add_user("newcomer", sudo=True)   # sudo=True: passwordless sudo
        tree.copy_project("/home/newcomer/corvel_test", owner="newcomer")
        result = tree.run("bash scripts/run.sh", user="newcomer", cwd="corvel_test")
        tree.packages()                        # {name: version} of what dpkg has installed

Requires root, mmdebstrap and private mount and PID namespaces; where the machine lacks them,
require_tree() raises SkipTest with debian_tree.sh's reason. The .deb files a tree downloads are
kept for the next trees of the same test run (drop_downloads() at the end), so each package is
fetched once; apt still checks each against its index.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEBIAN_TREE = os.path.join(HERE, "debian_tree.sh")
SKIPPED = 77


@dataclass
class Result:
    status: int
    stdout: str
    stderr: str


def require_tree():
    """Builds the cached tarball (once per machine) and tries a command in a tree, or skips."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("the bare Debian 12 tree needs root")
    result = subprocess.run(["bash", DEBIAN_TREE, "path"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode == SKIPPED:
        raise unittest.SkipTest(result.stderr.strip())
    if result.returncode != 0:
        raise RuntimeError(f"debian_tree.sh path failed: {result.stderr}")
    with Tree() as tree:
        tried = tree.run("true")
        if tried.status == SKIPPED:
            raise unittest.SkipTest(tried.stderr.strip())


def package_set(name):
    """The names of a package set of scripts/setup.sh ("run" or "test")."""
    script = f'eval "$(sed -n "/^{name}_packages=(/,/^)/p" scripts/setup.sh)"; printf "%s\\n" "${{{name}_packages[@]}}"'
    return set(subprocess.check_output(["bash", "-c", script], cwd=ROOT, text=True).split())


_downloads = []  # the test run's folder of kept .deb files, made when a tree first needs it


def downloads():
    if not _downloads:
        _downloads.append(tempfile.mkdtemp(prefix="corvel-debs-"))
    return _downloads[0]


def drop_downloads():
    while _downloads:
        shutil.rmtree(_downloads.pop(), ignore_errors=True)


def _link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


class Tree:
    def __enter__(self):
        self.parent = tempfile.mkdtemp(prefix="corvel-tree-")
        self.root = os.path.join(self.parent, "root")
        subprocess.run(["bash", DEBIAN_TREE, "new", self.root], check=True)
        return self

    def __exit__(self, *exc):
        self._keep_downloads()
        shutil.rmtree(self.parent)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, command, user="root", cwd=".", timeout=1200):
        """Runs a shell command in the tree as USER from CWD (relative to the user's home)."""
        self._offer_downloads()
        argv = ["bash", DEBIAN_TREE, "run", self.root, "-u", user,
                "bash", "-c", f"cd {cwd} && {command}"]
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
        return Result(done.returncode, done.stdout, done.stderr)

    def check(self, command, user="root"):
        result = self.run(command, user)
        if result.status != 0:
            raise AssertionError(f"{command!r} in the tree: status {result.status}\n{result.stderr}")
        return result.stdout

    def add_user(self, name, sudo=False):
        self.check(f"useradd --create-home --shell /bin/bash {name}")
        if sudo:
            with open(self.path(f"/etc/sudoers.d/{name}"), "w") as rule:
                rule.write(f"{name} ALL=(ALL) NOPASSWD: ALL\n")
            os.chmod(self.path(f"/etc/sudoers.d/{name}"), 0o440)

    def copy_project(self, inside, owner="root"):
        """The project's files as git sees them (tracked and new, not ignored), no build trees."""
        files = subprocess.check_output(
            ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT)
        target = self.path(inside)
        os.makedirs(target)
        pack = subprocess.Popen(["tar", "--null", "-T", "-", "-cf", "-"], cwd=ROOT,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        unpack = subprocess.Popen(["tar", "-xf", "-", "-C", target], stdin=pack.stdout)
        pack.stdout.close()
        pack.communicate(files)
        if unpack.wait() != 0 or pack.returncode != 0:
            raise AssertionError("could not copy the project into the tree")
        self.check(f"chown -R {owner}: {inside}")

    def packages(self):
        listing = self.check("dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version}\\n'")
        return {fields[1]: fields[2] for fields in (line.split() for line in listing.splitlines())
                if fields[0] == "ii"}

    def manual_packages(self):
        return set(self.check("apt-mark showmanual").split())

    def _offer_downloads(self):
        archives, kept = self.path("/var/cache/apt/archives"), downloads()
        for name in os.listdir(kept):
            if not os.path.exists(os.path.join(archives, name)):
                _link_or_copy(os.path.join(kept, name), os.path.join(archives, name))

    def _keep_downloads(self):
        archives, kept = self.path("/var/cache/apt/archives"), downloads()
        for name in os.listdir(archives) if os.path.isdir(archives) else []:
            if name.endswith(".deb") and not os.path.exists(os.path.join(kept, name)):
                _link_or_copy(os.path.join(archives, name), os.path.join(kept, name))
