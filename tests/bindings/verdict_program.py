#!/usr/bin/env python3
"""verdict_program.py VERIFY DIR: the verdict of modmanifest-verify (the
program VERIFY) on DIR, read from what it prints, as one line of JSON in the
form every binding's printer gives (see same_verdict.py)."""
import json
import re
import subprocess
import sys

SUMMARY = re.compile(r": (\d+) files? checked, (\d+) changed, (\d+) missing, (\d+) extra, (\d+) unreadable(?:; OK)?$")
STATUS = {0: "MM_OK", 1: "MM_DIFFERS"}


def main(verify, directory):
    # -z: each finding NUL-ended, its path's bytes as the manifest writes them.
    done = subprocess.run([verify, "-z", "--", directory], capture_output=True, timeout=120)
    findings = []
    for record in done.stdout.split(b"\0")[:-1]:
        kind, _, path = record.split(b"\t", 2)
        findings.append([kind.decode("ascii"), path.decode("utf-8")])
    errors = done.stderr.decode("utf-8").splitlines()
    counts = dict.fromkeys(("checked", "changed", "missing", "extra", "unreadable"), 0)
    summary = SUMMARY.search(errors[-1]) if errors else None
    if summary:
        counts = dict(zip(counts, map(int, summary.groups())))
    status = STATUS.get(done.returncode, "MM_UNCHECKED")
    if done.returncode == 2 and errors and errors[-1].endswith("not a mod directory (it holds no mod.ini)"):
        status = "MM_NOT_A_MOD"
    print(json.dumps({"status": status, "exit": done.returncode, "counts": counts, "findings": findings}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
