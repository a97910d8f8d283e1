"""The README's run command (scripts/run.sh) as a newcomer meets it, in a bare Debian 12 tree:
as root and as a user with sudo it installs the run set and nothing else, each package being
set up shown on a line, apt asking nothing, and the program runs; as a user without usable sudo
it names the packages and the two ways out, exits 1 and installs nothing."""

import unittest

from tree import Tree, drop_downloads, package_set, require_tree

# apt's dpkg runs record their environment here: DEBIAN_FRONTEND must reach them through sudo.
RECORD_ENVIRONMENT = 'DPkg::Pre-Invoke { "env > /var/tmp/dpkg-environment"; };\n'


def setUpModule():
    require_tree()


def tearDownModule():
    drop_downloads()


class RunCommand(unittest.TestCase):
    def test_installs_the_run_set_builds_and_runs(self):
        for user, home in (("root", "/root"), ("newcomer", "/home/newcomer")):
            with self.subTest(user=user), Tree() as tree:
                if user != "root":
                    tree.add_user(user, sudo=True)
                with open(tree.path("/etc/apt/apt.conf.d/99record-environment"), "w") as conf:
                    conf.write(RECORD_ENVIRONMENT)
                tree.copy_project(f"{home}/corvel_test", owner=user)
                before, manual_before = tree.packages(), tree.manual_packages()

                result = tree.run("bash scripts/run.sh", user=user, cwd="corvel_test")
                self.assertEqual(result.status, 0, result.stdout[-3000:] + result.stderr[-3000:])

                # The program ran under the private Xvfb and drew its windows.
                self.assertIn("closed with status 0", result.stdout)
                colours = tree.check(f"convert {home}/corvel_test/build/screenshot.png -format %k info:")
                self.assertGreater(int(colours), 50)

                # Only the run set was asked for; the rest came as its dependencies.
                run_set = package_set("run")
                self.assertEqual(tree.manual_packages() - manual_before, run_set - set(before))
                added = set(tree.packages()) - set(before)
                print(f"\n{user}: the run command installed {len(added)} packages", flush=True)

                # Progress: one line per package set up, not apt's whole output.
                set_up = [line for line in result.stdout.splitlines() if line.startswith("Setting up ")]
                self.assertEqual(len(set_up), len(added))
                self.assertNotIn("Unpacking ", result.stdout)

                # apt's dpkg ran with the frontend that asks nothing.
                with open(tree.path("/var/tmp/dpkg-environment")) as environment:
                    self.assertIn("DEBIAN_FRONTEND=noninteractive\n", environment.read())

    def test_without_usable_sudo_names_the_packages_and_the_ways_out(self):
        # (case, how the user stands): sudo installed but not given; sudo not installed at all.
        cases = (("sudo not given", ""), ("no sudo", "rm /usr/bin/sudo"))
        with Tree() as tree:
            tree.add_user("newcomer")
            tree.copy_project("/home/newcomer/corvel_test", owner="newcomer")
            for case, prepare in cases:
                with self.subTest(case):
                    if prepare:
                        tree.check(prepare)
                    before = tree.packages()
                    result = tree.run("bash scripts/run.sh", user="newcomer", cwd="corvel_test")
                    self.assertEqual(result.status, 1, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 2, result.stderr)
                    self.assertTrue(lines[0].startswith("Installing these Debian packages needs root: "))
                    self.assertEqual(set(lines[0].split(": ", 1)[1].split()), package_set("run") - set(before))
                    self.assertEqual(lines[1], "Run this command as root, or give user newcomer the right "
                                     "to use sudo (as root: adduser newcomer sudo), then run it again.")
                    self.assertEqual(tree.packages(), before)


if __name__ == "__main__":
    unittest.main()
