#!/usr/bin/env python3
"""Holds the built library to the ABI of 1.0 (abi/libmodmanifest.abi): what
abidw reads from its debug information, compared by abidiff, must keep every
program built against an earlier header running. Allowed, by
abi/libmodmanifest.abignore and abidiff's own rules: functions added (the
symbol list, tools/check_symbols.py, holds those), enumerators appended,
members appended to a structure (each begins with its size), and what the
opaque handles hold. Anything else fails.

    check_abi.py --library PATH [--planted PATH]
    check_abi.py --library PATH --write

--planted: a build of the library with a member put in the middle of a
structure (plant_header() makes its header); it must fail the check, or the
check is blind. --write: the baseline made anew from PATH, for when the
interface grows compatibly (the check then passes already) or a new major
version starts one; in a tree built with the preset dev:

    cmake --build --preset dev --target mm_shared && \\
        python3 tools/check_abi.py --library build/dev/libmodmanifest.so.1 --write

    check_abi.py --plant HEADER OUT

writes OUT, HEADER with that member planted.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BASELINE = ROOT / "abi" / "libmodmanifest.abi"
SUPPRESSIONS = ROOT / "abi" / "libmodmanifest.abignore"
# abidiff's status bits: 1 its own error, 2 misuse, 4 an ABI change, 8 an incompatible one.
ABI_CHANGE = 4


def described(library):
    """The ABI of `library` as abidw writes it: the interface of the public
    header alone, with no locations or build paths."""
    return subprocess.run(
        ["abidw", "--headers-dir", str(ROOT / "include"), "--drop-private-types", "--exported-interfaces-only",
         "--no-corpus-path", "--no-comp-dir-path", "--no-show-locs", str(library)],
        check=True, capture_output=True, text=True, timeout=120).stdout


def compared(library):
    """abidiff's status and report, the baseline against `library`."""
    with tempfile.TemporaryDirectory(prefix="mm-abi-") as scratch:
        built = pathlib.Path(scratch) / "built.abi"
        built.write_text(described(library), encoding="utf-8")
        run = subprocess.run(["abidiff", "--no-added-syms", "--suppressions", str(SUPPRESSIONS), str(BASELINE),
                              str(built)], capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


def plant_header(text):
    """The header with a member put before the second member of mm_options."""
    planted, count = re.subn(r"(typedef struct mm_options \{\n\s*size_t size;\n)", r"\1    int planted;\n", text)
    if count != 1:
        raise SystemExit("check_abi.py: the header has no mm_options led by its size to plant a member in")
    return planted


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=pathlib.Path)
    parser.add_argument("--planted", type=pathlib.Path)
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--plant", nargs=2, type=pathlib.Path, metavar=("HEADER", "OUT"))
    options = parser.parse_args()
    if options.plant:
        header, out = options.plant
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(plant_header(header.read_text(encoding="utf-8")), encoding="utf-8")
        return 0
    if options.library is None:
        parser.error("--library is needed")
    if options.write:
        BASELINE.write_text(described(options.library), encoding="utf-8")
        print("abi: %s written from %s" % (BASELINE.relative_to(ROOT), options.library.name))
        return 0
    status, report = compared(options.library)
    if status != 0:
        print(report)
        print("abi: %s is incompatible with %s (abidiff status %d)" % (options.library.name,
                                                                       BASELINE.relative_to(ROOT), status))
        return 1
    if options.planted is not None:
        status, report = compared(options.planted)
        if not status & ABI_CHANGE:
            print(report)
            print("abi: a member planted in the middle of mm_options passed the check (abidiff status %d)" % status)
            return 1
    print("abi: %s keeps the ABI of %s%s" % (options.library.name, BASELINE.relative_to(ROOT),
                                              "; a planted incompatible change fails it" if options.planted else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
