#!/usr/bin/env python3
"""Stops a whole application (SIGSTOP, as a debugger or Ctrl-Z does) while a
task computes, and checks that the time stopped does not count towards the
starvation watchdog.

Usage: watchdog_stop_check.py -- PROGRAM [ARGS...]   (PROGRAM: tests/sim/apps/busy.c)

The task computes from before the program is stopped for 6 s until a file
appears a second after it goes on; with --watchdog 4 the run finishes (the watchdog
counts the time stopped once for a fraction of a second at most).
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


def main():
    argv = sys.argv[1:]
    if not argv or argv[0] != "--" or len(argv) < 2:
        sys.exit(__doc__)
    command = argv[1:] + ["--watchdog", "4"]
    with tempfile.TemporaryDirectory() as work:
        stop = os.path.join(work, "stop")
        env = dict(os.environ, KAVRON_TEST_SPIN_UNTIL=stop)
        p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = p.stdout.readline()
        if line == b"busy starts\n":
            # The watchdog has seen the task computing before the stop.
            time.sleep(0.4)
            p.send_signal(signal.SIGSTOP)
            time.sleep(6)
            p.send_signal(signal.SIGCONT)
            # The watchdog looks again while the task still computes.
            time.sleep(1)
        open(stop, "w").close()
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
    out = (line + out).decode(errors="replace")
    err = err.decode(errors="replace")
    problems = []
    if p.returncode != 0:
        problems.append("exit status %s, expected 0" % p.returncode)
    if "watchdog" in err:
        problems.append("the watchdog fired")
    if "busy done\n" not in out:
        problems.append("the task did not finish")
    if problems:
        print("standard output:\n%sstandard error:\n%s" % (out, err))
        for problem in problems:
            print("FAIL: " + problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
