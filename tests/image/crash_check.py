#!/usr/bin/env python3
"""A packaged image whose task faults, started by kavron-run: the run ends
with the simulator's crash report (the task, the signal, the simulated
time), then the place in the image: its address, and the function and the
offset in it when the ELF lies beside the package; the status is 128 + the
signal's number.  A task that never calls the platform is stopped by the
watchdog, which places it in the image the same way.

Usage: crash_check.py WORK_DIR KAVRON_RUN PACKAGE
(PACKAGE: tests/image/crash_image.c, with crash_image.elf and
crash_image.image beside it.)
"""
import os
import re
import shutil
import subprocess
import sys

CASES = [
    # --adc 0=N and options, status, the first line, how the place is said,
    # the function, what it touched
    (["--adc", "0=1"], 139, "kavron-sim: task 'worker' crashed with SIGSEGV (segmentation fault) at 1.250 s\n",
     "the fault is", "store_through_bad_pointer", ", touching 0x00000040"),
    (["--adc", "0=2"], 132, "kavron-sim: task 'worker' crashed with SIGILL (illegal instruction) at 1.250 s\n",
     "the fault is", "undefined_instruction", ""),
    (["--adc", "0=3", "--watchdog", "1"], 10,
     "kavron-sim: watchdog: task 'worker' (priority 90) has not called the platform for 1.0 s (wall clock) at 1.250 s\n",
     "the task was", "worker", ""),
]


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def main():
    work, kavron_run, package = sys.argv[1:]
    # The same package without its ELF: addresses only.
    bare = os.path.join(work, "bare")
    shutil.rmtree(bare, ignore_errors=True)
    os.makedirs(bare)
    stem = os.path.splitext(package)[0]
    shutil.copy(package, bare)
    shutil.copy(stem + ".image", bare)
    bare_package = os.path.join(bare, os.path.basename(package))

    failed = 0
    for args, status, line, place, function, touched in CASES:
        how = " ".join(args)
        problems = []
        named = run([kavron_run, package, *args])
        plain = run([kavron_run, bare_package, *args])
        for r in (named, plain):
            if r.stderr.count(line) != 1:
                problems.append(f"standard error has {line!r} {r.stderr.count(line)} times, expected once")
            if r.returncode != status:
                problems.append(f"exit status {r.returncode}, expected {status}")
            if "still running" in r.stdout:
                problems.append("the task went on after the fault")
        m = re.search(place + r" in the image at (0x[0-9a-f]{8}) \((\w+) \+ (0x[0-9a-f]+) in "
                      r"crash_image\.elf\)(.*)\n", named.stderr)
        if not m:
            problems.append("no line naming the place in the image with the ELF beside the package")
        else:
            if m.group(2) != function:
                problems.append(f"the fault is placed in {m.group(2)}, expected {function}")
            if m.group(4) != touched:
                problems.append(f"the line ends {m.group(4)!r}, expected {touched!r}")
            offset = int(m.group(1), 16) - 0x10000000
            expected = f"kavron-sim: {place} in the image at {m.group(1)} (payload offset {offset:#x}){touched}\n"
            if expected not in plain.stderr:
                problems.append(f"without the ELF, no line {expected!r}")
        if problems:
            failed += 1
            print(f"case {how}:\nwith the ELF:\n{named.stderr}\nwithout:\n{plain.stderr}")
            for p in problems:
                print("FAIL: " + p)
        else:
            print(f"case {how}: {m.group(0).strip()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
