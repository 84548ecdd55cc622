#!/usr/bin/env python3
"""Runs tests/threads/first_calls (two threads' first library calls at once)
several times, each a fresh process, on two mods made here: one to write,
one to verify against the manifest computed here. Every run must end with
status 0 and write the manifest computed here; under ThreadSanitizer a race
ends a run with its report.

    run_first_calls.py --exe PATH [--runs N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import trees  # noqa: E402


def layout():
    """Files enough, of enough sizes, that lanes of several files fill."""
    files = {"mod.ini": b"m"}
    for i in range(24):
        files["file%02d.bin" % i] = trees.pattern((i * 37813) % 260000, seed=i)
    files["sub"] = {"tiny.txt": b"abc", "empty": b""}
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="mm-first-calls-")
    try:
        written = trees.build(os.path.join(scratch, "written"), layout())
        verified = trees.build(os.path.join(scratch, "verified"), layout())
        expected = trees.expected_manifest(verified)
        with open(os.path.join(verified, "mod.manifest"), "wb") as f:
            f.write(expected)
        for run in range(1, options.runs + 1):
            manifest = os.path.join(written, "mod.manifest")
            if os.path.exists(manifest):
                os.remove(manifest)
            proc = subprocess.run([options.exe, written, verified], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            if proc.returncode != 0:
                sys.stdout.write(proc.stdout.decode("utf-8", "replace"))
                print("run %d of %d: status %d" % (run, options.runs, proc.returncode))
                return 1
            with open(manifest, "rb") as f:
                if f.read() != expected:
                    print("run %d of %d: the written manifest is not the one computed here"
                          % (run, options.runs))
                    return 1
        print("%d fresh processes: both first calls at once, race-free and right" % options.runs)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
