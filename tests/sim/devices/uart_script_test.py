#!/usr/bin/env python3
"""Scripted serial input, a whole application run: the console of
uart_script_app.c gets its commands on uart 1 from uart_script.txt and an
echo on the USB port gets usb_script.txt, both in simulated time; what it
writes is recorded.  The run must give exactly the expected console output
(the announcements and their times), the expected records (what was
written and when, through a reset), power off at the script's simulated
hour without holding to the wall clock, and refuse a malformed script with
status 2 before anything runs.

Usage: uart_script_test.py DATA_DIR [RUNNER] PROGRAM"""
import os
import subprocess
import sys
import tempfile


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=240)


def main():
    data, app = sys.argv[1], sys.argv[2:]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        r = run(app + ["--uart", "1=script:" + os.path.join(data, "uart_script.txt"),
                       "--usb", "script:" + os.path.join(data, "usb_script.txt"),
                       "--uart-record", "1=uart1.rec", "--usb-record", "usb.rec"], work)
        if r.returncode != 0:
            problems.append(f"exit status {r.returncode}, expected 0 (powered off)")
        if r.stdout != read(os.path.join(data, "uart_script.out")):
            problems.append("console output differs:\n--- expected\n" + read(os.path.join(data, "uart_script.out")) +
                            "--- got\n" + r.stdout + "---")
        for name, expected in (("uart1.rec", "uart_script.rec"), ("usb.rec", "usb_script.rec")):
            path = os.path.join(work, name)
            got = read(path) if os.path.exists(path) else "(no file)\n"
            want = read(os.path.join(data, expected))
            if got != want:
                problems.append(f"{name} differs:\n--- expected\n{want}--- got\n{got}---")
        if "kavron-sim: powered off at 3600.000 s" not in r.stderr:
            problems.append("no power-off at the script's hour")
        if problems:
            problems.append("standard error:\n" + r.stderr)

        # A malformed line: refused with the file and the line, before the
        # application starts and before the record is made.
        bad = os.path.join(work, "bad.txt")
        with open(bad, "w", encoding="utf-8") as f:
            f.write("# first line\nat 1s \"AT\\r\\n\"\nat 2s AT\n")
        r = run(app + ["--uart", "2=script:" + bad, "--uart-record", "2=bad.rec"], work)
        says = f"kavron-sim: --uart: {bad}: line 3: the bytes are a text in double quotes: write \"AT\", not AT"
        if r.returncode != 2 or r.stdout or not r.stderr.startswith(says) or r.stderr.count("\n") != 1:
            problems.append(f"malformed script: status {r.returncode}, expected 2 and one line starting\n"
                            f"{says}\nstdout:\n{r.stdout}stderr:\n{r.stderr}")
        if os.path.exists(os.path.join(work, "bad.rec")):
            problems.append("malformed script: the record was made")
    if problems:
        sys.exit("\n".join(problems))
    print("ok")


if __name__ == "__main__":
    main()
