#!/usr/bin/env python3
"""Fault injection on the built modmanifest-verify program (Linux).

The trees' manifests are written with the built modmanifest; then every system
call a clean verify run makes on the trees, the current directory and the
standard streams is failed in turn with strace. Each fault must end in exit
status 2 with a message on standard error (never 0 or 1, which would pass a
tree that was not read), with no crash and every descriptor on the trees
closed. Faults whose outcome is fixed are checked byte for byte as well.

With --valgrind, representative runs go through valgrind instead.

    run_verify_faults.py --exe VERIFIER --writer WRITER [--valgrind] [name-filter ...]
"""
import argparse
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_faults as base  # noqa: E402
from run_faults import Link, pattern, program_env  # noqa: E402
import shims  # noqa: E402
import strace  # noqa: E402
import suite  # noqa: E402

OPTS = None  # parsed command line, set in main()


class VerifyFaults(base.Base):
    def mods(self):
        """Two mods with fresh manifests; b has nested folders, links and a
        file of several chunks."""
        a = self.tree("a", {"mod.ini": b"a", "one.txt": b"one\n"})
        b = self.tree("b", {
            "mod.ini": b"[b]\n",
            "big.bin": pattern(100000),
            "sub": {"x.txt": b"x", "y.txt": b"yy"},
            "deeper": {"inner": {"w.txt": b"w" * 40000}},
            "ln.txt": Link("sub/x.txt"),
            "lnk": Link("sub"),
        })
        self.write_manifests(a, b)
        return a, b

    def write_manifests(self, *roots):
        for root in roots:
            subprocess.run([OPTS.writer, root], check=True, stdin=subprocess.DEVNULL, timeout=120)

    def execute(self, args, inject=None, env=None):
        cmd = [OPTS.exe] + list(args)
        trace_path = os.path.join(self.tmp, "trace.txt")
        proc = subprocess.run(strace.command(trace_path, base.TRACED, inject=inject) + cmd, cwd=self.tmp,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(program_env(), **(env or {})), timeout=300)
        run = strace.Run(proc.returncode, proc.stderr, strace.parse_trace(trace_path))
        run.out = proc.stdout
        for mark in base.SANITIZER_MARKS:
            self.assertNotIn(mark, run.err)
        self.assertNoLeak(run)
        return run

    def test_a_clean_run_matches(self):
        a, b = self.mods()
        run = self.execute(["--quiet", "a", b])
        self.assertEqual((run.status, run.out, run.err), (0, b"", b""))

    def test_each_file_read_alone_to_a_read_that_delivers_nothing(self):
        m = self.sized_mod()
        self.write_manifests(m)
        run = self.execute(["--quiet", m])
        self.assertEqual((run.status, run.out, run.err), (0, b"", b""))
        self.assertReadAsDesigned(run, m)

    def test_a_file_that_grows_after_its_short_chunk(self):
        m = self.tree("m", {"mod.ini": b"", "grow": b"abcdef"})
        self.write_manifests(m)
        grow = os.path.join(m, "grow")
        env = shims.grow_after_read(self.tmp, grow, "ghijk")
        if env is None:
            self.skipTest("no C compiler for the shim")
        run = self.execute(["--quiet", m], env=env)
        # Once found as listed: the read stopped at the size the open reported.
        self.assertEqual((run.status, run.out, run.err), (1, b"changed\t%s\tgrow\n" % m.encode(), b""))

    def test_named_faults(self):
        a, b = self.mods()
        big = os.path.join(b, "big.bin")
        sub = os.path.join(b, "sub")
        manifest = os.path.join(b, "mod.manifest")
        cases = (
            ("openat", lambda x: x.target == big, "EACCES",
             b"unreadable\t%s\tbig.bin\n", "%s: cannot be read (Permission denied)" % big),
            ("read", lambda x: x.fd_path == big, "EIO",
             b"unreadable\t%s\tbig.bin\n", "%s: cannot be read (Input/output error)" % big),
            # No row in the table: its word, not the C library's.
            ("openat", lambda x: x.target == big, "ETXTBSY",
             b"unreadable\t%s\tbig.bin\n", "%s: cannot be read (Unknown error)" % big),
            ("openat", lambda x: x.target == sub and "O_DIRECTORY" in x.args, "EACCES",
             b"unreadable\t%s\tsub\n", "%s: Permission denied" % sub),
            ("getdents64", lambda x: x.fd_path == sub, "EIO",
             b"unreadable\t%s\tsub\n", "%s: Input/output error" % sub),
            ("read", lambda x: x.fd_path == manifest, "EIO",
             b"", "%s: cannot be read (Input/output error)" % manifest),
        )
        for syscall, pick, error, out, message in cases:
            with self.subTest(call=syscall, error=error, out=out):
                clean = self.execute(["--quiet", b, a])
                chosen = [c for c in clean.program_calls(syscall) if pick(c)]
                self.assertTrue(chosen, "the call to fail was not made")
                run = self.execute(["--quiet", b, a], inject="%s:error=%s:when=%d" % (
                    syscall, error, clean.occurrence(chosen[0])))
                self.assertEqual(run.status, 2)
                self.assertEqual(run.out, out.replace(b"%s", b.encode()))
                self.assertEqual(run.err, message.encode() + b"\n")

    def test_standard_error_write_fails(self):
        a, b = self.mods()
        os.remove(os.path.join(b, "sub", "y.txt"))
        clean = self.execute([a, b])
        first = next(x for x in clean.program_calls("write") if x.fd == 2)
        run = self.execute([a, b], inject="write:error=EIO:when=%d" % clean.occurrence(first))
        # a's summary cannot be written: the run stops there, as it does for
        # standard output, and b is not checked. (Once the report of an
        # uncaught failure.)
        self.assertEqual((run.status, run.out, run.err),
                         (2, b"", b"modmanifest-verify: standard error: cannot be written (Input/output error)\n"))

    def test_walk_released_innermost_first(self):
        m, c = self.deep_walk_mod()
        subprocess.run([OPTS.writer, m], check=True, stdin=subprocess.DEVNULL, timeout=120)

        def report_fails(run):
            # What could not be read is told on standard error: the run stops there.
            first = next(x for x in run.program_calls("write") if x.fd == 2)
            return "write:error=EIO:when=%d" % run.occurrence(first)
        for way, run in self.walk_stops_in_c(["--quiet", m], c, report_fails):
            with self.subTest(way=way):
                self.assertEqual(run.status, 2)
                self.assertWalkClosedInnermostFirst(run, m, c)

    def test_every_call_failing_once(self):
        a, b = self.mods()
        args = ["a", b]
        clean = self.execute(args)
        self.assertEqual(clean.status, 0)

        def relevant(x):
            return ((x.target or "").startswith(self.tmp) or x.name == "getcwd" or x.fd in (1, 2)
                    or x.name == "newfstatat" and x.args.startswith("AT_FDCWD"))
        def harmless(x, earlier):
            """Calls whose failure changes nothing the check learns: the probes
            of the standard descriptors at start-up, the close of a directory
            whose entries were all read, and a directory's identity asked
            again for the cycle check of links, or asked of its open search
            there (the walk then enters the link, and lnk leads into no
            cycle). The status the listing's own open asks is no such call."""
            return (x.name == "fcntl" and "F_GETFD" in x.args
                    or x.name == "close" and x.fd_path is not None and os.path.isdir(x.fd_path)
                    or x.name == "newfstatat" and x.args.startswith("AT_FDCWD") and os.path.isdir(x.target)
                    and any(e.name == "newfstatat" and e.target == x.target for e in earlier)
                    or x.name == "newfstatat" and "AT_EMPTY_PATH" in x.args and x.fd_path is not None
                    and os.path.isdir(x.fd_path) and earlier and earlier[-1].name != "openat")

        calls = clean.program_calls()
        targets = [(i, x) for i, x in enumerate(calls) if relevant(x)]
        self.assertGreater(len(targets), 40)
        for i, x in targets:
            with self.subTest(call=repr(x)[:120]):
                run = self.execute(args, inject="%s:error=EIO:when=%d" % (x.name, clean.occurrence(x)))
                if harmless(x, calls[:i]):
                    self.assertIn(run.status, (0, 2))
                    if run.status == 0:
                        self.assertEqual((run.out, run.err), (clean.out, clean.err))
                    continue
                self.assertEqual(run.status, 2, "out %r err %r" % (run.out, run.err))
                self.assertNotEqual(run.err, b"")


class VerifyValgrind(base.Valgrind):
    """Representative verify runs under valgrind: no memory error, no leak,
    no descriptor left open."""
    mods = VerifyFaults.mods
    write_manifests = VerifyFaults.write_manifests

    def test_runs(self):
        a, b = self.mods()
        changed = self.tree("changed", {"mod.ini": b"c", "gone.txt": b"g", "same.txt": b"s"})
        subprocess.run([OPTS.writer, changed], check=True, stdin=subprocess.DEVNULL, timeout=120)
        os.remove(os.path.join(changed, "gone.txt"))
        with open(os.path.join(changed, "new.txt"), "wb"):
            pass
        malformed = self.tree("malformed", {"mod.ini": b"m", "mod.manifest": b"x\t1\t2\r\n"})
        runs = (
            ("match", dict(args=["a", b]), 0),
            ("differs", dict(args=[a, changed]), 1),
            ("malformed and missing", dict(args=[malformed, os.path.join(self.tmp, "none"), a]), 2),
            ("read fails", dict(args=[b], inject="read:error=EIO:when=2", path=os.path.join(b, "big.bin")), 2),
            ("listing fails", dict(args=[b], inject="getdents64:error=EIO", path=os.path.join(b, "sub")), 2),
            ("usage", dict(args=["--bogus"]), 2),
        )
        for name, kwargs, status in runs:
            with self.subTest(run=name):
                got, err = self.grind(**kwargs)
                self.assertEqual(got, status, err)


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--valgrind", action="store_true")
    OPTS, rest = parser.parse_known_args()
    OPTS.exe = os.path.abspath(OPTS.exe)
    OPTS.writer = os.path.abspath(OPTS.writer)
    base.OPTS = OPTS
    return suite.run("verify faults", (VerifyValgrind if OPTS.valgrind else VerifyFaults,), rest)


if __name__ == "__main__":
    sys.exit(main())
