#!/usr/bin/env python3
"""Runs a command that must fail, and fail for the right reason.

Usage: expect_failure.py <regex> <command> [args...]

Passes when the command exits with a nonzero status and its output
(standard output and error together, with every run of white space made
one space, since CMake wraps its error messages) matches the regular
expression.
"""
import re
import subprocess
import sys


def main():
    pattern, *command = sys.argv[1:]
    run = subprocess.run(command, capture_output=True, text=True)
    out = run.stdout + run.stderr
    flat = " ".join(out.split())
    if run.returncode == 0:
        print(f"expected a failure, but it succeeded:\n{out}")
        return 1
    match = re.search(pattern, flat)
    if not match:
        print(f"failed, but without /{pattern}/:\n{out}")
        return 1
    print(f"failed as expected: {match.group(0)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
