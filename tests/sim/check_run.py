#!/usr/bin/env python3
"""Runs a program and checks its exit status, its standard output (exactly,
against a file) and lines of its standard error.

Usage: check_run.py --status N [--stdout FILE] [--stderr-has TEXT]...
                    [--stderr-once TEXT]... [--stderr-lacks TEXT]...
                    [--env NAME=VALUE]... -- PROGRAM [ARGS...]
(--env sets a variable for the program only.)
"""
import os
import subprocess
import sys

from run_checks import options_and_command, report, stderr_problems


def add_options(p):
    p.add_argument("--stdout")
    p.add_argument("--stderr-has", action="append", default=[])
    p.add_argument("--stderr-once", action="append", default=[])
    p.add_argument("--stderr-lacks", action="append", default=[])
    p.add_argument("--env", action="append", default=[])


def main():
    opts, command = options_and_command("check_run.py", add_options)
    env = dict(os.environ)
    for assignment in opts.env:
        name, _, value = assignment.partition("=")
        env[name] = value
    run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = run.stdout.decode(errors="replace")
    err = run.stderr.decode(errors="replace")
    failures = []
    if run.returncode != opts.status:
        failures.append("exit status %d, expected %d" % (run.returncode, opts.status))
    if opts.stdout is not None:
        with open(opts.stdout, encoding="utf-8") as f:
            expected = f.read()
        if out != expected:
            failures.append("standard output differs:\n--- expected\n%s--- got\n%s---" % (expected, out))
    failures += stderr_problems(err, opts.stderr_has)
    for text in opts.stderr_once:
        if err.count(text) != 1:
            failures.append("standard error has %r %d times, expected once" % (text, err.count(text)))
    for text in opts.stderr_lacks:
        if text in err:
            failures.append("standard error has: %r" % text)
    return report(failures, command, err)


if __name__ == "__main__":
    sys.exit(main())
