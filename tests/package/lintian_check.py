#!/usr/bin/env python3
"""lintian on the kit's Debian packages: no error.  Warnings and the rest are
shown, not failed on.

Usage: lintian_check.py <dir with the packages> <kit version>
"""
import glob
import os
import shutil
import subprocess
import sys

OUT, VERSION = sys.argv[1:3]


def main():
    if shutil.which("lintian") is None:
        print("FAIL: lintian is not installed (Debian package lintian; scripts/deps installs it)")
        return 1
    debs = sorted(glob.glob(os.path.join(OUT, f"kavron-*_{VERSION}_*.deb")))
    if len(debs) != 2:
        print(f"FAIL: expected kavron-sdk and kavron-sim packages in {OUT}, found {debs}")
        return 1
    r = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", *debs],
                       capture_output=True, text=True, timeout=1200)
    print(r.stdout, end="")
    print(r.stderr, end="", file=sys.stderr)
    errors = [line for line in r.stdout.splitlines() if line.startswith("E: ")]
    if r.returncode != 0 or errors:
        print(f"FAIL: lintian exited {r.returncode} with {len(errors)} errors")
        return 1
    print(f"lintian: no errors in {', '.join(os.path.basename(d) for d in debs)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
