"""Clean-system tests' helper: a fresh bare tree of one of the supported systems
(system_tree.sh) with a copy of the project in it.

    with Tree("trixie") as tree:               # unpacked from the cached tarball, removed after
        tree.add_user("newcomer", sudo=True)   # sudo=True: passwordless sudo
        tree.copy_project("/home/newcomer/corvel_test", owner="newcomer")
        result = tree.run("bash scripts/run.sh", user="newcomer", cwd="corvel_test")
        tree.packages()                        # {name: version} of what dpkg has installed

Requires root, mmdebstrap and private mount and PID namespaces; where the machine lacks them,
require_tree(system) raises SkipTest with system_tree.sh's reason. The .deb files a tree
downloads are kept for the next trees of the same system in the same test run
(drop_downloads() at the end), so each package is fetched once; apt still checks each against
its index. this_system() is the machine's own (VERSION_CODENAME of /etc/os-release).
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SYSTEM_TREE = os.path.join(HERE, "system_tree.sh")
SKIPPED = 77


@dataclass
class Result:
    status: int
    stdout: str
    stderr: str


def this_system():
    with open("/etc/os-release") as release:
        fields = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    return fields.get("VERSION_CODENAME", "").strip('"')


def require_tree(system):
    """Builds the system's cached tarball (once per machine) and tries a command in a tree, or
    skips."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("the bare trees need root")
    result = subprocess.run(["bash", SYSTEM_TREE, "path", system], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode == SKIPPED:
        raise unittest.SkipTest(result.stderr.strip())
    if result.returncode != 0:
        raise RuntimeError(f"system_tree.sh path {system} failed: {result.stderr}")
    with Tree(system) as tree:
        tried = tree.run("true")
        if tried.status == SKIPPED:
            raise unittest.SkipTest(tried.stderr.strip())


def package_set(name):
    """The names of a package set of scripts/setup.sh ("run" or "test")."""
    script = f'eval "$(sed -n "/^{name}_packages=(/,/^)/p" scripts/setup.sh)"; printf "%s\\n" "${{{name}_packages[@]}}"'
    return set(subprocess.check_output(["bash", "-c", script], cwd=ROOT, text=True).split())


_downloads = {}  # system: the test run's folder of its kept .deb files, made when a tree first needs it


def downloads(system):
    if system not in _downloads:
        _downloads[system] = tempfile.mkdtemp(prefix=f"corvel-debs-{system}-")
    return _downloads[system]


def drop_downloads():
    while _downloads:
        shutil.rmtree(_downloads.popitem()[1], ignore_errors=True)


def _link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


class Tree:
    def __init__(self, system):
        self.system = system

    def __enter__(self):
        self.parent = tempfile.mkdtemp(prefix=f"corvel-tree-{self.system}-")
        self.root = os.path.join(self.parent, "root")
        subprocess.run(["bash", SYSTEM_TREE, "new", self.system, self.root], check=True)
        return self

    def __exit__(self, *exc):
        self._keep_downloads()
        shutil.rmtree(self.parent)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, command, user="root", cwd=".", timeout=1200):
        """Runs a shell command in the tree as USER from CWD (relative to the user's home)."""
        self._offer_downloads()
        argv = ["bash", SYSTEM_TREE, "run", self.root, "-u", user,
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
        archives, kept = self.path("/var/cache/apt/archives"), downloads(self.system)
        for name in os.listdir(kept):
            if not os.path.exists(os.path.join(archives, name)):
                _link_or_copy(os.path.join(kept, name), os.path.join(archives, name))

    def _keep_downloads(self):
        archives, kept = self.path("/var/cache/apt/archives"), downloads(self.system)
        for name in os.listdir(archives) if os.path.isdir(archives) else []:
            if name.endswith(".deb") and not os.path.exists(os.path.join(kept, name)):
                _link_or_copy(os.path.join(archives, name), os.path.join(kept, name))
