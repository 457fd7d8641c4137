#!/usr/bin/env python3
"""Interrupts a whole application with signals and checks how the run ends.

Usage: interrupt_check.py -- PROGRAM [ARGS...]   (PROGRAM: tests/sim/apps/interrupt.c)

Each case starts the program, waits for "ready" on its standard output (every
task then waits, one of them in a socket receive), sends the signals and
checks the exit status and the lines on standard error.  Repeated runs of the
32-bit build under qemu-i386 are what shows a thread of the session going on
with another thread's thread-local data after a signal.
"""
import os
import signal
import subprocess
import sys
import time

LISTING = [
    "kavron-sim:   task 'main' (priority 100) waits for queue 'inbox'",
    "kavron-sim:   task 'netwait' (priority 50) waits in ",
    "kavron-sim:   task 'sleeper' (priority 90) waits for semaphore #1",
    "kavron-sim:   task 'reporter' (priority 200) is suspended",
]
REPORTS = [
    "kavron-sim: heap: 1 block (40 bytes) still allocated",
    "kavron-sim: closed 1 socket",
]


def run(command, signals, spin):
    env = dict(os.environ)
    if spin:
        # The spinning task is for the second signal to end, not the watchdog.
        env["KAVRON_TEST_SPIN"] = "1"
        command = command + ["--watchdog", "0"]
    else:
        # Tasks waiting in a socket receive and the others are not starving.
        command = command + ["--watchdog", "0.2"]
    p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = p.stdout.readline()
    if line != b"ready\n":
        p.kill()
        out, err = p.communicate()
        return None, (line + out).decode(errors="replace"), err.decode(errors="replace")
    if not spin:
        time.sleep(1)
    for i, sig in enumerate(signals):
        if i > 0:
            # The first signal has been taken in: its listing is out.
            time.sleep(0.5)
        p.send_signal(sig)
    try:
        out, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, out.decode(errors="replace"), err.decode(errors="replace")
    return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")


CASES = [
    # name, signals, spin, status, stderr has, stderr lacks
    ("SIGINT", [signal.SIGINT], False, 130,
     ["kavron-sim: SIGINT: ending the run at "] + LISTING + REPORTS + ["kavron-sim: interrupted by SIGINT at "],
     ["netwait released\n", "interrupted again", "watchdog"]),
    ("SIGTERM", [signal.SIGTERM], False, 143,
     ["kavron-sim: SIGTERM: ending the run at "] + LISTING + REPORTS + ["kavron-sim: ended by SIGTERM at "],
     ["interrupted again", "watchdog"]),
    # The last task never calls a service: the run cannot end until a second
    # Ctrl-C ends it at once, in one line.
    ("second SIGINT", [signal.SIGINT, signal.SIGINT], True, 130,
     ["kavron-sim: SIGINT: ending the run at ", "kavron-sim:   task 'reporter' (priority 200) is running",
      "kavron-sim: interrupted again: ending at once\n"],
     ["kavron-sim: interrupted by SIGINT at ", "still allocated"]),
]


def main():
    argv = sys.argv[1:]
    if not argv or argv[0] != "--" or len(argv) < 2:
        sys.exit(__doc__)
    command = argv[1:]
    failed = 0
    for name, signals, spin, status, has, lacks in CASES:
        code, out, err = run(command, signals, spin)
        problems = []
        if code != status:
            problems.append("exit status %s, expected %d" % (code, status))
        problems += ["standard error lacks %r" % t for t in has if t not in err]
        problems += ["output has %r" % t for t in lacks if t in err or t in out]
        if problems:
            failed += 1
            print("case %s:\nstandard output:\n%sstandard error:\n%s" % (name, out, err))
            for p in problems:
                print("FAIL: " + p)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
