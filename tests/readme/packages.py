#!/usr/bin/env python3
"""The README's list of Debian packages is the list scripts/deps installs.

Usage: packages.py   (exit 0 when both name the same packages)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def deps_packages():
    with open(os.path.join(ROOT, "scripts", "deps"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not m:
        sys.exit("scripts/deps: no packages=( ... ) list")
    names = []
    for line in m.group(1).splitlines():
        names += line.split("#", 1)[0].split()
    return names


def readme_packages():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- packages -->(.*?)<!-- /packages -->", text, re.S)
    if not m:
        sys.exit("README.md: no <!-- packages --> list")
    return re.findall(r"`([^`]+)`", m.group(1))


def main():
    deps, readme = deps_packages(), readme_packages()
    problems = []
    for name in sorted(set(deps) - set(readme)):
        problems.append(f"scripts/deps installs {name}, the README does not list it")
    for name in sorted(set(readme) - set(deps)):
        problems.append(f"the README lists {name}, scripts/deps does not install it")
    for name in sorted({n for n in deps if deps.count(n) > 1}):
        problems.append(f"scripts/deps names {name} twice")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
