#!/usr/bin/env python3
"""Holds the library's interface to its symbol list: the functions that
include/modmanifest.h declares, the names src/lib/modmanifest.symbols lists
and the symbols the built shared library exports must be the same three sets.
A function the header declares inside `#ifdef _WIN32` is listed as
"NAME windows" and exported by the DLL alone.

    check_symbols.py --library PATH [--def PATH] [--objdump TOOL] [--root DIR]

PATH is libmodmanifest.so.1 (read with nm -D) or modmanifest.dll (read with
objdump -p, MinGW's by default); --def adds the EXPORTS of a .def file
shipped with the DLL as a fourth set. Prints what differs and exits 1, or a
summary and exits 0.
"""
import argparse
import pathlib
import re
import subprocess
import sys

# The name before the first parenthesis, whatever the return type's words and stars.
DECLARED = re.compile(r"^MM_API\b[^;(]*?\b(mm_\w+)\s*\(", re.M)
WINDOWS = "windows"


def declared(header):
    """{name: True if the header declares it for Windows alone (inside #ifdef _WIN32)}"""
    names = {}
    windows_only = False
    for line in header.read_text(encoding="utf-8").splitlines():
        if line.startswith("#ifdef _WIN32"):
            windows_only = True
        elif line.startswith("#endif"):
            windows_only = False
        match = DECLARED.match(line)
        if match:
            names[match.group(1)] = windows_only
    return names


def listed(symbols):
    """{name: True if listed for Windows alone ("NAME windows")}"""
    names = {}
    for line in symbols.read_text(encoding="utf-8").splitlines():
        words = line.split("#", 1)[0].split()
        if words:
            names[words[0]] = words[1:] == [WINDOWS]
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


def defined(def_file):
    """The names a .def file's EXPORTS section lists."""
    lines = def_file.read_text(encoding="utf-8").splitlines()
    at = next((i for i, line in enumerate(lines) if line.strip() == "EXPORTS"), None)
    if at is None:
        return set()
    return {line.split()[0] for line in lines[at + 1:] if line.strip() and not line.startswith(";")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, type=pathlib.Path)
    parser.add_argument("--def", dest="def_file", type=pathlib.Path)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    options = parser.parse_args()
    windows = options.library.suffix.lower() == ".dll"
    header = declared(options.root / "include" / "modmanifest.h")
    symbols = listed(options.root / "src" / "lib" / "modmanifest.symbols")
    offences = ["%s: declared for Windows alone in one of the header and the list, not in the other" % name
                for name in sorted(set(header) & set(symbols)) if header[name] != symbols[name]]
    # What this system's library must export: on Linux not the Windows forms.
    sets = {
        "include/modmanifest.h declares": {name for name, alone in header.items() if windows or not alone},
        "src/lib/modmanifest.symbols lists": {name for name, alone in symbols.items() if windows or not alone},
        "%s exports" % options.library.name: exported(options.library, options.objdump),
    }
    if options.def_file is not None:
        sets["%s lists" % options.def_file.name] = defined(options.def_file)
    union = set().union(*sets.values())
    for name in sorted(union):
        missing = [where for where, names in sets.items() if name not in names]
        if missing:
            offences.append("%s: not in what %s" % (name, ", ".join(missing)))
    for offence in offences:
        print(offence)
    if offences:
        return 1
    print("symbols: %d functions, the same in %s" % (len(union), ", ".join(where.split()[0] for where in sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
