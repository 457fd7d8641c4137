#!/usr/bin/env python3
"""Runs an application with --trace and without.

With --trace, standard output and standard error go to one pipe, as on a
terminal: the whole stream, addresses masked as 0x..., must equal the
expected file (every service call in order, with its task and result, the
application's lines between them, every line whole).  Without --trace the
application prints the same and no call line appears.

Usage: trace_check.py EXPECTED -- PROGRAM [ARGS...]
"""
import re
import subprocess
import sys

CALL = re.compile(r"^kavron-sim: \d+\.\d{3} s [^:]+: \w+\(")


def main():
    argv = sys.argv[1:]
    if len(argv) < 3 or argv[1] != "--":
        sys.exit(__doc__)
    expected_file, command = argv[0], argv[2:]
    failures = []

    traced = subprocess.run(command + ["--trace"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    stream = re.sub(r"0x[0-9a-f]+", "0x...", traced.stdout.decode(errors="replace"))
    with open(expected_file, encoding="utf-8") as f:
        expected = f.read()
    if traced.returncode != 0:
        failures.append("--trace: exit status %d" % traced.returncode)
    if stream != expected:
        failures.append("--trace: the stream differs:\n--- expected\n%s--- got\n%s---" % (expected, stream))

    plain = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = plain.stdout.decode(errors="replace")
    err = plain.stderr.decode(errors="replace")
    app_lines = "".join(l for l in expected.splitlines(True) if not l.startswith("kavron-sim: "))
    if plain.returncode != 0:
        failures.append("without --trace: exit status %d" % plain.returncode)
    if out != app_lines:
        failures.append("without --trace: standard output %r, expected %r" % (out, app_lines))
    calls = [l for l in err.splitlines() if CALL.match(l)]
    if calls:
        failures.append("without --trace: call lines %r" % calls)
    if "kavron-sim: finished at" not in err:
        failures.append("without --trace: no last line in %r" % err)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
