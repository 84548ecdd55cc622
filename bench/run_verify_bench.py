#!/usr/bin/env python3
"""Speed and memory of modmanifest-verify on the benchmark trees.

On each tree of bench/make_trees.py the writer makes the manifest once; then,
in turns, the writer and the verifier run (the verifier on the unchanged tree,
which it reads whole), and on the 50,000-file tree also `sha256sum -c` and
`rhash -c` with a checksum file made from the same manifest. Prints median wall
times, the ratios against the targets, and the verifier's peak resident memory
(/usr/bin/time) against 8 MiB plus 200 bytes per manifest line.

    run_verify_bench.py --writer PATH --verify PATH [--runs N] [BASE] [TREE ...]

The trees are made under BASE (default /tmp/mm-verify-bench) when missing.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_trees  # noqa: E402

MiB = 1 << 20
TARGETS = {"writer": 1.05, "sha256sum -c": 0.3, "rhash -c": 0.8}


def timed(cmd, cwd=None):
    started = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit("%r failed (%d): %s" % (cmd, proc.returncode, proc.stderr[-500:]))
    return elapsed


def peak_rss(cmd):
    proc = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    match = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    return int(match.group(1)) * 1024


def checksum_file(root, path):
    """The manifest as `sha256sum -c` and `rhash -c` read it: digest, two
    spaces, the path with '/'."""
    count = 0
    with open(os.path.join(root, "mod.manifest"), "rb") as manifest, open(path, "wb") as out:
        for line in manifest:
            name, _, digest = line.rstrip(b"\r\n").split(b"\t")
            out.write(digest + b"  " + name.replace(b"\\", b"/") + b"\n")
            count += 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", required=True)
    parser.add_argument("--verify", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("base", nargs="?", default="/tmp/mm-verify-bench")
    parser.add_argument("trees", nargs="*", default=["large", "small", "tiny"])
    args = parser.parse_args()
    writer, verify = os.path.abspath(args.writer), os.path.abspath(args.verify)

    met = True
    for name in args.trees:
        root = make_trees.build(args.base, name)
        timed([writer, root])
        with open(os.path.join(root, "mod.manifest"), "rb") as f:
            lines = sum(1 for _ in f)
        commands = {"writer": [writer, root], "verifier": [verify, "--quiet", root]}
        if name == "small":
            sums = os.path.join(args.base, "small.sha256")
            checksum_file(root, sums)
            commands["sha256sum -c"] = ["sha256sum", "-c", "--quiet", "--strict", sums]
            commands["rhash -c"] = ["rhash", "--sha256", "-c", "--skip-ok", sums]
        times = {what: [] for what in commands}
        for what, cmd in commands.items():
            timed(cmd, cwd=root)  # warm the cache and the program
        for _ in range(args.runs):
            for what, cmd in commands.items():
                times[what].append(timed(cmd, cwd=root))
        median = {what: statistics.median(t) for what, t in times.items()}
        print("%s: %d lines" % (name, lines))
        for what, seconds in median.items():
            print("  %-13s %8.3f s  (min %.3f, max %.3f)" % (what, seconds, min(times[what]), max(times[what])))
        for what, limit in TARGETS.items():
            if what in median:
                ratio = median["verifier"] / median[what]
                ok = ratio <= limit
                met &= ok
                print("  verifier / %-13s %.3f (target <= %.2f) %s" % (what, ratio, limit, "met" if ok else "MISSED"))
        rss = peak_rss(commands["verifier"])
        budget = 8 * MiB + 200 * lines
        met &= rss <= budget
        print("  verifier peak RSS %.1f MiB (budget %.1f MiB) %s"
              % (rss / MiB, budget / MiB, "met" if rss <= budget else "MISSED"))
        sys.stdout.flush()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
