#!/usr/bin/env python3
"""Runs tests/c/modmanifest_c_test in a fresh scratch directory, through the
leg's runner (Wine, qemu) if it has one, and removes the directory after.

    run_c_test.py --exe PATH [--runner RUNNER] [--platform windows|posix]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--platform", default="posix")
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="mm-c-test-")
    try:
        shown = "Z:" + scratch.replace("/", "\\") if options.platform == "windows" else scratch
        cmd = ([options.runner] if options.runner else []) + [options.exe, shown]
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, timeout=300)
        return proc.returncode
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
