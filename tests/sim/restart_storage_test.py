#!/usr/bin/env python3
"""The temporary storage lasts the whole run through restarts of the program
and is removed at its very end: runs the program (which counts its boots in
a file, three boots) with TMPDIR pointing at an empty directory and checks
the boots and that nothing is left in it.

Usage: restart_storage_test.py EXPECTED_STDOUT -- PROGRAM [ARGS...]"""
import os
import subprocess
import sys
import tempfile


def main():
    split = sys.argv.index("--")
    expected_file = sys.argv[1]
    command = sys.argv[split + 1:]
    with open(expected_file, encoding="utf-8") as f:
        expected = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        out = run.stdout.decode(errors="replace")
        err = run.stderr.decode(errors="replace")
        left = os.listdir(tmp)
    failures = []
    if run.returncode != 0:
        failures.append("exit status %d" % run.returncode)
    if out != expected:
        failures.append("standard output differs:\n--- expected\n%s--- got\n%s---" % (expected, out))
    if left:
        failures.append("left in TMPDIR: %s" % left)
    if failures:
        print("standard error:\n" + err)
        for f in failures:
            print("FAIL: " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
