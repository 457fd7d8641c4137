#!/usr/bin/env python3
"""The exit statuses are one list: kavron_sim.h's enum kavron_sim_status,
the README's table of exit statuses and the program's --help give the same
numbers, with the same names where they name them.

Usage: statuses_check.py -- PROGRAM... (a simulator program, run with --help)"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    program = sys.argv[sys.argv.index("--") + 1:]
    with open(os.path.join(ROOT, "sim", "include", "kavron_sim.h"), encoding="utf-8") as f:
        header = f.read()
    body = re.search(r"enum kavron_sim_status \{(.*?)\};", header, re.S)
    if not body:
        sys.exit("kavron_sim.h: no enum kavron_sim_status")
    enum = {int(v): n for n, v in re.findall(r"(KAVRON_SIM_\w+)\s*=\s*(\d+)", body.group(1))}

    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    table = {int(n): name for n, name in re.findall(r"^\| (\d+) \| `(KAVRON_SIM_\w+)` \|", readme, re.M)}

    out = subprocess.run(program + ["--help"], capture_output=True, text=True, timeout=120).stdout
    statuses = out.split("exit status:", 1)[1] if "exit status:" in out else ""
    helped = {int(n) for n in re.findall(r"^\s+(\d+) ", statuses, re.M)}

    problems = []
    if table != enum:
        problems.append(f"README's table {sorted(table.items())} is not kavron_sim.h's {sorted(enum.items())}")
    if helped != set(enum):
        problems.append(f"--help lists {sorted(helped)}, kavron_sim.h {sorted(enum)}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(enum)} exit statuses agree")


if __name__ == "__main__":
    main()
