#!/usr/bin/env python3
"""Checks what the module library exports against the expected names.

Usage: check_exports.py <nm> <objdump> <library.a> <expected.exports>...

Every expected name must be defined with external linkage, nothing else may
be, and no object may carry a static constructor (.init_array, .ctors or
.preinit_array): nothing may run, or allocate, before the application binds
the service table.
"""
import subprocess
import sys


def main():
    nm, objdump, library, *lists = sys.argv[1:]
    expected = set()
    for path in lists:
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    if line in expected:
                        print(f"{path}: {line} listed twice")
                        return 1
                    expected.add(line)

    out = subprocess.run([nm, "-g", "--defined-only", "-P", library],
                         check=True, capture_output=True, text=True).stdout
    exported = set()
    for line in out.splitlines():
        fields = line.split()
        # Member headers look like "lib.a[api.cpp.obj]:"; symbols "name type value size".
        if len(fields) >= 2 and not fields[0].endswith(":"):
            exported.add(fields[0])

    failed = False
    for name in sorted(expected - exported):
        print(f"missing: {name}")
        failed = True
    for name in sorted(exported - expected):
        print(f"unexpected export: {name}")
        failed = True

    sections = subprocess.run([objdump, "-h", library],
                              check=True, capture_output=True, text=True).stdout
    for bad in (".init_array", ".ctors", ".preinit_array"):
        if bad in sections:
            print(f"static constructor section {bad} in {library}")
            failed = True

    print(f"{len(exported)} exported names checked against {len(expected)} expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
