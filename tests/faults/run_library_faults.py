#!/usr/bin/env python3
"""The library stopped by its progress callback (Linux): the writer and the
verifier, called through the C interface by tests/c/cancel_probe.c and
cancelled at the first, a middle and the last progress call before the end,
traced with strace. Every descriptor opened on the tree is closed, the end
is told after the stop, and the manifest is left as the library's manual
page says: empty after the first call, the lines of the files read before a
middle one, whole after the last; the end's answer changes nothing. A check
of three listed paths of a 2 GB tree lists no folder and opens and reads
those three files alone.

    run_library_faults.py --exe PROBE [name-filter ...]
"""
import hashlib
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
    def probe(self, what, root, stop, paths=()):
        """(status name, progress calls, traced run)."""
        trace_path = os.path.join(self.tmp, "trace.txt")
        proc = subprocess.run(strace.command(trace_path, base.TRACED) + [OPTS.exe, what, root, str(stop), *paths],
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


    def test_some_listed_paths_of_a_big_tree_open_and_read_those_files_alone(self):
        # 2 GB of files that hold nothing (sparse), listed with digests no
        # read could give: reading any of them would find it changed.
        m = self.tree("big", {"mod.ini": b"", "a.txt": b"alpha", "sub": {"b.txt": b"beta"},
                              "deep": {"er": {"c.bin": pattern(70000, 3)}}, "data": {}})
        lines = []
        for i in range(16):
            name = os.path.join(m, "data", "part%02d.bin" % i)
            with open(name, "wb") as f:
                f.truncate(128 << 20)
            lines.append("data\\part%02d.bin\t%d\t%s\r\n" % (i, 128 << 20, "0" * 64))
        for relative in ("a.txt", "sub/b.txt", "deep/er/c.bin"):
            data = read_file(os.path.join(m, relative))
            lines.append("%s\t%d\t%s\r\n" % (relative.replace("/", "\\"), len(data),
                                              hashlib.sha256(data).hexdigest()))
        manifest = os.path.join(m, "mod.manifest")
        with open(manifest, "w", newline="") as f:
            f.write("".join(lines))
        asked = ["a.txt", "sub\\b.txt", "deep/er/c.bin"]
        name, calls, run = self.probe("verify", m, 0, asked)
        self.assertEqual(name, "MM_OK")
        calls = run.program_calls()
        self.assertEqual([c for c in calls if c.name == "getdents64"], [], "no folder listed")
        files = strace.listed_file_reads(self, calls, m)
        self.assertEqual([path for path, _ in files],
                         [os.path.join(m, "a.txt"), os.path.join(m, "sub", "b.txt"),
                          os.path.join(m, "deep", "er", "c.bin")])
        for path, reads in files:
            self.assertEqual(reads, strace.designed_reads(os.path.getsize(path)), path)


def main():
    global OPTS
    _, OPTS, filters = suite.parse(__doc__)
    base.OPTS = OPTS
    return suite.run("library faults", [LibraryFaults], filters)


if __name__ == "__main__":
    sys.exit(main())
