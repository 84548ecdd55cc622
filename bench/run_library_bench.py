#!/usr/bin/env python3
"""The verifier in-process through the C library against the program, and
what a progress callback that counts costs it.

On the `small` tree of bench/make_trees.py (its manifest written first by
the writer), in rounds, each round running in turns `modmanifest-verify
--quiet`, `library_bench` (mm_verify, no callback) and `library_bench
--progress` (a callback that counts): prints the processor, the medians of
the wall times and the medians of the ratios pair by pair (the runs of one
round): library / program (at most 1.02) and with progress / without (at
most 1.01).

    run_library_bench.py --writer PATH --verify PATH --library-bench PATH [--runs N] [BASE]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_trees  # noqa: E402
from run_bench import processor  # noqa: E402

TARGETS = {"library / program": 1.02, "progress / none": 1.01}


def timed(cmd):
    started = time.perf_counter()
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit("%r failed (%d): %s" % (cmd, proc.returncode, proc.stderr[-500:]))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--verify", required=True)
    parser.add_argument("--library-bench", required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("base", nargs="?", default="/tmp/mm-bench")
    args = parser.parse_args()
    root = make_trees.build(args.base, "small")
    subprocess.run([args.writer, root], check=True)
    model, _ = processor()
    print("processor:", model)
    runs = {
        "program": [args.verify, "--quiet", root],
        "library": [args.library_bench, root],
        "progress": [args.library_bench, "--progress", root],
    }
    for cmd in runs.values():
        timed(cmd)  # warm the tree and the caches
    times = {name: [] for name in runs}
    order = list(runs)
    for round_number in range(args.runs):
        # Each in every place of the round in turn.
        shift = round_number % len(order)
        for name in order[shift:] + order[:shift]:
            times[name].append(timed(runs[name]))
    for name, taken in times.items():
        print("%-9s median %.3f s  (least %.3f, most %.3f)" % (name, statistics.median(taken), min(taken),
                                                                max(taken)))
    ratios = {
        "library / program": [a / b for a, b in zip(times["library"], times["program"])],
        "progress / none": [a / b for a, b in zip(times["progress"], times["library"])],
    }
    met = True
    for name, values in ratios.items():
        median = statistics.median(values)
        ok = median <= TARGETS[name]
        met = met and ok
        print("%-18s %.4f (%d pairs; target at most %.2f: %s)" % (name, median, len(values), TARGETS[name],
                                                                  "met" if ok else "NOT met"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
