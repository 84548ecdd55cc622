"""The command line and the run shared by the suites that drive the built
program (tests/e2e, tests/faults): --exe and the suite's own options, any
other argument a filter on the test names, each subtest counted as a check of
its own, and the plain closing line "N passed, N failed[, N skipped]"."""
import argparse
import os
import sys
import time
import unittest


class CountingResult(unittest.TextTestResult):
    """Counts each subtest as a check of its own."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.checks_passed = 0
        self.checks_failed = 0
        self.with_subtests = set()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.with_subtests.add(test.id())
        if err is None:
            self.checks_passed += 1
        else:
            self.checks_failed += 1

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.with_subtests:
            self.checks_passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.checks_failed += 1

    def addError(self, test, err):
        super().addError(test, err)
        self.checks_failed += 1

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self.checks_failed += 1


def closing_line(passed, failed, skipped=0):
    return "%d passed, %d failed%s" % (passed, failed, ", %d skipped" % skipped if skipped else "")


def parse(doc, add_arguments=None):
    """(parser, options, name filters); options.exe is absolute."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--exe", required=True)
    if add_arguments:
        add_arguments(parser)
    options, filters = parser.parse_known_args()
    options.exe = os.path.abspath(options.exe)
    return parser, options, filters


def run(name, cases, filters, started=None):
    """Runs the test cases whose ids hold any of the filters (all without
    one); returns the exit status: 0 when something ran and nothing failed."""
    started = time.monotonic() if started is None else started
    loader = unittest.defaultTestLoader
    tests = [test for case in cases for test in loader.loadTestsFromTestCase(case)]
    if filters:
        tests = [test for test in tests if any(f in test.id() for f in filters)]
    runner = unittest.TextTestRunner(verbosity=2, stream=sys.stdout, resultclass=CountingResult)
    result = runner.run(unittest.TestSuite(tests))
    print("%s wall time: %.1f s" % (name, time.monotonic() - started))
    print(closing_line(result.checks_passed, result.checks_failed, len(result.skipped)))
    sys.stdout.flush()
    return 0 if result.checks_failed == 0 and result.testsRun > 0 else 1
