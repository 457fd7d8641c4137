#!/usr/bin/env python3
"""Prints one named snippet of the README, so that a test runs exactly what
a reader copies.

A snippet is the fenced code block that follows the line
`<!-- snippet: NAME -->` in the README (the comment does not show when the
README is rendered).

Usage: snippet.py README NAME [OUTFILE]
Exits 1 when the README has no snippet of that name.
"""
import re
import sys


def snippet(text, name):
    marker = re.compile(r"^<!-- snippet: " + re.escape(name) + r" -->\s*$", re.M)
    m = marker.search(text)
    if not m:
        return None
    fence = re.compile(r"^(```+)[^\n]*\n(.*?)^\1\s*$", re.M | re.S)
    f = fence.search(text, m.end())
    if not f or text[m.end():f.start()].strip():
        return None
    return f.group(2)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: snippet.py README NAME [OUTFILE]")
    with open(sys.argv[1], encoding="utf-8") as f:
        body = snippet(f.read(), sys.argv[2])
    if body is None:
        print(f"{sys.argv[1]}: no snippet '{sys.argv[2]}'", file=sys.stderr)
        return 1
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write(body)
    else:
        sys.stdout.write(body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
