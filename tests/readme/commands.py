#!/usr/bin/env python3
"""Runs the README's shell commands that no CTest test can run from inside a
build tree, as a reader copies them, from the top of the source tree:

- sdk-install: builds the module preset and installs it (into a fresh
  temporary prefix in place of /opt/kavron), then checks that the prefix
  holds the library, the headers, crc, the toolchain files and the package;
- run-example: builds the example against the echo platform and runs it
  under qemu-arm; what it prints must be examples/echo/expected.txt.

Usage: commands.py   (scripts/test-all runs it after the module workflow)
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "readme"))
from snippet import snippet  # noqa: E402


def run(script):
    return subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=ROOT,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


def main():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    problems = []

    with tempfile.TemporaryDirectory() as prefix:
        body = snippet(readme, "sdk-install")
        if body is None or "/opt/kavron" not in body:
            problems.append("README: no sdk-install snippet installing to /opt/kavron")
        else:
            r = run(body.replace("/opt/kavron", prefix))
            if r.returncode != 0:
                problems.append(f"sdk-install exited {r.returncode}:\n{r.stdout[-3000:]}{r.stderr[-3000:]}")
            for rel in ("lib/libkavron_api.a", "include/kavron/api.h", "bin/crc",
                        "lib/cmake/kavron_api/kavron_apiConfig.cmake",
                        "lib/cmake/kavron_api/arm-none-eabi.cmake",
                        "lib/cmake/kavron_api/arm-none-eabi-clang.cmake",
                        "bin/kavron-new", "share/kavron/template/CMakeLists.txt.in",
                        "share/man/man1/crc.1.gz"):
                if not os.path.exists(os.path.join(prefix, rel)):
                    problems.append(f"sdk-install: {rel} not installed")

    body = snippet(readme, "run-example")
    if body is None:
        problems.append("README: no run-example snippet")
    else:
        r = run(body)
        with open(os.path.join(ROOT, "examples", "echo", "expected.txt"), encoding="utf-8") as f:
            expected = f.read()
        if r.returncode != 0:
            problems.append(f"run-example exited {r.returncode}:\n{r.stdout[-3000:]}{r.stderr[-3000:]}")
        elif not r.stdout.endswith(expected):
            problems.append(f"run-example printed:\n{r.stdout}\nexpected it to end with:\n{expected}")

    for p in problems:
        print(p)
    if not problems:
        print("README commands: sdk-install and run-example ran as written")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
