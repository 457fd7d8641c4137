#!/usr/bin/env python3
"""A program that starts packaged images refuses a damaged package, as a
platform would, before it runs anything: a payload byte changed
(checksum), a length larger than the file, a padding byte that is not zero,
a file shorter than the header.  The refusal is in the words of the
packaging tool `crc` when it verifies a package, and ends with FAIL.

Usage: loader_refuses.py <work dir> <image.pkg> <started> -- COMMAND...
COMMAND runs the program (the test loader, kavron-run) with `{}` standing
for the damaged package; <started> is a text its output has only when the
image started.
"""
import os
import struct
import subprocess
import sys


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    work, package, started = argv[:split]
    command = argv[split + 1:]
    with open(package, "rb") as f:
        good = f.read()
    length = struct.unpack("<I", good[:4])[0]
    if len(good) <= 8 + length:
        sys.exit(f"{package} has no padding to damage")

    def flip(data, at):
        return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

    cases = [
        ("payload byte changed", flip(good, 8 + length // 2), "crc_check:"),
        ("length beyond the file", struct.pack("<I", len(good) - 7) + good[4:], "fileSize_check:"),
        ("padding not zero", flip(good, len(good) - 1), "fileSize_check:"),
        ("shorter than the header", good[:5], "fileSize_check:"),
    ]
    os.makedirs(work, exist_ok=True)
    failed = False
    for name, data, expected in cases:
        path = os.path.join(work, "damaged.pkg")
        with open(path, "wb") as f:
            f.write(data)
        run = subprocess.run([path if a == "{}" else a for a in command], capture_output=True, text=True,
                             timeout=120)
        out = run.stdout + run.stderr
        lines = [l for l in out.splitlines() if expected in l]
        if run.returncode == 0 or not lines or "FAIL" not in out or started in out:
            print(f"{name}: expected a refusal ({expected}), got exit {run.returncode}:\n{out}")
            failed = True
        else:
            print(f"{name}: {lines[0]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
