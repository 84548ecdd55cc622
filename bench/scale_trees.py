#!/usr/bin/env python3
"""Scale runs of modmanifest: a tree of many empty files and a very deep tree.

Builds each tree under --root (default /tmp/mm-scale), runs the program on it
under /usr/bin/time -v, checks the whole manifest against one computed here,
prints the elapsed time and the peak resident memory, and removes the tree.
These are measurements to read, not pass/fail timings.

    scale_trees.py --exe PATH [--files N] [--depth N] [--nofile N] [--runs N] [--keep]

--files 0 or --depth 0 leaves that tree out. --nofile sets the soft descriptor
limit of the run (the deep tree needs one descriptor per level). Linux only.
"""
import argparse
import hashlib
import os
import re
import resource
import shutil
import subprocess
import sys
import time

EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()


def make_wide(root, files):
    """files empty files in directories of 1000, plus mod.ini."""
    os.makedirs(root)
    with open(os.path.join(root, "mod.ini"), "wb") as f:
        f.write(b"[scale]\n")
    per_dir = 1000
    made = 0
    d = 0
    while made < files:
        directory = os.path.join(root, "d%04d" % d)
        os.mkdir(directory)
        dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for i in range(min(per_dir, files - made)):
                os.close(os.open("f%04d" % i, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd))
        finally:
            os.close(dir_fd)
        made += min(per_dir, files - made)
        d += 1


def make_deep(root, depth):
    """A chain of depth directories "d", each level holding a small file."""
    os.makedirs(root)
    with open(os.path.join(root, "mod.ini"), "wb") as f:
        f.write(b"[deep]\n")
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth):
            out = os.open("f.txt", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
            os.write(out, b"level %d\n" % level)
            os.close(out)
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)


def expected_manifest(root):
    """The manifest bytes, walking as the program does: the platform's listing
    order, pre-order, without recursion (the deep tree is deeper than
    Python's stack)."""
    out = []
    stack = [(root, [], None)]
    while stack:
        directory, rel, names = stack.pop()
        if names is None:
            with os.scandir(directory) as it:
                names = [(e.name, e.is_dir(follow_symlinks=True)) for e in it]
            names.reverse()
        if not names:
            continue
        name, is_dir = names.pop()
        stack.append((directory, rel, names))
        full = os.path.join(directory, name)
        if is_dir:
            stack.append((full, rel + [name], None))
            continue
        if not rel and name in ("mod.manifest", "mod.version"):
            continue
        size = os.stat(full).st_size
        digest = EMPTY_DIGEST
        if size:
            with open(full, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        out.append("%s\t%d\t%s\r\n" % ("\\".join(rel + [name]), size, digest))
    return "".join(out).encode()


def measure(exe, root, nofile):
    def limits():
        if nofile:
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, hard))
    proc = subprocess.run(["/usr/bin/time", "-v", exe, root], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limits)
    report = proc.stderr.decode(errors="replace")
    elapsed = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", report).group(1)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    user = float(re.search(r"User time \(seconds\): (\S+)", report).group(1))
    system = float(re.search(r"System time \(seconds\): (\S+)", report).group(1))
    own = report.split("\tCommand being timed")[0]
    return proc.returncode, own, elapsed, user, system, rss


def run_case(name, root, build, size, opts):
    started = time.monotonic()
    build(root, size)
    print("%s: built %s in %.1f s" % (name, root, time.monotonic() - started), flush=True)
    ok = True
    for attempt in range(1, opts.runs + 1):
        status, err, elapsed, user, system, rss = measure(opts.exe, root, opts.nofile)
        print("%s run %d: status %d, elapsed %s (user %.2f s, system %.2f s), peak RSS %d KiB"
              % (name, attempt, status, elapsed, user, system, rss), flush=True)
        if err.strip():
            shown = err if len(err) < 600 else err[:300] + " [...] " + err[-300:]
            print("%s run %d: standard error: %s" % (name, attempt, shown.strip()))
        if status != 0:
            ok = False
    if ok:
        with open(os.path.join(root, "mod.manifest"), "rb") as f:
            got = f.read()
        want = expected_manifest(root)
        lines = want.count(b"\r\n")
        if got == want:
            print("%s: manifest correct, %d lines, %d bytes" % (name, lines, len(got)))
        else:
            print("%s: MANIFEST WRONG (%d bytes, expected %d)" % (name, len(got), len(want)))
            ok = False
    if not opts.keep:
        shutil.rmtree(root)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--root", default="/tmp/mm-scale")
    parser.add_argument("--files", type=int, default=1000000)
    parser.add_argument("--depth", type=int, default=1000)
    parser.add_argument("--nofile", type=int, default=0)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--keep", action="store_true")
    opts = parser.parse_args()
    sys.setrecursionlimit(20000)  # removing the deep tree recurses once per level
    opts.exe = os.path.abspath(opts.exe)
    if os.path.exists(opts.root):
        parser.error("%s exists; remove it or name another --root" % opts.root)
    os.makedirs(opts.root)
    ok = True
    try:
        if opts.files:
            ok &= run_case("wide", os.path.join(opts.root, "wide"), make_wide, opts.files, opts)
        if opts.depth:
            ok &= run_case("deep", os.path.join(opts.root, "deep"), make_deep, opts.depth, opts)
    finally:
        if not opts.keep:
            shutil.rmtree(opts.root, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
