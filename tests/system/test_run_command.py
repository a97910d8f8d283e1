"""The README's run command (scripts/run.sh) as a newcomer meets it, in one bare tree of each
system of SYSTEMS that CORVEL_TEST_SYSTEMS names (by default the machine's own):
  1. a user without usable sudo (sudo not given, sudo not installed) gets the missing packages
     and the two ways out on two lines, status 1, and nothing is installed;
  2. a user with sudo gets the whole run set through sudo and nothing else, one line per
     package set up, apt asking nothing, and the program runs;
  3. root, with one package of the run set taken away again, gets it back and the program runs;
  4. a user of the sudo group on a terminal is asked for the password: given, the package is
     installed with apt's own progress; wrong, it is the word of stage 1 again.
Stage 3 reuses stage 2's build and downloads: the full install is proven once, through sudo,
which differs from root's only in the sudo in front of apt-get."""

import os
import unittest

from tree import Tree, drop_downloads, package_set, require_tree, this_system

# The supported systems, by the name their trees are made by
SYSTEMS = {"bookworm": "Debian 12", "trixie": "Debian 13", "noble": "Ubuntu 24.04", "resolute": "Ubuntu 26.04"}

# apt's dpkg runs record their environment here: DEBIAN_FRONTEND must reach them through sudo.
RECORD_ENVIRONMENT = 'DPkg::Pre-Invoke { "env > /var/tmp/dpkg-environment"; };\n'
PROJECT = "/home/admin/corvel_test"
# A terminal of 24 rows (script's pseudo-terminal, its record flushed on each write) with
# someone typing PASSWORD once sudo asks for it (or after a minute), and at the keyboard until
# COMMAND ends; COMMAND's status lands in /var/tmp/typed.
ON_A_TERMINAL = """rm -f /var/tmp/typescript /var/tmp/typed
script -qfc "stty rows 24 cols 100; {command}; echo \\$? >/var/tmp/typed" /var/tmp/typescript < <(
  for wait in $(seq 600); do grep -qs "password for" /var/tmp/typescript && break; sleep 0.1; done
  echo {password}
  for wait in $(seq 6000); do [ -e /var/tmp/typed ] && break; sleep 0.1; done)
echo; echo "status $(cat /var/tmp/typed)\""""


def tested_systems():
    names = os.environ.get("CORVEL_TEST_SYSTEMS", this_system()).split()
    unknown = set(names) - set(SYSTEMS)
    if unknown:
        raise ValueError(f"CORVEL_TEST_SYSTEMS: no such system: {' '.join(sorted(unknown))}")
    return names


def tearDownModule():
    drop_downloads()


class RunCommand(unittest.TestCase):
    def test_newcomer_on_a_bare_system(self):
        for system in tested_systems():
            with self.subTest(system=SYSTEMS[system]):
                require_tree(system)
                self.newcomer(system)

    def newcomer(self, system):
        with Tree(system) as tree:
            tree.add_user("newcomer")
            tree.add_user("admin", sudo=True)
            tree.copy_project("/home/newcomer/corvel_test", owner="newcomer")
            tree.copy_project(PROJECT, owner="admin")
            with open(tree.path("/etc/apt/apt.conf.d/99record-environment"), "w") as conf:
                conf.write(RECORD_ENVIRONMENT)
            bare, bare_manual = tree.packages(), tree.manual_packages()
            run_set = package_set("run") - set(bare)

            # ---- 1. No usable sudo: (case, how the user stands, undone after)
            cases = (("sudo not given", "true", "true"),
                     ("sudo not installed", "mv /usr/bin/sudo /usr/bin/sudo.away",
                      "mv /usr/bin/sudo.away /usr/bin/sudo"))
            for case, prepare, undo in cases:
                with self.subTest(case):
                    tree.check(prepare)
                    result = tree.run("bash scripts/run.sh", user="newcomer", cwd="corvel_test")
                    tree.check(undo)
                    self.assertEqual(result.status, 1, result.stderr)
                    named, ways_out = result.stderr.splitlines()
                    self.assertEqual(named.split(": ")[0], "Installing these Debian packages needs root")
                    self.assertEqual(set(named.split(": ")[1].split()), run_set)
                    self.assertEqual(ways_out, "Run this command as root, or give user newcomer the right "
                                     "to use sudo (as root: adduser newcomer sudo; then log in again) and run it again.")
                    self.assertEqual(tree.packages(), bare)

            # ---- 2. Through sudo: the run set and its dependencies, nothing else
            result = tree.run("bash scripts/run.sh", user="admin", cwd="corvel_test")
            self.assert_program_ran(tree, result)
            self.assertEqual(tree.manual_packages() - bare_manual, run_set)
            added = set(tree.packages()) - set(bare)
            self.assert_progress(tree, result, added)
            print(f"\nthe run command installed {len(added)} packages on {SYSTEMS[system]}", flush=True)

            # ---- 3. As root
            tree.check("apt-get purge -q -y wmctrl >/dev/null")
            result = tree.run("bash scripts/run.sh", cwd=PROJECT)
            self.assert_program_ran(tree, result)
            self.assertEqual(tree.manual_packages() - bare_manual, run_set)
            self.assert_progress(tree, result, {"wmctrl"})

            # ---- 4. On a terminal, sudo asking for the password: (password, status)
            tree.check("useradd --create-home --groups sudo typist && echo typist:secret | chpasswd")
            tree.copy_project("/home/typist/corvel_test", owner="typist")
            with open(tree.path("/etc/sudoers.d/typist"), "w") as rule:
                rule.write("Defaults:typist passwd_tries=1\n")
            tree.check("apt-get purge -q -y wmctrl >/dev/null")
            for password, status in (("wrong", 1), ("secret", 0)):
                with self.subTest(password=password):
                    result = tree.run(ON_A_TERMINAL.format(command="bash scripts/setup.sh run", password=password),
                                      user="typist", cwd="corvel_test")
                    self.assertEqual(result.stdout.splitlines()[-1], f"status {status}", result.stdout[-3000:])
                    self.assertIn("[sudo] password for typist, to install 1 missing Debian packages: ",
                                  result.stdout)
                    if status:
                        self.assertIn("Installing these Debian packages needs root: wmctrl", result.stdout)
                        self.assertNotIn("wmctrl", tree.packages())
                    else:
                        self.assertIn("Setting up wmctrl", result.stdout)
                        self.assertIn("Progress: [", result.stdout)
                        self.assertIn("wmctrl", tree.packages())

    def assert_program_ran(self, tree, result):
        """Status 0, and the program drew its windows under the run command's private Xvfb."""
        self.assertEqual(result.status, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertIn("closed with status 0", result.stdout)
        colours = tree.check(f"convert {PROJECT}/build/screenshot.png -format %k info:")
        self.assertGreater(int(colours), 50)

    def assert_progress(self, tree, result, added):
        """One line per package set up instead of apt's whole output, and apt asking nothing."""
        set_up = {line.split()[2].split(":")[0] for line in result.stdout.splitlines()
                  if line.startswith("Setting up ")}
        self.assertEqual(set_up, added)
        self.assertNotIn("Unpacking ", result.stdout)
        with open(tree.path("/var/tmp/dpkg-environment")) as environment:
            self.assertIn("DEBIAN_FRONTEND=noninteractive\n", environment.read())
        tree.check("rm /var/tmp/dpkg-environment")


if __name__ == "__main__":
    unittest.main()
