#!/usr/bin/env python3
"""The README's table of build options lists every KAVRON_* cache variable
the build declares (option() or set(... CACHE ...), INTERNAL ones aside),
with the default the build gives it."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def declared():
    found = {}
    for path in list(ROOT.glob("**/CMakeLists.txt")) + list(ROOT.glob("cmake/*.cmake")) + list(ROOT.glob("sim/*.cmake")):
        if "build" in path.relative_to(ROOT).parts[:1] or "bench" in path.relative_to(ROOT).parts[:1]:
            continue
        text = path.read_text()
        for m in re.finditer(r'option\((KAVRON_\w+)\s+"[^"]*"\s+(ON|OFF)\)', text):
            found[m.group(1)] = m.group(2)
        for m in re.finditer(r'set\((KAVRON_\w+)\s+("[^"]*"|\S+)\s+CACHE\s+(\w+)', text):
            if m.group(3) == "INTERNAL" or "FORCE" in text[m.end():text.find("\n", m.end())]:
                continue
            found.setdefault(m.group(1), m.group(2).strip('"'))
    return found


def documented():
    readme = (ROOT / "README.md").read_text()
    rows = {}
    for m in re.finditer(r"^\| `(KAVRON_\w+)` \| ([^|]*) \|", readme, re.M):
        rows[m.group(1)] = m.group(2).strip()
    return rows


def main():
    decl, doc = declared(), documented()
    problems = []
    for name, default in sorted(decl.items()):
        if name not in doc:
            problems.append(f"{name} (default {default!r}) is not in the README's table of build options")
        elif default and f"`{default}`" not in doc[name]:
            problems.append(f"{name}: the README gives {doc[name]!r}, the build {default!r}")
    for name in sorted(set(doc) - set(decl)):
        problems.append(f"{name} is in the README's table but the build declares no such option")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(decl)} build options documented")


if __name__ == "__main__":
    main()
