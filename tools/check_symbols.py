#!/usr/bin/env python3
"""Holds the library's interface to its symbol list: the functions that
include/modmanifest.h declares, the names src/lib/modmanifest.symbols lists
and the symbols the built shared library exports must be the same three sets.

    check_symbols.py --library PATH [--objdump TOOL] [--root DIR]

PATH is libmodmanifest.so.0 (read with nm -D) or modmanifest.dll (read with
objdump -p, MinGW's by default). Prints what differs and exits 1, or a
summary and exits 0.
"""
import argparse
import pathlib
import re
import subprocess
import sys

# The name before the first parenthesis, whatever the return type's words and stars.
DECLARED = re.compile(r"^MM_API\b[^;(]*?\b(mm_\w+)\s*\(", re.M)


def declared(header):
    return set(DECLARED.findall(header.read_text(encoding="utf-8")))


def listed(symbols):
    names = set()
    for line in symbols.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.add(line)
    return names


def exported(library, objdump):
    if library.suffix.lower() == ".dll":
        text = subprocess.run([objdump, "-p", str(library)], check=True, capture_output=True, text=True,
                              timeout=60).stdout
        # The export table: "[ordinal] name" rows after the name pointer table's heading.
        table = text.split("[Ordinal/Name Pointer] Table", 1)
        rows = table[1] if len(table) > 1 else ""
        return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", rows, re.M))
    text = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True, capture_output=True,
                          text=True, timeout=60).stdout
    names = set()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWwDdBbRrVv" and parts[1].isupper():
            names.add(parts[2].split("@", 1)[0])
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, type=pathlib.Path)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    options = parser.parse_args()
    sets = {
        "include/modmanifest.h declares": declared(options.root / "include" / "modmanifest.h"),
        "src/lib/modmanifest.symbols lists": listed(options.root / "src" / "lib" / "modmanifest.symbols"),
        "%s exports" % options.library.name: exported(options.library, options.objdump),
    }
    union = set().union(*sets.values())
    offences = []
    for name in sorted(union):
        missing = [where for where, names in sets.items() if name not in names]
        if missing:
            offences.append("%s: not in what %s" % (name, ", ".join(missing)))
    for offence in offences:
        print(offence)
    if offences:
        return 1
    print("symbols: %d functions, the same in the header, the list and %s" % (len(union), options.library.name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
