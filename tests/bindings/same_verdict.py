#!/usr/bin/env python3
"""The same verdict everywhere: a few trees (a good mod, one with a file
changed, one missing, extra ones, an unreadable one and a folder without
mod.ini) checked by the program, the C library, the Python, Node.js and C#
bindings. Each has a printer that verifies a directory and prints one line
of JSON:

  {"status": "MM_DIFFERS", "exit": 1, "counts": {"checked": N, "changed": N,
   "missing": N, "extra": N, "unreadable": N},
   "findings": [["changed", "sub\\\\b.txt"], ...]}

and every printer must give the program's verdict, which must be the one
the tree was made for. As root, everything runs as an unprivileged user
(setpriv), which file permissions bind, from copies in a scratch folder that
user can reach. The C# printer runs where bindings/dotnet/build/Verdict.exe
exists; with CI=true it must.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534

COUNTS = ("checked", "changed", "missing", "extra", "unreadable")

# Every tree's files before its change; the change follows its manifest.
BASE = {"mod.ini": b"[mod]\n", "a.txt": b"alpha\n", "sub/b.txt": b"bravo\n", "sub/deep/c.bin": bytes(range(256))}


def tree_good(d):
    pass


def tree_changed(d):
    write(d, "sub/b.txt", b"BRAVO\n")


def tree_missing(d):
    os.remove(os.path.join(d, "a.txt"))


def tree_extra(d):
    write(d, "new.txt", b"new\n")
    write(d, "sub/deep/more.txt", b"more\n")


def tree_unreadable(d):
    os.chmod(os.path.join(d, "sub", "b.txt"), 0)


TREES = [
    ("good", tree_good, "MM_OK"),
    ("changed", tree_changed, "MM_DIFFERS"),
    ("missing", tree_missing, "MM_DIFFERS"),
    ("extra", tree_extra, "MM_DIFFERS"),
    ("unreadable", tree_unreadable, "MM_UNCHECKED"),
    ("no mod.ini", None, "MM_NOT_A_MOD"),
]


def write(d, name, content):
    path = os.path.join(d, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def open_to_all(path):
    """Directories enterable and files readable by another user."""
    for dirpath, dirnames, filenames in os.walk(path):
        os.chmod(dirpath, 0o755)
        for name in filenames:
            full = os.path.join(dirpath, name)
            if not os.path.islink(full):
                os.chmod(full, os.stat(full).st_mode | stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def unprivileged():
    """The prefix that drops root's privileges, [] when not root, None when impossible."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def make_trees(top, writer):
    made = []
    for name, change, expected in TREES:
        d = os.path.join(top, name.replace(" ", "-"))
        for file, content in BASE.items():
            if change is None and file == "mod.ini":
                continue
            write(d, file, content)
        if change is not None:
            subprocess.run([writer, d], check=True, timeout=60)
            change(d)
        made.append((name, d, expected))
    return made


def stage(top, options):
    """Copies of what the printers run, where the unprivileged user can read them."""
    lib = os.path.join(top, "lib")
    os.makedirs(lib)
    library_dir = os.path.dirname(os.path.abspath(options.library))
    for name in os.listdir(library_dir):
        if name.startswith("libmodmanifest.so"):
            shutil.copy2(os.path.join(library_dir, name), lib, follow_symlinks=False)
    shutil.copytree(os.path.join(options.python, "modmanifest"), os.path.join(top, "python", "modmanifest"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    node = os.path.join(top, "node")
    os.makedirs(os.path.join(node, "build"))
    for name in ("index.js", "package.json"):
        shutil.copy2(os.path.join(options.node, name), node)
    shutil.copy2(os.path.join(options.node, "build", "modmanifest.node"), os.path.join(node, "build"))
    bin_dir = os.path.join(top, "bin")
    os.makedirs(bin_dir)
    for exe in (options.verify, options.c_printer):
        shutil.copy2(exe, bin_dir)
    printers = os.path.join(top, "printers")
    os.makedirs(printers)
    for name in ("verdict_program.py", "verdict_python.py", "verdict.js"):
        shutil.copy2(os.path.join(HERE, name), printers)
    columns = [
        ("program", [sys.executable, os.path.join(printers, "verdict_program.py"),
                     os.path.join(bin_dir, os.path.basename(options.verify))]),
        ("C", [os.path.join(bin_dir, os.path.basename(options.c_printer))]),
        ("Python", [sys.executable, os.path.join(printers, "verdict_python.py")]),
        ("Node.js", [options.node_exe, os.path.join(printers, "verdict.js")]),
    ]
    if options.dotnet and os.path.isfile(options.dotnet):
        shutil.copytree(os.path.dirname(os.path.abspath(options.dotnet)), os.path.join(top, "dotnet"))
        columns.append(("C#", [options.mono, os.path.join(top, "dotnet", os.path.basename(options.dotnet))]))
    elif os.environ.get("CI") == "true":
        sys.exit("same verdict: no C# printer %s (CI=true)" % options.dotnet)
    else:
        print("note: no C# printer %s: its column is left out" % options.dotnet)
    env = dict(os.environ, LD_LIBRARY_PATH=lib, MODMANIFEST_LIBRARY=os.path.join(lib, "libmodmanifest.so.1"),
               PYTHONPATH=os.path.join(top, "python"), PYTHONDONTWRITEBYTECODE="1", MM_NODE_PACKAGE=node)
    return columns, env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    release = os.path.join(ROOT, "build", "release")
    parser.add_argument("--writer", default=os.path.join(release, "modmanifest"))
    parser.add_argument("--verify", default=os.path.join(release, "modmanifest-verify"))
    parser.add_argument("--library", default=os.path.join(release, "libmodmanifest.so.1"))
    parser.add_argument("--c-printer", default=os.path.join(release, "modmanifest_verdict"))
    parser.add_argument("--python", default=os.path.join(ROOT, "bindings", "python"))
    parser.add_argument("--node", default=os.path.join(ROOT, "bindings", "node"))
    parser.add_argument("--node-exe", default=shutil.which("node") or "node")
    parser.add_argument("--dotnet", default=os.path.join(ROOT, "bindings", "dotnet", "build", "Verdict.exe"))
    parser.add_argument("--mono", default=shutil.which("mono") or "mono")
    options = parser.parse_args()

    prefix = unprivileged()
    top = tempfile.mkdtemp(prefix="mm-verdict-")
    try:
        os.chmod(top, 0o755)
        columns, env = stage(top, options)
        trees = make_trees(os.path.join(top, "trees"), options.writer)
        open_to_all(top)
        for name, d, _ in trees:
            if name == "unreadable":
                os.chmod(os.path.join(d, "sub", "b.txt"), 0)
        if prefix is None:
            if os.environ.get("CI") == "true":
                sys.exit("same verdict: root without setpriv cannot check the unreadable tree")
            print("note: root without setpriv: the unreadable tree is left out")
            trees = [t for t in trees if t[0] != "unreadable"]
        failures = 0
        width = max(len(name) for name, _, _ in trees)
        cell = {c: max(len(c), len("DIFFERS")) for c, _ in columns}
        print("%-*s  %s" % (width, "tree", "  ".join(c.ljust(cell[c]) for c, _ in columns)))
        for name, d, expected in trees:
            verdicts = {}
            for column, command in columns:
                done = subprocess.run((prefix or []) + command + [d], capture_output=True, env=env, timeout=120)
                try:
                    verdicts[column] = json.loads(done.stdout.decode("utf-8"))
                except ValueError:
                    verdicts[column] = {"printer failed": done.returncode,
                                        "stderr": done.stderr.decode("utf-8", "replace")[-2000:]}
            reference = verdicts["program"]
            row = []
            for column, _ in columns:
                agrees = verdicts[column] == reference and reference.get("status") == expected
                row.append("same" if agrees else "DIFFERS")
                if not agrees:
                    failures += 1
            print("%-*s  %s" % (width, name, "  ".join(r.ljust(cell[c]) for r, (c, _) in zip(row, columns))))
            if "DIFFERS" in row:
                print("  expected status %s; verdicts:" % expected)
                for column, verdict in verdicts.items():
                    print("    %-8s %s" % (column, json.dumps(verdict)))
        cells = len(trees) * len(columns)
        print("same verdict: %d passed, %d failed (%d trees, %d columns)"
              % (cells - failures, failures, len(trees), len(columns)))
        return 1 if failures else 0
    finally:
        for dirpath, dirnames, filenames in os.walk(top):
            os.chmod(dirpath, 0o755)
            for f in filenames:
                full = os.path.join(dirpath, f)
                if not os.path.islink(full):
                    os.chmod(full, 0o644)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
