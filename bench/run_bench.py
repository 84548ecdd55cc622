#!/usr/bin/env python3
"""Times modmanifest against other single-threaded SHA-256 tools on the trees
of make_trees.py, all in one go on the same warmed trees.

Each command runs --runs times, the commands taking turns so that a slow
moment of the machine falls on all of them alike; the figures are medians.
Wall time and peak resident memory come from /usr/bin/time -v.

    python3 bench/run_bench.py --exe build/release/modmanifest [BASE]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_trees  # noqa: E402

MiB = 1 << 20

# (tree, wall-time ratio modmanifest / other that must not be exceeded)
TARGETS = {
    "large": {"openssl dgst": 0.95, "rhash": 1.0},
    "small": {"rhash": 0.75, "sha256sum": 0.3},
    "tiny": {"rhash": 0.8},
}
MEMORY_LIMIT_MIB = 8


def commands(tree, root, exe):
    q = lambda p: "'" + p.replace("'", "'\\''") + "'"
    found = [
        ("modmanifest", [exe, root]),
        ("sha256sum", ["sh", "-c", "find %s -type f -print0 | xargs -0 sha256sum > /dev/null" % q(root)]),
        ("rhash", ["sh", "-c", "rhash -r --sha256 %s > /dev/null" % q(root)]),
        ("hashdeep", ["sh", "-c", "hashdeep -c sha256 -r -j0 %s > /dev/null" % q(root)]),
    ]
    if tree == "large":
        found.append(("openssl dgst", ["sh", "-c", "openssl dgst -sha256 %s > /dev/null" % q(os.path.join(root, "data.bin"))]))
    return found


def timed(argv):
    """Wall seconds and peak resident KiB of one run."""
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(argv), result.stderr))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    return seconds, int(rss.group(1))


def tree_bytes(root):
    total = 0
    for folder, _, files in os.walk(root):
        for name in files:
            if name != "mod.manifest":
                total += os.path.getsize(os.path.join(folder, name))
    return total


def warm(root):
    """Brings the whole tree into the page cache."""
    subprocess.run(["sh", "-c", "find '%s' -type f -print0 | xargs -0 cat > /dev/null" % root], check=True)


def openssl_speed():
    out = subprocess.run(["openssl", "speed", "-bytes", "32768", "-seconds", "3", "sha256"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    match = re.search(r"^sha256\s+([\d.]+)k", out, re.M)
    return float(match.group(1)) * 1000 / 1e6 if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base", nargs="?", default="/tmp/mm-bench", help="where the trees are or go (default %(default)s)")
    parser.add_argument("--exe", required=True, help="the modmanifest to measure (a Release build)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command (default %(default)s)")
    parser.add_argument("--trees", nargs="*", default=list(make_trees.TREES), help="which trees (default: all)")
    args = parser.parse_args()

    exe = os.path.abspath(args.exe)
    for tool in ("rhash", "hashdeep", "openssl", "sha256sum", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("missing %s: apt-get install rhash hashdeep openssl coreutils time" % tool)

    rows = []
    for tree in args.trees:
        root = make_trees.build(args.base, tree)
        size = tree_bytes(root)
        warm(root)
        cmds = commands(tree, root, exe)
        for _, argv in cmds:
            timed(argv)  # one unmeasured run each: caches, dynamic loader
        samples = {name: [] for name, _ in cmds}
        for _ in range(args.runs):
            for name, argv in cmds:
                samples[name].append(timed(argv))
        for name, _ in cmds:
            walls = [s for s, _ in samples[name]]
            rows.append((tree, name, statistics.median(walls), max(k for _, k in samples[name]), size))

    speed = openssl_speed()
    print("%d runs each, medians; ratio = modmanifest time / tool time" % args.runs)
    print("%-6s %-13s %9s %7s %9s %9s" % ("tree", "tool", "wall s", "ratio", "MB/s", "peak MiB"))
    by_tree = {}
    for tree, name, wall, rss, size in rows:
        by_tree.setdefault(tree, {})[name] = (wall, rss, size)
    verdicts = []
    for tree, tools in by_tree.items():
        mine = tools["modmanifest"][0]
        for name, (wall, rss, size) in tools.items():
            print("%-6s %-13s %9.3f %7.2f %9.1f %9.2f" % (tree, name, wall, mine / wall, size / wall / 1e6, rss / 1024))
        for name, limit in TARGETS.get(tree, {}).items():
            if name in tools:
                ratio = mine / tools[name][0]
                verdicts.append("%-6s modmanifest / %-12s %.2f  (at most %.2f)  %s" % (
                    tree, name, ratio, limit, "met" if ratio <= limit else "MISSED"))
        rss = tools["modmanifest"][1] / 1024
        verdicts.append("%-6s peak memory %.2f MiB  (at most %d)  %s" % (
            tree, rss, MEMORY_LIMIT_MIB, "met" if rss <= MEMORY_LIMIT_MIB else "MISSED"))
    if speed is not None and "large" in by_tree:
        wall, _, size = by_tree["large"]["modmanifest"]
        share = size / wall / 1e6 / speed
        verdicts.append("large  throughput %.1f MB/s = %.0f%% of openssl speed's %.1f MB/s  (at least 90%%)  %s" % (
            size / wall / 1e6, 100 * share, speed, "met" if share >= 0.9 else "MISSED"))
    print()
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
