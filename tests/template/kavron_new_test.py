#!/usr/bin/env python3
"""kavron-new from the source tree, black-box: what it refuses (status 2,
one line saying why, nothing written), and what it writes for a good
command line (the files, the name filled in, no placeholder left).  The
projects are built by the package tests.

Usage: kavron_new_test.py <kavron-new> <kit version>
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

KAVRON_NEW = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None
VERSION = sys.argv[2] if __name__ == "__main__" else None


def run(*args, cwd):
    return subprocess.run([KAVRON_NEW, *args], cwd=cwd, capture_output=True,
                          text=True, timeout=60, stdin=subprocess.DEVNULL)


class KavronNewTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def test_refusals(self):
        # args, what is there before, text of the one line on standard error
        cases = [
            ("no directory", [], None, "the following arguments are required: DIR"),
            ("unknown option", ["proj", "--colour"], None, "unrecognized arguments: --colour"),
            ("--name without a value", ["proj", "--name"], None, "expected one argument"),
            ("name with a hyphen", ["proj", "--name", "my-app"], None, "'my-app' is not a C identifier"),
            ("name starting with a digit", ["proj", "--name", "9lives"], None, "'9lives' is not a C identifier"),
            ("empty name", ["proj", "--name", ""], None, "'' is not a C identifier"),
            ("name with a space", ["proj", "--name", "my app"], None, "'my app' is not a C identifier"),
            ("name with a letter outside ASCII", ["proj", "--name", "caf\u00e9"], None, "is not a C identifier"),
            ("C keyword", ["proj", "--name", "int"], None, "'int' is a C or C++ keyword"),
            ("C11 keyword", ["proj", "--name", "_Atomic"], None, "'_Atomic' is a C or C++ keyword"),
            ("C++ keyword", ["proj", "--name", "class"], None, "'class' is a C or C++ keyword"),
            ("CMake's target test", ["proj", "--name", "test"], None, "'test' is the name of a build target"),
            ("the project's target coverage", ["proj", "--name", "coverage"], None,
             "'coverage' is the name of a build target"),
            ("directory name that is no identifier", ["my-app"], None,
             "the directory's name 'my-app' is not a C identifier"),
            ("directory name with a dot", ["my.app"], None, "name the project with --name (such as --name my_app)"),
            ("directory name starting with a digit", ["2nd"], None, "(such as --name app_2nd)"),
            ("directory with a file", ["proj", "--name", "blinky"], {"proj/notes.txt": "keep"}, "proj is not empty"),
            ("directory with a hidden entry", ["proj", "--name", "blinky"], {"proj/.git/HEAD": "ref"},
             "proj is not empty"),
            ("a file in the way", ["proj", "--name", "blinky"], {"proj": "a file"}, "proj exists and is not a directory"),
        ]
        for name, args, before, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                for path, content in (before or {}).items():
                    os.makedirs(os.path.dirname(os.path.join(work, path)), exist_ok=True)
                    with open(os.path.join(work, path), "w", encoding="utf-8") as f:
                        f.write(content)
                listing = sorted(os.walk(work))
                r = run(*args, cwd=work)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(text, r.stderr)
                self.assertTrue(r.stderr.splitlines()[-1].startswith("kavron-new: "), r.stderr)
                self.assertEqual(sorted(os.walk(work)), listing, "something was written")

    def check_project(self, path, name):
        files = sorted(os.path.relpath(os.path.join(root, f), path)
                       for root, _dirs, names in os.walk(path) for f in names)
        self.assertEqual(files, sorted([
            ".gitignore", "CMakeLists.txt", "CMakePresets.json", "README.md",
            "cmake/module-toolchain.cmake", "src/app.c", "src/app.h", "test/app_test.cpp",
            "test/session.h"]))
        for f in files:
            with open(os.path.join(path, f), encoding="utf-8") as fh:
                text = fh.read()
            self.assertNotRegex(text, r"@[A-Z_]+@", f)
        with open(os.path.join(path, "CMakeLists.txt"), encoding="utf-8") as fh:
            cmake = fh.read()
        self.assertIn(f"project({name} LANGUAGES C CXX)", cmake)
        minor = ".".join(VERSION.split(".")[:2])
        self.assertIn(f"find_package(kavron_api {minor} REQUIRED)", cmake)
        self.assertIn(f"find_package(kavron_sim {minor} REQUIRED)", cmake)
        with open(os.path.join(path, "CMakePresets.json"), encoding="utf-8") as fh:
            presets = json.load(fh)
        self.assertEqual([p["name"] for p in presets["workflowPresets"]], ["module", "sim", "test"])

    def test_writes_a_project(self):
        os.makedirs(os.path.join(self.dir, "empty"))
        cases = [
            ("new nested directory, --name", ["deep/er/proj", "--name", "blinky"], "deep/er/proj", "blinky"),
            ("empty directory, name from it", ["empty"], "empty", "empty"),
            ("identifier with underscores and digits", ["x", "--name", "_sensor_2"], "x", "_sensor_2"),
            ("directory given with a trailing slash", ["meter/"], "meter", "meter"),
        ]
        for what, args, where, name in cases:
            with self.subTest(what):
                r = run(*args, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"project {name} written", r.stdout)
                self.check_project(os.path.join(self.dir, where), name)

    def test_version(self):
        r = run("--version", cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, f"kavron-new (kavron) {VERSION}\n"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
