#!/usr/bin/env python3
"""Prints why each test that ctest skipped was skipped.

ctest shows a skipped test as "(Skipped)" alone; the reason is in the test's
own output, where GoogleTest writes "FILE:LINE: Skipped" and the message
given to GTEST_SKIP() before its "[  SKIPPED ]" line. Reads the results of
`ctest --output-junit FILE` and prints one line per skipped test (nothing
when none was):

    ctest_skip_reasons.py FILE
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            why = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                if rest.strip():
                    why.append(rest.strip())
            if why:
                return " ".join(why)
    return "no reason given in its output"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ctest_skip_reasons.py CTEST_JUNIT_FILE")
    skipped = [case for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
               if case.find("skipped") is not None]
    if skipped:
        print("Why the %d skipped test%s did not run:" % (len(skipped), "" if len(skipped) == 1 else "s"))
    for case in skipped:
        # A parameterised test's name ends in a dump of its parameter's bytes.
        name = case.get("name", "?").split("  # GetParam()")[0]
        print("    %s: %s" % (name, reason(case.findtext("system-out") or "")))


if __name__ == "__main__":
    main()
