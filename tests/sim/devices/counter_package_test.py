#!/usr/bin/env python3
"""The boot-counter example built outside the tree against the installed
simulator, as its CMakeLists.txt says, and run twice on one storage
directory: the count goes on across resets and runs.

Usage: counter_package_test.py <kit source dir> <sim build dir> <work dir> [runner...]
"""
import os
import shutil
import subprocess
import sys


def run(cmd, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=900, **kw)
    if done.returncode != 0:
        sys.exit("%s: status %d\n%s\n%s" % (" ".join(cmd), done.returncode, done.stdout, done.stderr))
    return done


def main():
    source, build, work = sys.argv[1:4]
    runner = sys.argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", build, "--prefix", prefix])
    out = os.path.join(work, "build")
    run(["cmake", "-S", os.path.join(source, "examples", "sim-counter"), "-B", out, "-G", "Ninja",
         "-DCMAKE_PREFIX_PATH=" + prefix])
    run(["cmake", "--build", out])
    store = os.path.join(work, "storage")
    printed = ""
    for _ in range(2):
        done = run(runner + [os.path.join(out, "counter"), "--fs-root", store])
        if "kavron-sim: powered off" not in done.stderr:
            sys.exit("no power-off line:\n" + done.stderr)
        printed += done.stdout
    expected = "".join("boot %d, %s\n" % (n, "after power-on" if n % 3 == 1 else "after a reset") for n in range(1, 7))
    if printed != expected:
        sys.exit("output:\n%s\nexpected:\n%s" % (printed, expected))
    with open(os.path.join(store, "files", "boots.txt"), encoding="utf-8") as f:
        if f.read() != "6":
            sys.exit("boots.txt does not hold 6")
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
