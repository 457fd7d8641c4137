#!/usr/bin/env python3
"""Checks the checksums of an NMEA log with Python's own arithmetic, apart
from the simulator's reader: every sentence's checksum is the exclusive or of
the characters between '$' and '*', except the lines that a comment just
before them marks as damaged.

usage: nmea_log_check.py LOG EXPECTED_DAMAGED"""
import functools
import sys


def main():
    path, damaged_expected = sys.argv[1], int(sys.argv[2])
    damaged = 0
    marked = False
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                marked = "damaged" in line
                continue
            body, _, given = line[1:].rpartition("*")
            ok = functools.reduce(lambda a, c: a ^ ord(c), body, 0) == int(given, 16)
            if ok == marked:
                print(f"{path}: line {number}: checksum {'good' if ok else 'bad'}, not as the log says")
                return 1
            damaged += not ok
            marked = False
    if damaged != damaged_expected:
        print(f"{path}: {damaged} damaged sentences, expected {damaged_expected}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
