#!/usr/bin/env python3
"""Runs tests/threads/first_calls (two threads' first library calls at once)
several times, each a fresh process, on two mods made here: one to write,
one to verify against the manifest computed here. Every run must end with
status 0 and write the manifest computed here; under ThreadSanitizer a race
ends a run with its report.

    run_first_calls.py --exe PATH [--runner RUNNER] [--platform windows|posix] [--runs N]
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


def listing(windows):
    if windows:
        # Wine hands out a directory's names sorted by their upper-case form.
        return lambda directory: sorted(os.listdir(directory), key=str.upper)
    return trees.scandir_listing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--platform", choices=("windows", "posix"), default="posix")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    windows = options.platform == "windows"
    scratch = tempfile.mkdtemp(prefix="mm-first-calls-")
    try:
        written = trees.build(os.path.join(scratch, "written"), layout())
        verified = trees.build(os.path.join(scratch, "verified"), layout())
        expected = trees.expected_manifest(verified, listing=listing(windows), fold=windows)
        with open(os.path.join(verified, "mod.manifest"), "wb") as f:
            f.write(expected)
        for run in range(1, options.runs + 1):
            manifest = os.path.join(written, "mod.manifest")
            if os.path.exists(manifest):
                os.remove(manifest)
            shown = [("Z:" + path.replace("/", "\\")) if windows else path for path in (written, verified)]
            proc = subprocess.run(([options.runner] if options.runner else []) + [options.exe] + shown,
                                  stdin=subprocess.DEVNULL, timeout=120)
            if proc.returncode != 0:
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
