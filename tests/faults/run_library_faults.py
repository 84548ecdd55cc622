#!/usr/bin/env python3
"""The library stopped by its progress callback (Linux): the writer and the
verifier, called through the C interface by tests/c/cancel_probe.c and
cancelled at the first, a middle and the last progress call before the end,
traced with strace. Every descriptor opened on the tree is closed, the end
is told after the stop, and the manifest is left as the library's manual
page says: empty after the first call, the lines of the files read before a
middle one, whole after the last; the end's answer changes nothing.

    run_library_faults.py --exe PROBE [name-filter ...]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_faults as base  # noqa: E402
from run_faults import expected_manifest, pattern, read_file  # noqa: E402
import strace  # noqa: E402
import suite  # noqa: E402

OPTS = None


class LibraryFaults(base.Base):
    def probe(self, what, root, stop):
        """(status name, progress calls, traced run)."""
        trace_path = os.path.join(self.tmp, "trace.txt")
        proc = subprocess.run(strace.command(trace_path, base.TRACED) + [OPTS.exe, what, root, str(stop)],
                              cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              env=base.program_env(), timeout=300)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        run = strace.Run(proc.returncode, proc.stderr, strace.parse_trace(trace_path))
        self.assertNoLeak(run)
        name, calls = proc.stdout.decode().split()
        return name, int(calls), run

    def mod(self):
        """Files of one to four chunks, at the top and in a folder."""
        layout = {"mod.ini": b"[m]\n", "sub": {}}
        for i in range(12):
            (layout["sub"] if i % 2 else layout)["f%d" % i] = pattern(9000 * i + 7, i)
        return self.tree("m", layout)

    def test_cancelled_at_the_first_a_middle_and_the_last_call(self):
        m = self.mod()
        manifest = os.path.join(m, "mod.manifest")
        for what in ("write", "verify"):
            with self.subTest(what=what):
                name, total, _ = self.probe(what, m, 0)
                self.assertEqual(name, "MM_OK")
                self.assertGreater(total, 4)
                whole = expected_manifest(m)
                self.assertEqual(read_file(manifest), whole)
                for stop in (1, total // 2, total - 1, total):
                    with self.subTest(stop=stop):
                        name, calls, _ = self.probe(what, m, stop)
                        # The end is told after a stop; its own answer changes nothing.
                        self.assertEqual((name, calls), ("MM_OK", total) if stop == total
                                         else ("MM_CANCELLED", stop + 1))
                        left = read_file(manifest)
                        if what == "verify":
                            self.assertEqual(left, whole, "a check writes nothing")
                        elif stop == 1:
                            self.assertEqual(left, b"")
                        elif stop >= total - 1:
                            self.assertEqual(left, whole)
                        else:
                            self.assertTrue(whole.startswith(left) and left.endswith(b"\r\n") or left == b"",
                                            left)
                        # The next run starts from a tree as it was.
                        self.probe("write", m, 0)


def main():
    global OPTS
    _, OPTS, filters = suite.parse(__doc__)
    base.OPTS = OPTS
    return suite.run("library faults", [LibraryFaults], filters)


if __name__ == "__main__":
    sys.exit(main())
