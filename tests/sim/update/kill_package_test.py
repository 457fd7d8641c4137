#!/usr/bin/env python3
"""A reset after a package reports the update; then kills the simulator
(SIGKILL) while its application writes application packages, again and
again: every time, the package stored is one whole package, never a part of
one, and the next run reports it.

Usage: kill_package_test.py CRC PROGRAM... (the program after the command
that runs it, if any)."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

KILLS = 12
PROCS = []


def package(crc, root, name, size, seed):
    """A package made by the packaging tool: (file bytes, payload)."""
    image = bytes((i * 31 + seed) & 0xFF for i in range(size))
    src = os.path.join(root, name + ".img")
    out = os.path.join(root, "files", name + ".bin")
    with open(src, "wb") as f:
        f.write(image)
    subprocess.run([crc, src, out], check=True, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read(), image


def stored(root):
    """The package the storage holds: the one committed last."""
    for name in ("package.new", "package.bin"):
        path = os.path.join(root, "flash", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read()
    return None


def report(image):
    # What kAPI_AppPackageCrc reports for a sound package of this payload.
    return "package 0 1 %d %d" % (len(image), zlib.crc32(image) ^ 0xFFFFFFFF)


def run(app, root, stop=True):
    marker = os.path.join(root, "files", "stop")
    if stop:
        open(marker, "w").close()
    r = subprocess.run(app + ["--fs-root", root], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if stop:
        os.remove(marker)
    return r


def main():
    crc = sys.argv[1]
    app = sys.argv[2:]
    root = tempfile.mkdtemp(prefix="kavron-ota-kill-")
    try:
        os.makedirs(os.path.join(root, "files"))
        a_file, a_image = package(crc, root, "a", 20000, 1)
        b_file, b_image = package(crc, root, "b", 30000, 2)
        # A reset after a package: the boot after it reports the update
        # (the program starts again as a new image of itself).
        open(os.path.join(root, "files", "reset"), "w").close()
        r = run(app, root, stop=False)
        os.remove(os.path.join(root, "files", "reset"))
        want = ["package 0 0 0 0", "reason 2", "committed", report(a_image), "reason 5"]
        if r.returncode != 0 or r.stdout.decode().splitlines() != want:
            sys.exit("the reset after a package: status %d, %r, wanted %r\n%s"
                     % (r.returncode, r.stdout.decode(), want, r.stderr.decode()))
        if r.stderr.decode().count("update: package of 20000 bytes") != 1:
            sys.exit("the reset after a package did not say the update once:\n" + r.stderr.decode())
        # Package a, whole, before the first kill.
        open(os.path.join(root, "files", "once"), "w").close()
        r = run(app, root, stop=False)
        os.remove(os.path.join(root, "files", "once"))
        if r.returncode != 0 or b"committed\n" not in r.stdout:
            sys.exit("the first package was not written: %r %r" % (r.stdout, r.stderr))
        if stored(root) != a_file:
            sys.exit("the first package is not what the storage holds")
        rng = random.Random(11)
        for kill in range(KILLS):
            proc = subprocess.Popen(app + ["--fs-root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            PROCS.append(proc)
            lines = []
            while True:
                line = proc.stdout.readline()
                if not line:
                    sys.exit("kill %d: the application did not start writing (status %d, %r)"
                             % (kill, proc.wait(), lines))
                lines.append(line)
                if line == b"writing\n":
                    break
            time.sleep(rng.uniform(0.0, 0.05))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
            if stored(root) not in (a_file, b_file):
                sys.exit("kill %d: the storage holds no whole package" % kill)
        # The next run reports the package stored last, whole, and leaves no
        # part of one behind.
        expected = report(a_image if stored(root) == a_file else b_image)
        r = run(app, root)
        out = r.stdout.decode()
        if r.returncode != 0 or expected not in out.splitlines():
            sys.exit("after the kills: status %d, %r, wanted %r\n%s" % (r.returncode, out, expected, r.stderr.decode()))
        left = sorted(os.listdir(os.path.join(root, "flash")))
        if any(name.endswith(".tmp") for name in left):
            sys.exit("left in flash/: %s" % left)
        print("ok: %d kills, every one left a whole package" % KILLS)
    finally:
        for child in PROCS:
            if child.poll() is None:
                child.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
