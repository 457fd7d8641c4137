#!/usr/bin/env python3
"""Runs tests/sim/apps/trace_values.c with the trace's options.

- --trace=GROUP,... says only the calls of those groups, --trace-exclude
  leaves groups out; the task lines stay;
- a group that does not exist, or a trace file that cannot be written, is a
  usage error (status 2) before anything runs, naming the valid groups;
- --trace-file FILE: the trace goes to the file (emptied first), standard
  error keeps only the simulator's other lines, and the file is complete
  however the run ends: finished, exit() in a task, exit() in a timer
  callback, after many more lines than its buffer holds.

Usage: trace_options_check.py -- PROGRAM [ARGS...]
"""
import os
import re
import subprocess
import sys
import tempfile

CALL = re.compile(r"^(kavron-sim: )?\d+\.\d{3} s [^:]+: (\w+)\(")
failures = []


def run(command, args, mode=None):
    env = dict(os.environ)
    env.pop("TRACE_MODE", None)
    if mode:
        env["TRACE_MODE"] = mode
    r = subprocess.run(command + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=300)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def calls(text):
    return [m.group(2) for m in map(CALL.match, text.splitlines()) if m]


def check(what, cond, detail=""):
    if not cond:
        failures.append("%s%s" % (what, ("\n" + detail) if detail else ""))


def main():
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--":
        sys.exit(__doc__)
    command = argv[1:]

    status, out, _ = run(command, ["--help"])
    check("--help lists the trace's options", status == 0 and "--trace[=GROUP,...]" in out
          and "--trace-exclude GROUP,..." in out and "--trace-file FILE" in out, out)

    # Groups.
    status, _, err = run(command, ["--trace=fs"])
    check("--trace=fs: status %d" % status, status == 0, err)
    check("--trace=fs: only kAPI_remove", set(calls(err)) == {"kAPI_remove"}, err)
    check("--trace=fs: the task lines stay", "s task 'quick' created by 'main' (priority 90)" in err, err)

    status, _, err = run(command, ["--trace=fs,uart"])
    check("--trace=fs,uart", set(calls(err)) == {"kAPI_remove", "kAPI_UartWrite"}, err)

    status, _, err = run(command, ["--trace-exclude=os"])
    names = set(calls(err))
    check("--trace-exclude=os: status %d" % status, status == 0, err)
    check("--trace-exclude=os: no kernel call", not any(n.startswith(("kAPI_Task", "kAPI_Sema", "kAPI_MsgQ", "Osa"))
                                                      for n in names), err)
    check("--trace-exclude=os: the others", {"kAPI_remove", "kAPI_UartWrite"} <= names, err)

    status, _, err = run(command, ["--trace=os,fs", "--trace-exclude", "os"])
    check("--trace=os,fs --trace-exclude os", set(calls(err)) == {"kAPI_remove"}, err)

    for args in (["--trace=nosuch"], ["--trace-exclude", "os,nosuch"], ["--trace=os,"], ["--trace-exclude"]):
        status, out, err = run(command, args)
        check("%s: status %d, expected 2" % (args, status), status == 2, err)
        check("%s: nothing ran" % args, out == "" and not calls(err), out + err)
    status, _, err = run(command, ["--trace=nosuch"])
    check("--trace=nosuch names the group and the valid ones",
          "unknown group \"nosuch\"" in err and "debug, os, network" in err and "temp10" in err, err)

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "trace.txt")

        # Refused files.
        for bad in (d, os.path.join(d, "no", "such", "dir")):
            status, out, err = run(command, ["--trace-file", bad])
            check("--trace-file %s: status %d" % (bad, status), status == 2, err)
            check("--trace-file %s: says why" % bad, "--trace-file: cannot write" in err, err)

        # The file is emptied first; standard error keeps its other lines.
        with open(path, "w") as f:
            f.write("old line\n" * 1000)
        status, out, err = run(command, ["--trace-file", path])
        with open(path) as f:
            text = f.read()
        check("--trace-file: status %d" % status, status == 0, err)
        check("--trace-file: no call line on standard error", not calls(err), err)
        check("--trace-file: the last line on standard error", "kavron-sim: finished at" in err, err)
        check("--trace-file: emptied first", "old line" not in text, text[:300])
        check("--trace-file: lines without the prefix", text and "kavron-sim" not in text, text[:300])
        traced = subprocess.run(command + ["--trace"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=300).stderr.decode(errors="replace")
        expected = [l[len("kavron-sim: "):] for l in traced.splitlines()
                    if re.match(r"kavron-sim: \d+\.\d{3} s ", l)]
        mask = lambda lines: [re.sub(r"0x[0-9a-f]+", "0x...", l) for l in lines]
        check("--trace-file: the same lines as --trace", mask(text.splitlines()) == mask(expected),
              "file:\n%s\nstderr:\n%s" % (text, "\n".join(expected)))

        # However the run ends, the file has every line up to there.
        for mode, want_status, last in (("exit", 7, "main: kAPI_Printf(\"exiting\\n\")"),
                                        ("timer-exit", 7, "main: kAPI_TimerStart("),
                                        ("many", 0, "task 'main' ended: its function returned")):
            status, out, err = run(command, ["--trace-file", path], mode)
            with open(path) as f:
                lines = f.read().splitlines()
            check("%s: status %d, expected %d" % (mode, status, want_status), status == want_status, err)
            check("%s: the file ends with %r" % (mode, last), lines and last in lines[-1],
                  "\n".join(lines[-5:]))
            if mode == "many":
                n = sum(1 for l in lines if "main: kAPI_TaskSleep(1) -> KV_SUCCESS" in l)
                check("many: 3000 sleeps in the file, found %d" % n, n == 3000)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
