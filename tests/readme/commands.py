#!/usr/bin/env python3
"""Runs the README's shell commands that no CTest test can run from inside a
build tree, as a reader copies them, from the top of the source tree:

- sdk-install: builds the module preset and installs it (into a fresh
  temporary prefix in place of /opt/kavron), then checks that the prefix
  holds the library, the headers, crc, the toolchain files and the package;
- run-example: builds the example against the echo platform and runs it
  under qemu-arm; what it prints must be examples/echo/expected.txt;
- image-run: the example's package under kavron-run (after sdk-install has
  built the module preset): what it prints must be what the host simulator
  prints (examples/app-sim/expected.txt), and so must the installed
  kavron-run's run of it; image-test is the line of examples/app's CMake.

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


def expected_sim():
    with open(os.path.join(ROOT, "examples", "app-sim", "expected.txt"), encoding="utf-8") as f:
        return f.read()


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
                        "share/man/man1/crc.1.gz", "bin/kavron-run"):
                if not os.path.exists(os.path.join(prefix, rel)):
                    problems.append(f"sdk-install: {rel} not installed")
            installed_run = os.path.join(prefix, "bin", "kavron-run")
            if os.path.exists(installed_run):
                r = run(installed_run + " build/module/examples/app/example.pkg --time-limit 60")
                if r.stdout != expected_sim():
                    problems.append(f"the installed kavron-run printed:\n{r.stdout}{r.stderr[-2000:]}")

    body = snippet(readme, "image-run")
    if body is None:
        problems.append("README: no image-run snippet")
    else:
        r = run(body)
        if r.returncode != 0 or r.stdout != expected_sim():
            problems.append(f"image-run exited {r.returncode}, printed:\n{r.stdout}{r.stderr[-2000:]}")
    body = snippet(readme, "image-test")
    with open(os.path.join(ROOT, "examples", "app", "CMakeLists.txt"), encoding="utf-8") as f:
        if body is None or body.strip() not in f.read():
            problems.append("README: the image-test snippet is not the line of examples/app/CMakeLists.txt")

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
        print("README commands: sdk-install, run-example and image-run ran as written")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
