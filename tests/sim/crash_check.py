#!/usr/bin/env python3
"""Makes a task of a whole application fault in each way and checks how the
run ends.

Usage: crash_check.py [--sanitizer] -- PROGRAM [ARGS...]
(PROGRAM: tests/sim/apps/crash.c.)  Without --sanitizer the simulator says
which task crashed, when and with what, gives a backtrace and ends with
128 + the signal's number.  With --sanitizer (a build with AddressSanitizer,
which handles these signals itself) the sanitizer's own report stays.
"""
import os
import subprocess
import sys

CASES = [
    # how, status (128 + signal), the line's signal and what it says, the
    # function that faults (the program exports its symbols)
    ("segv", 139, "SIGSEGV (segmentation fault)", "fault"),
    ("bus", 135, "SIGBUS (bus error)", "fault"),
    ("fpe", 136, "SIGFPE (arithmetic error)", "fault"),
    ("ill", 132, "SIGILL (illegal instruction)", "illegal"),
    ("overflow", 139, "SIGSEGV (stack overflow)", "deeper"),
]
# What the sanitizers say for each, where one reports it.
SANITIZER = {
    "segv": "AddressSanitizer: SEGV",
    "bus": "AddressSanitizer: BUS",
    "fpe": "division by zero",
    "overflow": "AddressSanitizer: stack-overflow",
}


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    sanitizer = "--sanitizer" in argv[:split]
    command = argv[split + 1:]
    failed = 0
    for how, status, says, function in CASES:
        env = dict(os.environ, KAVRON_TEST_CRASH=how)
        run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        err = run.stderr.decode(errors="replace")
        problems = []
        if "still running" in run.stdout.decode(errors="replace"):
            problems.append("the task went on after the fault")
        if sanitizer:
            if how in SANITIZER and SANITIZER[how] not in err:
                problems.append("standard error lacks the sanitizer's %r" % SANITIZER[how])
            if run.returncode == 0:
                problems.append("exit status 0")
        else:
            line = "kavron-sim: task 'worker' crashed with %s at 1.250 s\n" % says
            if err.count(line) != 1:
                problems.append("standard error has %r %d times, expected once" % (line, err.count(line)))
            if "kavron-sim: backtrace:\n" not in err:
                problems.append("no backtrace")
            elif "(%s+" % function not in err.split("kavron-sim: backtrace:\n", 1)[1]:
                problems.append("the backtrace does not name %s()" % function)
            if run.returncode != status:
                problems.append("exit status %d, expected %d" % (run.returncode, status))
        if problems:
            failed += 1
            print("case %s:\nstandard error:\n%s" % (how, err))
            for p in problems:
                print("FAIL: " + p)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
