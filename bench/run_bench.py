#!/usr/bin/env python3
r"""Times modmanifest against other single-threaded SHA-256 tools on the trees
of make_trees.py, all in one go on the same warmed trees, and each of our
block compressions against `openssl speed` with and without the SHA
extensions, after saying which processor it ran on and which compressions
modmanifest picks there (single stream and lanes). With --manifest-bench, the
tree `small` also gets the writer with each compression forced, in one
process (bench/manifest_bench), beside the tools; with the verifier (found
beside --exe, or --verify), its time on `small` beside the writer's. With
--floor (bench/design_floor), the design's own calls without the hashing take
their turns on every tree, once as the writer makes them and, with the
verifier, which then runs on every tree, once as the verifier does; each
program's time is then also given as a ratio to that floor, and (with
--sha256-bench) to the floor plus the compression of the tree's blocks at the
rate of the fastest lanes compression with every lane busy.

Each command runs --runs times, the commands taking turns so that a slow
moment of the machine falls on all of them alike; the figures are medians.
Wall time is the clock's around each run (of /usr/bin/time -v), peak resident
memory what /usr/bin/time -v reports.

    python3 bench/run_bench.py --exe build/release/modmanifest [BASE]
    python3 bench/run_bench.py --sha256-bench build/bench/sha256_bench   # compressions only
    python3 bench/run_bench.py --exe build/bench/modmanifest/modmanifest \
        --manifest-bench build/bench/manifest_bench --trees small
    python3 bench/run_bench.py --exe build/bench/modmanifest/modmanifest \
        --floor build/bench/design_floor --sha256-bench build/bench/sha256_bench
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_trees  # noqa: E402

MiB = 1 << 20

# (tree, wall-time ratio modmanifest / other that must not be exceeded)
TARGETS = {
    "large": {"openssl dgst": 0.9, "rhash": 0.9},
    "small": {"rhash": 0.7, "sha256sum": 0.25},
    "tiny": {"rhash": 0.6},
}
MEMORY_LIMIT_MIB = 8
# The verifier reads and hashes the same tree: at most this times the writer.
VERIFY_LIMIT = 1.05
# The tree on which manifest_bench and the verifier join the tools.
FORCED_TREE = "small"


# The floor's rows, each beside the program whose calls it makes: the
# design's calls, and those with the status of each open file that the
# programs take on POSIX.
FLOORS = {"modmanifest": ("writer floor", "writer floor+status"),
          "modmanifest-verify": ("verifier floor", "verifier floor+status")}


def commands(tree, root, exe, verify, floor):
    q = lambda p: "'" + p.replace("'", "'\\''") + "'"
    found = [("modmanifest", [exe, root])]
    if floor:
        # Its lines go beside the tree: the tree's own manifest is the verifier's.
        found.append(("writer floor", [floor, "write", root, root + ".floor-manifest"]))
        found.append(("writer floor+status", [floor, "--status", "write", root, root + ".floor-manifest"]))
    if verify and (tree == FORCED_TREE or floor):
        found.append(("modmanifest-verify", [verify, "--quiet", root]))
        if floor:
            found.append(("verifier floor", [floor, "verify", root]))
            found.append(("verifier floor+status", [floor, "--status", "verify", root]))
    found += [
        ("sha256sum", ["sh", "-c", "find %s -type f -print0 | xargs -0 sha256sum > /dev/null" % q(root)]),
        ("rhash", ["sh", "-c", "rhash -r --sha256 %s > /dev/null" % q(root)]),
        ("hashdeep", ["sh", "-c", "hashdeep -c sha256 -r -j0 %s > /dev/null" % q(root)]),
    ]
    if tree == "large":
        found.append(("openssl dgst", ["sh", "-c", "openssl dgst -sha256 %s > /dev/null" % q(os.path.join(root, "data.bin"))]))
    return found


def timed(argv):
    """Wall seconds and peak resident KiB of one run. The wall time is the
    clock's around the run (/usr/bin/time's own has hundredths, too coarse for
    the floor's runs of a few hundredths), and so includes that of starting
    /usr/bin/time, the same for every command."""
    started = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - started
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(argv), result.stderr))
    # Not the system's account from here: a process forked from this one
    # would count this interpreter's memory as its own.
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return seconds, int(rss.group(1))


def tree_bytes(root):
    """The bytes of the listed files and the 64-byte blocks that hashing them
    compresses (each file's bytes, its pad and its length)."""
    total = blocks = 0
    for folder, _, files in os.walk(root):
        for name in files:
            if name != "mod.manifest" or folder != root:
                size = os.path.getsize(os.path.join(folder, name))
                total += size
                blocks += (size + 9 + 63) // 64
    return total, blocks


def warm(root):
    """Brings the whole tree into the page cache."""
    subprocess.run(["sh", "-c", "find '%s' -type f -print0 | xargs -0 cat > /dev/null" % root], check=True)


# OPENSSL_ia32cap's second word masks cpuid(7).EBX; bit 29 is the SHA extensions.
OPENSSL_WITHOUT_SHA = ":~0x20000000"


def openssl_speed(without_sha=False):
    """openssl speed's single-core SHA-256 figure in 32 KiB pieces, in bytes/s."""
    env = dict(os.environ)
    env.pop("OPENSSL_ia32cap", None)
    if without_sha:
        env["OPENSSL_ia32cap"] = OPENSSL_WITHOUT_SHA
    out = subprocess.run(["openssl", "speed", "-bytes", "32768", "-seconds", "3", "sha256"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env).stdout
    match = re.search(r"^sha256\s+([\d.]+)k", out, re.M)
    return float(match.group(1)) * 1000 if match else None


def processor():
    """The processor's model name (with its family and model numbers, which
    tell more when a virtual machine shows a generic name) and feature flags,
    as the kernel reports them for the first processor."""
    fields, flags = {}, set()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                key, _, value = line.partition(":")
                key = key.strip()
                if not key and fields:
                    break  # the end of the first processor
                if key == "flags":
                    flags = set(value.split())
                elif key in ("model name", "cpu family", "model"):
                    fields[key] = value.strip()
    except OSError:
        pass
    model = fields.get("model name") or platform.processor() or platform.machine()
    if "cpu family" in fields and "model" in fields:
        model += " (family %s, model %s)" % (fields["cpu family"], fields["model"])
    return model, flags


def sha256_bench_once(sha256_bench):
    """sha256_bench's 32 KiB figure (bytes/s) for each compression it
    measured."""
    result = subprocess.run([sha256_bench, "--benchmark_filter=/32768$", "--benchmark_format=json",
                             "--benchmark_min_time=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    report = json.loads(result.stdout)
    figures = {row["run_name"].split("/")[1]: row["bytes_per_second"] for row in report["benchmarks"]}
    return figures


def full_width_rates(sha256_bench, runs):
    """Each lanes compression's rate (bytes/s) with every lane busy: 32 KiB
    messages through sha256_bench's scheduler, which keeps each lane fed; the
    fastest of `runs` turns."""
    rates = {}
    for _ in range(runs):
        result = subprocess.run([sha256_bench, "--benchmark_filter=Sha256Messages/32KiB/lanes",
                                 "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
        for row in json.loads(result.stdout)["benchmarks"]:
            name = row["run_name"].split("/")[-1]
            rates[name] = max(rates.get(name, 0), row["bytes_per_second"])
    return rates


def automatic_paths(manifest_bench, sha256_bench):
    """The compressions modmanifest picks here, single stream and lanes, as
    the bench programs (built from the same tree) report them."""
    if manifest_bench:
        out = subprocess.run([manifest_bench, "--list", "--json"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
        automatic = json.loads(out)["automatic"]
        return "single %s, lanes %s" % (automatic["single"], automatic["lanes"])
    if sha256_bench:
        out = subprocess.run([sha256_bench, "--automatic"], stdout=subprocess.PIPE, text=True, check=True).stdout
        return ", ".join(out.split("\n")[:2])
    return "not known (give --manifest-bench or --sha256-bench)"


def manifest_bench_once(manifest_bench, root, expected):
    """One round of manifest_bench: every row once, in seconds, checked
    against the product's manifest."""
    result = subprocess.run([manifest_bench, "--runs", "1", "--warmup", "0", "--json", "--expect", expected, root],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("manifest_bench failed (%d) on %s:\n%s" % (result.returncode, root, result.stderr))
    return [(row["name"], row["seconds"][0]) for row in json.loads(result.stdout)["rows"]]


def compression_rows(sha256_bench, runs):
    """The figures of our compressions and openssl's, taken in one go, and
    their verdicts."""
    # Taking turns, as the tools on the trees do. The fastest turn of each is
    # kept: on a shared machine it is the one least disturbed, and each side
    # has as many turns.
    samples = {}
    for _ in range(runs):
        figures = sha256_bench_once(sha256_bench)
        figures["openssl with SHA"] = openssl_speed()
        figures["openssl without SHA"] = openssl_speed(without_sha=True)
        for name, rate in figures.items():
            if rate is not None:
                samples.setdefault(name, []).append(rate)
    figures = {name: max(rates) for name, rates in samples.items()}
    with_sha = figures.pop("openssl with SHA", None)
    without_sha = figures.pop("openssl without SHA", None)
    print("SHA-256 in 32 KiB pieces, one core, best of %d turns     MB/s    MiB/s  / openssl" % runs)
    for name, rate in figures.items():
        # Against openssl on the same instructions: with the SHA extensions
        # for ours that uses them, without for the others.
        other = with_sha if name == "SHA-NI" else without_sha
        print("%-50s %8.1f %8.1f  %s" % ("sha256_bench " + name, rate / 1e6, rate / MiB,
                                         "%7.2f" % (rate / other) if other else "      -"))
    for label, rate in (("openssl speed", with_sha), ("openssl speed, SHA extensions masked", without_sha)):
        if rate is not None:
            print("%-50s %8.1f %8.1f" % (label, rate / 1e6, rate / MiB))
    verdicts = []
    if with_sha and without_sha and without_sha > 0.9 * with_sha:
        verdicts.append("openssl speed barely changed with the SHA extensions masked: "
                        "this processor has none, or the mask did not apply")
    if "AVX2+BMI2" in figures and without_sha:
        ratio = figures["AVX2+BMI2"] / without_sha
        verdicts.append("AVX2+BMI2 / openssl without SHA extensions %.2f  (at least 1.00)  %s" % (
            ratio, "met" if ratio >= 1.0 else "MISSED"))
    return verdicts, with_sha


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base", nargs="?", default="/tmp/mm-bench", help="where the trees are or go (default %(default)s)")
    parser.add_argument("--exe", help="the modmanifest to measure on the trees (a Release build); without it, no trees")
    parser.add_argument("--sha256-bench", help="the sha256_bench to compare our compressions with openssl speed")
    parser.add_argument("--manifest-bench",
                        help="the manifest_bench to time the writer on tree small with each compression forced "
                             "(needs --exe, whose manifest it must match)")
    parser.add_argument("--verify",
                        help="the modmanifest-verify to time on tree small (default: the one beside --exe, if any)")
    parser.add_argument("--floor",
                        help="the design_floor to give each program's time against the design's own calls "
                             "(needs --exe; with --sha256-bench, also against those calls plus the compressions)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command (default %(default)s)")
    parser.add_argument("--trees", nargs="*", default=list(make_trees.TREES), help="which trees (default: all)")
    args = parser.parse_args()
    if args.exe is None and args.sha256_bench is None:
        parser.error("nothing to measure: give --exe, --sha256-bench or both")
    if args.manifest_bench and not args.exe:
        parser.error("--manifest-bench runs beside the tools on the trees: give --exe too")
    if args.exe and args.verify is None:
        beside = os.path.join(os.path.dirname(os.path.abspath(args.exe)), "modmanifest-verify")
        args.verify = beside if os.access(beside, os.X_OK) else None
    if args.floor and not args.exe:
        parser.error("--floor runs beside the programs on the trees: give --exe too")
    for name in ("exe", "sha256_bench", "manifest_bench", "verify", "floor"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    needed = ("rhash", "hashdeep", "openssl", "sha256sum", "/usr/bin/time") if args.exe else ("openssl",)
    for tool in needed:
        if shutil.which(tool) is None:
            sys.exit("missing %s: apt-get install rhash hashdeep openssl coreutils time" % tool)

    model, flags = processor()
    print("processor: %s; SHA extensions: %s; AVX2+BMI2: %s" % (
        model, "yes" if "sha_ni" in flags else "no",
        "yes" if {"avx2", "bmi1", "bmi2"} <= flags else "no"))
    print("modmanifest's automatic code path here: %s" % automatic_paths(args.manifest_bench, args.sha256_bench))
    print()

    verdicts = []
    speed = None
    if args.sha256_bench:
        found, speed = compression_rows(args.sha256_bench, args.runs)
        verdicts += found
    if args.exe:
        if args.sha256_bench:
            print()
        verdicts += trees(args, speed)
    print()
    print("\n".join(verdicts))


def trees(args, speed):
    """Times the tools on the trees and prints their table (and on tree small
    manifest_bench's rows); the verdicts."""
    rows = []
    forced = {}  # manifest_bench's row -> its seconds, one a round
    tree_blocks = {}
    rounds = {}  # tree -> tool -> its seconds, one a round
    for tree in args.trees:
        root = make_trees.build(args.base, tree)
        size, blocks = tree_bytes(root)
        tree_blocks[tree] = blocks
        warm(root)
        cmds = commands(tree, root, args.exe, args.verify, args.floor)
        for _, argv in cmds:
            timed(argv)  # one unmeasured run each: caches, dynamic loader
        bench = None
        if args.manifest_bench and tree == FORCED_TREE:
            # The product's own manifest, the one every forced row must write.
            expected = tempfile.NamedTemporaryFile(prefix="mm-bench-", suffix=".manifest", delete=False)
            expected.close()
            shutil.copyfile(os.path.join(root, "mod.manifest"), expected.name)
            bench = lambda: manifest_bench_once(args.manifest_bench, root, expected.name)
            subprocess.run([args.manifest_bench, "--runs", "1", "--warmup", "0", "--only", "automatic",
                            "--expect", expected.name, root], stdout=subprocess.DEVNULL, check=True)
        samples = {name: [] for name, _ in cmds}
        for _ in range(args.runs):
            for name, argv in cmds:
                samples[name].append(timed(argv))
            if bench:
                for name, seconds in bench():
                    forced.setdefault(name, []).append(seconds)
        if bench:
            os.unlink(expected.name)
        rounds[tree] = {name: [s for s, _ in samples[name]] for name, _ in cmds}
        for name, _ in cmds:
            walls = [s for s, _ in samples[name]]
            rows.append((tree, name, statistics.median(walls), max(k for _, k in samples[name]), size))

    if speed is None:
        speed = openssl_speed()
    print("%d runs each, medians; ratio = modmanifest time / tool time" % args.runs)
    print("%-6s %-21s %9s %7s %9s %9s" % ("tree", "tool", "wall s", "ratio", "MB/s", "peak MiB"))
    by_tree = {}
    for tree, name, wall, rss, size in rows:
        by_tree.setdefault(tree, {})[name] = (wall, rss, size)
    verdicts = []
    for tree, tools in by_tree.items():
        mine = tools["modmanifest"][0]
        for name, (wall, rss, size) in tools.items():
            print("%-6s %-21s %9.3f %7.2f %9.1f %9.2f" % (tree, name, wall, mine / wall, size / wall / 1e6, rss / 1024))
        for name, limit in TARGETS.get(tree, {}).items():
            if name in tools:
                ratio = mine / tools[name][0]
                verdicts.append("%-6s modmanifest / %-12s %.2f  (at most %.2f)  %s" % (
                    tree, name, ratio, limit, "met" if ratio <= limit else "MISSED"))
        if "modmanifest-verify" in tools:
            ratio = tools["modmanifest-verify"][0] / mine
            verdicts.append("%-6s modmanifest-verify / modmanifest %.2f  (at most %.2f)  %s" % (
                tree, ratio, VERIFY_LIMIT, "met" if ratio <= VERIFY_LIMIT else "MISSED"))
        rss = tools["modmanifest"][1] / 1024
        verdicts.append("%-6s peak memory %.2f MiB  (at most %d)  %s" % (
            tree, rss, MEMORY_LIMIT_MIB, "met" if rss <= MEMORY_LIMIT_MIB else "MISSED"))
    if args.floor:
        print()
        rates = full_width_rates(args.sha256_bench, args.runs) if args.sha256_bench else {}
        verdicts += floor_rows(rounds, tree_blocks, rates, args.runs)
    if forced:
        print()
        forced_rows(forced, by_tree[FORCED_TREE], args.runs)
    if speed is not None and "large" in by_tree:
        wall, _, size = by_tree["large"]["modmanifest"]
        share = size / wall / speed
        verdicts.append("large  throughput %.1f MB/s = %.0f%% of openssl speed's %.1f MB/s  (at least 90%%)  %s" % (
            size / wall / 1e6, 100 * share, speed / 1e6, "met" if share >= 0.9 else "MISSED"))
    return verdicts


# What the programs' times are held to on tiny against the floor.
FLOOR_TARGETS = {"modmanifest": 1.15, "modmanifest-verify": 1.20}
FLOOR_TREE = "tiny"


def floor_rows(rounds, tree_blocks, rates, runs):
    """Each program against its floor, pair by pair: the ratio of the two
    runs of one round, the median of the rounds'."""
    verdicts = []
    full = max(rates.items(), key=lambda item: item[1]) if rates else None
    if full:
        # A 32 KiB message is 512 blocks of its bytes and one of pad.
        block_seconds = 32768 / 513 / full[1]
        print("the design's floor: its own calls, no hashing (design_floor); + hash: the tree's blocks at the rate "
              "of %s with every lane busy, %.1f MB/s" % (full[0], full[1] / 1e6))
    else:
        print("the design's floor: its own calls, no hashing (design_floor); give --sha256-bench for + hash")
    print("%d pairs in turn, medians of the ratio of each pair; +status: the floor with the status of each "
          "open file" % runs)
    print("%-6s %-18s %9s %9s %9s %10s %9s %12s" % ("tree", "program", "wall s", "floor s", "/ floor",
                                                    "/ +status", "hash s", "/ floor+hash"))
    for tree, tools in rounds.items():
        for program, (floor, with_status) in FLOORS.items():
            if program not in tools or floor not in tools:
                continue
            mine, least = tools[program], tools[floor]
            ratio = statistics.median(a / b for a, b in zip(mine, least))
            status = statistics.median(a / b for a, b in zip(mine, tools[with_status]))
            hashing = tree_blocks[tree] * block_seconds if full else None
            with_hash = statistics.median(a / (b + hashing) for a, b in zip(mine, least)) if full else None
            print("%-6s %-18s %9.3f %9.3f %9.2f %10.2f %9s %12s" % (
                tree, program, statistics.median(mine), statistics.median(least), ratio, status,
                "%.3f" % hashing if full else "-", "%.2f" % with_hash if full else "-"))
            if tree == FLOOR_TREE:
                limit = FLOOR_TARGETS[program]
                verdicts.append("%-6s %s / its floor %.2f  (at most %.2f)  %s" % (
                    tree, program, ratio, limit, "met" if ratio <= limit else "MISSED"))
    return verdicts


def forced_rows(forced, tools, runs):
    """manifest_bench's rows on tree small against the tools' medians of the
    same rounds."""
    size = tools["modmanifest"][2]
    peers = [name for name in ("rhash", "sha256sum") if name in tools]
    medians = {name: statistics.median(seconds) for name, seconds in forced.items()}
    automatic = medians.get("automatic")
    print("%s, the writer in one process with each compression forced (manifest_bench), %d rounds in turn with "
          "the tools above, medians; every row wrote the program's mod.manifest" % (FORCED_TREE, runs))
    print("%-24s %9s %12s %s %9s" % ("row", "wall s", "/ automatic", " ".join("%11s" % ("/ " + p) for p in peers),
                                     "MB/s"))
    for name, wall in medians.items():
        print("%-24s %9.3f %12s %s %9.1f" % (
            name, wall, "%.3f" % (wall / automatic) if automatic else "-",
            " ".join("%11.2f" % (wall / tools[p][0]) for p in peers), size / wall / 1e6))
    targets = ", ".join("%.2f x %s" % (limit, name) for name, limit in TARGETS.get(FORCED_TREE, {}).items())
    print("(the targets for the program on %s: at most %s)" % (FORCED_TREE, targets))


if __name__ == "__main__":
    main()
