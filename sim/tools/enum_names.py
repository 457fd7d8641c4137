#!/usr/bin/env python3
"""Writes the enumerator names of the public headers as a C++ header.

The trace shows a result or an argument whose declared type is one of the
headers' enumerations by its enumerator's name.  The names come from the
enumerations themselves, read here at build time; the values are left to the
compiler (each entry is the enumerator itself), so an initialiser written as
an expression costs nothing here.

Usage: enum_names.py OUTPUT HEADER...
"""
import os
import re
import sys

COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
ENUM = re.compile(r"(typedef\s+)?enum\s+KAVRON_PACKED\s*(\w+)?\s*\{(.*?)\}\s*(\w+)?\s*;", re.S)
NAME = re.compile(r"^\s*([A-Za-z_]\w*)\s*(=|$)", re.S)


def enumerations(text):
    text = COMMENT.sub(" ", text)
    text = "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))
    for m in ENUM.finditer(text):
        typedef, tag, body, name = m.groups()
        type_name = name if typedef and name else tag
        if not type_name:
            raise SystemExit("an enumeration without a name: %r" % m.group(0)[:80])
        names = []
        for item in body.split(","):
            if not item.strip():
                continue
            n = NAME.match(item)
            if not n:
                raise SystemExit("cannot read the enumerator %r of %s" % (item.strip(), type_name))
            names.append(n.group(1))
        yield type_name, names


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, headers = sys.argv[1], sys.argv[2:]
    out = ["// Generated at build time by sim/tools/enum_names.py from the public",
           "// headers' enumerations: do not edit.",
           "#ifndef KAVRON_SIM_ENUM_NAMES_H", "#define KAVRON_SIM_ENUM_NAMES_H", ""]
    for h in sorted(headers):
        out.append('#include "%s"' % os.path.basename(h))
    out += ["", '#include "trace.h"', "", "namespace kavron::sim {", "",
            "// The names of an enumeration's enumerators, in declaration order.",
            "template <typename E>", "struct EnumNames {",
            "    static constexpr const EnumName *items = nullptr;",
            "    static constexpr unsigned count = 0;", "};", ""]
    seen = set()
    for h in sorted(headers):
        with open(h, encoding="utf-8") as f:
            text = f.read()
        for type_name, names in enumerations(text):
            if type_name in seen:
                raise SystemExit("%s: the enumeration %s again" % (h, type_name))
            seen.add(type_name)
            out.append("template <>")
            out.append("struct EnumNames<%s> {" % type_name)
            out.append("    static constexpr EnumName items[] = {")
            for n in names:
                out.append('        {static_cast<long long>(%s), "%s"},' % (n, n))
            out.append("    };")
            out.append("    static constexpr unsigned count = %d;" % len(names))
            out.append("};")
    out += ["", "}  // namespace kavron::sim", "", "#endif", ""]
    text = "\n".join(out)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
