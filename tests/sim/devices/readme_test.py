#!/usr/bin/env python3
"""Runs the README's snippets about the simulator's devices as a reader
would: the boot-counter commands in a fresh directory with the example
built as ./counter, the pin timeline given to --gpio-script, and the serial
console (the README's own code, built as ./console) run with the README's
script, whose record must be the README's."""
import os
import shutil
import subprocess
import sys
import tempfile


def snippet(readme, name, out=None):
    tool = os.path.join(os.path.dirname(readme), "tests", "readme", "snippet.py")
    args = [sys.executable, tool, readme, name] + ([out] if out else [])
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    readme, counter, console = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(counter, os.path.join(work, "counter"))
        commands = snippet(readme, "sim-devices-counter")
        run = subprocess.run(["sh", "-e", "-c", commands], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"counter snippet: status {run.returncode}\n{run.stdout}\n{run.stderr}")
        boots = [f"boot {n}," for n in range(1, 7)]
        pos = 0
        for b in boots:
            pos = run.stdout.find(b, pos)
            if pos < 0:
                sys.exit(f"counter snippet: no '{b}' in order:\n{run.stdout}")
        if run.stdout.rstrip().splitlines()[-1] != "6":
            sys.exit("counter snippet: boots.txt does not hold 6:\n" + run.stdout)

        script = os.path.join(work, "pins.txt")
        snippet(readme, "sim-devices-pins", script)
        run = subprocess.run(["./counter", "--gpio-script", script], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"pin timeline refused: status {run.returncode}\n{run.stderr}")

        shutil.copy(console, os.path.join(work, "console"))
        snippet(readme, "sim-devices-serial-script", os.path.join(work, "console.txt"))
        commands = snippet(readme, "sim-devices-serial-run")
        run = subprocess.run(["sh", "-e", "-c", commands], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"serial console snippet: status {run.returncode}\n{run.stdout}\n{run.stderr}")
        record = snippet(readme, "sim-devices-serial-record")
        if run.stdout != record:
            sys.exit(f"serial console snippet printed:\n{run.stdout}\nthe README shows:\n{record}")
    print("ok")


if __name__ == "__main__":
    main()
