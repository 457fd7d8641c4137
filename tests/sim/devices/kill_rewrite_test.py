#!/usr/bin/env python3
"""Kills the simulator (SIGKILL) while its application rewrites a file, again
and again: every time, the file holds one whole version, old or new, and the
log holds whole lines; a run afterwards leaves nothing uncommitted behind."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KILLS = 30
PROCS = []


def version(text):
    """The version a whole file holds, or None."""
    m = re.fullmatch(r"v(\d+)\n((?:[a-z]{1023}\n){64})end (\d+)\n", text)
    if m is None or m.group(1) != m.group(3):
        return None
    v = int(m.group(1))
    return v if m.group(2) == (chr(ord("a") + v % 26) * 1023 + "\n") * 64 else None


def check(files, before, kill):
    with open(os.path.join(files, "data")) as f:
        text = f.read()
    v = version(text)
    if v is None:
        sys.exit(f"kill {kill}: /data holds no whole version ({len(text)} bytes, begins {text[:20]!r})")
    if v < before:
        sys.exit(f"kill {kill}: /data went back from version {before} to {v}")
    with open(os.path.join(files, "log")) as f:
        log = f.read()
    if not re.fullmatch(r"(wrote \d+\n)*", log):
        sys.exit(f"kill {kill}: the log holds a broken line: {log[-40:]!r}")
    return v


def main():
    app = sys.argv[1:]   # the program, after the command that runs it if any
    root = tempfile.mkdtemp(prefix="kavron-kill-")
    try:
        files = os.path.join(root, "files")
        os.makedirs(files)
        with open(os.path.join(files, "data"), "w") as f:
            f.write("v0\n" + ("a" * 1023 + "\n") * 64 + "end 0\n")
        seen = 0
        rng = random.Random(7)
        for kill in range(KILLS):
            proc = subprocess.Popen(app + ["--fs-root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            PROCS.append(proc)
            # In the loop once it said so; then a random moment.
            if proc.stdout.readline() != b"rewriting\n":
                sys.exit(f"kill {kill}: the application did not start rewriting (status {proc.wait()})")
            time.sleep(rng.uniform(0.0, 0.05))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
            seen = check(files, seen, kill)
        # The next run removes what the killed one left uncommitted.
        with open(os.path.join(files, "stop"), "w"):
            pass
        status = subprocess.run(app + ["--fs-root", root], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=120)
        if status.returncode != 0:
            sys.exit(f"the last run ended with status {status.returncode}: {status.stderr!r}")
        left = sorted(os.listdir(files))
        if left != ["data", "log", "stop"]:
            sys.exit(f"left in files/: {left}")
        check(files, seen, KILLS)
        print(f"ok: {KILLS} kills, every one left a whole version (last {seen})")
    finally:
        for child in PROCS:
            if child.poll() is None:
                child.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
