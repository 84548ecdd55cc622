#!/usr/bin/env python3
"""verdict_python.py DIR: the verdict of the Python binding's verify on DIR,
as one line of JSON (see same_verdict.py). The binding is found on
PYTHONPATH, its library as MODMANIFEST_LIBRARY names it."""
import json
import sys

import modmanifest

KINDS = ("changed", "missing", "extra", "unreadable")


def main(directory):
    result = modmanifest.verify(directory)
    counts = result.counts
    checked = getattr(counts, "checked", None)
    if checked is None:
        checked = counts.files
    findings = []
    for finding in result.findings:
        kind = int(finding.kind)
        findings.append([KINDS[kind] if kind < len(KINDS) else str(kind), finding.path_bytes.decode("utf-8")])
    name = result.status.name
    print(json.dumps({
        "status": name if name.startswith("MM_") else "MM_" + name,
        "exit": result.exit_status,
        "counts": {"checked": checked, "changed": counts.changed, "missing": counts.missing,
                   "extra": counts.extra, "unreadable": counts.unreadable},
        "findings": findings,
    }))


if __name__ == "__main__":
    main(sys.argv[1])
