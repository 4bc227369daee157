"""scripts/release.sh: what it refuses to sign, and what it checks before the long part.

    release_test.py RELEASE_SH INSTALLER MAKENSIS NSI ICON WIZARD

INSTALLER is the test tree's installer, of the version in CMakeLists.txt. The
script runs from a copy of the tree whose install-deps.sh only leaves a mark and
fails, so a case shows whether the script got as far as installing dependencies.
Another version's installer is built from the same script with a stand-in payload.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

RELEASE_SH, INSTALLER, MAKENSIS, NSI, ICON, WIZARD = sys.argv[1:7]
TOP = os.path.dirname(os.path.dirname(os.path.abspath(RELEASE_SH)))
BASE_URL = "https://updates.example.com/quelvorant"


def make_key(folder, name):
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, name + ".pub"),
                    "-s", os.path.join(folder, name + ".key")], check=True, stdout=subprocess.DEVNULL)


class ReleaseScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qv-release-test-")
        with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
            cls.version = re.search(r"^project\(quelvorant VERSION ([0-9.]+)", f.read(), re.M).group(1)
        keys = os.path.join(cls.folder, "keys")
        os.mkdir(keys)
        make_key(keys, "release")
        make_key(keys, "other")
        cls.keys = keys

        cls.other_version = f"{int(cls.version.split('.')[0]) + 1}.0.0"
        stand_in = os.path.join(cls.folder, "stand-in.bin")
        with open(stand_in, "wb") as f:
            f.write(b"not a program\r\n")
        cls.other_installer = os.path.join(cls.folder, f"quelvorant-setup-{cls.other_version}.exe")
        subprocess.run([MAKENSIS, "-V1", f"-DVERSION={cls.other_version}", f"-DPROGRAM={stand_in}",
                        f"-DSPEECH_DLL={stand_in}", f"-DICON={ICON}", f"-DWIZARD={WIZARD}",
                        f"-DOUTFILE={cls.other_installer}", NSI], check=True, stdout=subprocess.DEVNULL)

        # The script under test in a tree of its own, beside a stand-in dependency installer.
        cls.tree = os.path.join(cls.folder, "tree")
        os.makedirs(os.path.join(cls.tree, "scripts"))
        shutil.copy(RELEASE_SH, os.path.join(cls.tree, "scripts", "release.sh"))
        shutil.copy(os.path.join(TOP, "CMakeLists.txt"), os.path.join(cls.tree, "CMakeLists.txt"))
        deps = os.path.join(cls.tree, "scripts", "install-deps.sh")
        with open(deps, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ntouch "$(dirname "$0")/../deps-ran"\nexit 1\n')
        os.chmod(deps, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def key(self, name):
        return os.path.join(self.keys, name)

    def release(self, case, *arguments):
        """Runs the script; its exit code, its error output, what it wrote and whether it installed dependencies."""
        out = os.path.join(self.folder, "out", case)
        marker = os.path.join(self.tree, "deps-ran")
        if os.path.exists(marker):
            os.remove(marker)
        run = subprocess.run([os.path.join(self.tree, "scripts", "release.sh"), "--out", out, *arguments],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        written = sorted(os.listdir(out)) if os.path.isdir(out) else []
        return run.returncode, run.stderr, written, os.path.exists(marker), out

    def test_an_installer_is_signed_only_as_the_version_it_names(self):
        not_installer = os.path.join(self.folder, "notes.txt")
        with open(not_installer, "w", encoding="utf-8") as f:
            f.write("Release notes, not an installer.\n")
        name = f"quelvorant-setup-{self.version}.exe"
        cases = [
            # (case, installer, signed, a word of the refusal)
            ("this version's installer", INSTALLER, True, None),
            ("another version's installer", self.other_installer, False, self.other_version),
            ("a file that is not an installer", not_installer, False, "not a Quelvorant installer"),
        ]
        for case, installer, signed, refusal in cases:
            with self.subTest(case):
                code, errors, written, _, out = self.release(
                    case, "--installer", installer, self.key("release.key"), self.key("release.pub"), BASE_URL)
                if signed:
                    self.assertEqual(code, 0, errors)
                    self.assertEqual(written, sorted([name, name + ".minisig", "latest.json"]))
                    with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
                        self.assertEqual(json.load(f)["version"], self.version)
                else:
                    self.assertNotEqual(code, 0)
                    self.assertEqual(written, [], "signed anyway")
                    self.assertIn(refusal, errors)

    def test_the_keys_are_checked_before_dependencies_are_installed(self):
        missing = os.path.join(self.folder, "no-such.key")
        cases = [
            # (case, secret key, public key, goes on to the dependencies)
            ("a good pair", self.key("release.key"), self.key("release.pub"), True),
            ("a missing secret key", missing, self.key("release.pub"), False),
            ("a public key given as the secret one", self.key("release.pub"), self.key("release.pub"), False),
            ("a secret key of another pair", self.key("other.key"), self.key("release.pub"), False),
        ]
        for case, secret, public, goes_on in cases:
            with self.subTest(case):
                code, errors, written, deps_ran, _ = self.release(case, secret, public, BASE_URL)
                self.assertNotEqual(code, 0)  # the stand-in dependency installer fails
                self.assertEqual(deps_ran, goes_on, errors)
                self.assertEqual(written, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
