#!/usr/bin/env python3
"""The test loader refuses a damaged package, as a platform would, before it
runs anything: a payload byte changed (checksum), a length larger than the
file, a padding byte that is not zero.

Usage: loader_refuses.py <work dir> <qemu-arm> <loader> <image.pkg> <image address> <RAM address> <RAM size>
"""
import os
import struct
import subprocess
import sys


def main():
    work, qemu, loader, package, *addresses = sys.argv[1:]
    with open(package, "rb") as f:
        good = f.read()
    length = struct.unpack("<I", good[:4])[0]
    if len(good) <= 8 + length:
        sys.exit(f"{package} has no padding to damage")

    def flip(data, at):
        return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

    cases = [
        ("payload byte changed", flip(good, 8 + length // 2), "refused: checksum"),
        ("length beyond the file", struct.pack("<I", len(good) - 7) + good[4:], "refused: payload of"),
        ("padding not zero", flip(good, len(good) - 1), "refused: padding byte"),
    ]
    os.makedirs(work, exist_ok=True)
    failed = False
    for name, data, expected in cases:
        path = os.path.join(work, "damaged.pkg")
        with open(path, "wb") as f:
            f.write(data)
        run = subprocess.run([qemu, loader, path, *addresses], capture_output=True, text=True)
        if run.returncode == 0 or expected not in run.stdout or "starting the image" in run.stdout:
            print(f"{name}: expected a refusal ({expected}), got exit {run.returncode}:\n{run.stdout}{run.stderr}")
            failed = True
        else:
            print(f"{name}: {run.stdout.strip()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
