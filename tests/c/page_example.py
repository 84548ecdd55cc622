#!/usr/bin/env python3
"""The first example of the library's manual page, as a reader copies it:
taken out of the page, and run on a mod whose folder's name no code page
holds whole, as it matches its manifest and once a file of it changed.

    page_example.py --extract PAGE OUT
    page_example.py --exe PATH [--runner RUNNER] [--platform windows|posix]
"""
import argparse
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# The page's escapes that the example uses, as the reader sees them.
ESCAPES = [("\\e", "\\"), ("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", "")]


def extracted(page):
    """The program of the page's EXAMPLES section: its first .nf ... .fi."""
    examples = page.split("\n.SH EXAMPLES\n", 1)[1]
    program = re.search(r"^\.nf\n(.*?)^\.fi$", examples, re.M | re.S).group(1)
    for escape, shown in ESCAPES:
        program = program.replace(escape, shown)
    return program


def run(options):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="mm-page-example-"))
    try:
        mod = scratch / "mod-\u00e9\u4e2d"
        mod.mkdir()
        (mod / "mod.ini").write_bytes(b"[mod]\n")
        (mod / "a.txt").write_bytes(b"alpha")
        (mod / "mod.manifest").write_bytes(b"".join(
            b"%s\t%d\t%s\r\n" % (name.encode(), len(content), hashlib.sha256(content).hexdigest().encode())
            for name, content in (("a.txt", b"alpha"), ("mod.ini", b"[mod]\n"))))
        shown = "Z:" + str(mod).replace("/", "\\") if options.platform == "windows" else str(mod)
        command = ([options.runner] if options.runner else []) + [options.exe, shown]
        failures = []
        for case, content, status, out in (("as listed", b"alpha", 0, ""),
                                           ("a file changed", b"ALPHA", 1, "changed\ta.txt")):
            (mod / "a.txt").write_bytes(content)
            proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            stdout = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n").strip()
            stderr = proc.stderr.decode("utf-8", "replace")
            if proc.returncode != status or stdout != out:
                failures.append("%s: exit status %d, standard output %r (expected %d, %r); standard error %r"
                                % (case, proc.returncode, stdout, status, out, stderr))
        for failure in failures:
            print("FAILED " + failure)
        print("the page's example: %d of 2 cases as expected" % (2 - len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--extract", nargs=2, type=pathlib.Path, metavar=("PAGE", "OUT"))
    parser.add_argument("--exe")
    parser.add_argument("--runner")
    parser.add_argument("--platform", default="posix")
    options = parser.parse_args()
    if options.extract:
        page, out = options.extract
        out.write_text(extracted(page.read_text(encoding="utf-8")), encoding="utf-8")
        return 0
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
