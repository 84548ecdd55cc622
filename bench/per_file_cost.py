#!/usr/bin/env python3
"""What one tiny file costs modmanifest beyond hashing it: system calls (from
strace -c), heap allocations (from valgrind's heap summary) and instructions
outside the block compression (from callgrind),
each taken as the difference between a tree of N and one of 2N files, so the
start-up and the directories drop out.

    python3 bench/per_file_cost.py build/release/modmanifest [--files 1000]

Callgrind counts instructions, not time: the figure repeats exactly for the
same binary and trees. Under valgrind the processor has no SHA extensions, so
the compression it runs is AVX2+BMI2 (or portable), in lanes where several
files are open at once; its functions are subtracted by name.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

COMPRESSION = re.compile(r"sha256Compress|pairSteps|sixteenSteps|compressPortable|"
                         r"sha256Lanes[A-Z]|eightAtOnce|compressTogether|runLanes")


def make_tree(root, count):
    os.makedirs(os.path.join(root, "d"))
    with open(os.path.join(root, "mod.ini"), "wb") as f:
        f.write(b"x\n")
    for i in range(count):
        with open(os.path.join(root, "d", "f%d" % i), "wb") as f:
            f.write(str(i).encode())


def system_calls(exe, root):
    out = os.path.join(root, "..", os.path.basename(root) + ".strace")
    subprocess.run(["strace", "-f", "-c", "-o", out, exe, root], check=True, timeout=300)
    with open(out) as f:
        for line in f:
            if line.strip().endswith("total"):
                return int(line.split()[3])  # % time, seconds, usecs/call, calls
    raise RuntimeError("no total in the strace summary")


def allocations(exe, root):
    report = subprocess.run(["valgrind", exe, root], check=True, timeout=600, capture_output=True,
                            text=True).stderr
    return int(re.search(r"total heap usage: ([\d,]+) allocs", report).group(1).replace(",", ""))


def instructions(exe, root):
    out = os.path.join(root, "..", os.path.basename(root) + ".callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, exe, root],
                   check=True, timeout=600, capture_output=True)
    text = subprocess.run(["callgrind_annotate", out], check=True, capture_output=True,
                          text=True, timeout=120).stdout
    total = compression = 0
    for line in text.splitlines():
        match = re.match(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in match.group(2):
            total = count
        elif COMPRESSION.search(match.group(2)):
            compression += count
    return total, compression


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe")
    parser.add_argument("--files", type=int, default=1000)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    base = tempfile.mkdtemp(prefix="mm-per-file-")
    try:
        one, two = os.path.join(base, "one"), os.path.join(base, "two")
        make_tree(one, args.files)
        make_tree(two, 2 * args.files)
        calls = (system_calls(exe, two) - system_calls(exe, one)) / args.files
        allocs = (allocations(exe, two) - allocations(exe, one)) / args.files
        (t1, c1), (t2, c2) = instructions(exe, one), instructions(exe, two)
        print("per tiny file (the difference between %d and %d files):" % (args.files, 2 * args.files))
        print("  system calls                        %.2f" % calls)
        print("  heap allocations                    %.2f" % allocs)
        print("  instructions, all                   %.0f" % ((t2 - t1) / args.files))
        print("  instructions outside the compression %.0f" % (((t2 - c2) - (t1 - c1)) / args.files))
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
