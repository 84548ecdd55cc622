#!/usr/bin/env python3
"""Fault injection and resource limits on the built modmanifest program (Linux).

Each injection case builds small mod trees, finds in a clean traced run the
one system call it means to fail, runs the program again with strace failing
exactly that call, and checks standard error byte for byte, every manifest,
the exit status, that the later arguments were still handled, that nothing
crashed or tripped a sanitizer, and that every descriptor the program opened
on the trees was closed. The resource-limit cases run the program under a
small RLIMIT_FSIZE or RLIMIT_NOFILE instead.

    run_faults.py --exe PATH [--valgrind] [name-filter ...]

With --valgrind, a representative set of runs (plain trees, caught and
uncaught failures, limits) goes through valgrind instead, each of which must
end with no memory error, no leak of any kind and no descriptor left open.
Needs strace (and valgrind for --valgrind); x86-64 system call names.
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

OPTS = None  # parsed command line, set in main()

# The calls the program makes on its files, directories and standard error.
TRACED = "openat,close,read,write,getdents64,newfstatat,getcwd,fcntl,ftruncate"
# Sizes at and around the chunk's: every way a file's last read can fall.
READ_SIZES = (0, 1, 55, 64, 100, 32767, 32768, 32769, 65536, 70000, 200000)
SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"terminate called", b"Segmentation fault")
UNCAUGHT = b"\r\nmodmanifest: uncaught "


# ---------------------------------------------------------------- trees

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from trees import (Link, assert_whole_buffers, build, expected_manifest, file_digest, is_listed,  # noqa: E402
                   manifest_line, manifest_lines, many_files_layout, pattern)
import shims  # noqa: E402
import strace  # noqa: E402
import suite  # noqa: E402
import trees  # noqa: E402


def remove_manifests(*roots):
    for root in roots:
        path = os.path.join(root, "mod.manifest")
        if os.path.exists(path):
            os.remove(path)


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# ---------------------------------------------------------------- runner

def preexec(limits):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for which, value in limits.items():
            resource.setrlimit(which, (value, value))
    return apply if limits else None


def sanitized():
    with open(OPTS.exe, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__ubsan_handle_" in image


def program_env():
    env = dict(os.environ)
    # LeakSanitizer cannot run under ptrace; valgrind and the dev build's
    # own unit tests look for leaks.
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "")
    env["LC_ALL"] = "C.UTF-8"
    return env


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="mm-faults-"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def tree(self, name, layout):
        return build(os.path.join(self.tmp, name), layout)

    def standard_mods(self):
        """Three mods; b has nested directories, a link to a file, a link
        to a directory and a file of several chunks."""
        a = self.tree("a", {"mod.ini": b"a", "one.txt": b"one\n"})
        b = self.tree("b", {
            "mod.ini": b"[b]\n",
            "big.bin": pattern(100000),
            "sub": {"x.txt": b"x", "y.txt": b"yy"},
            "z.txt": b"zzz",
            "deeper": {"inner": {"w.txt": b"w" * 40000}},
            "ln.txt": Link("z.txt"),
            "lnk": Link("sub"),
        })
        c = self.tree("c", {"mod.ini": b"c", "c.txt": b"see"})
        return a, b, c

    def many_files_mod(self):
        return self.tree("w", many_files_layout())

    def deep_mod(self, name, depth):
        root = self.tree(name, {"mod.ini": b"deep"})
        here = root
        for level in range(depth):
            with open(os.path.join(here, "f.txt"), "wb") as f:
                f.write(b"%d" % level)
            here = os.path.join(here, "d")
            os.mkdir(here)
        return root

    def sized_mod(self):
        """Files at and around the chunk's size, in two folders."""
        layout = {"mod.ini": b"[m]\n", "one": {}, "two": {}}
        for i, size in enumerate(READ_SIZES):
            layout["one" if i % 2 else "two"]["f%d" % size] = pattern(size, i)
        return self.tree("m", layout)

    def assertReadAsDesigned(self, run, root):
        """Each listed file read alone, in the walk's order, as designed."""
        files = strace.listed_file_reads(self, run.calls, root)
        self.assertEqual([path for path, _ in files], [full for full, _ in manifest_lines(root)])
        for path, reads in files:
            self.assertEqual(reads, strace.designed_reads(os.path.getsize(path)), path)

    def execute(self, args, cwd=None, inject=None, limits=None, traced=True, only=None, env=None):
        """Runs the program, traced unless `traced` is false; with `only`,
        strace sees (and counts for its faults) only the calls on that path;
        `env` is added to the program's environment."""
        cmd = [OPTS.exe] + list(args)
        trace_path = os.path.join(self.tmp, "trace.txt")
        if traced:
            cmd = strace.command(trace_path, TRACED, only=only, inject=inject) + cmd
        proc = subprocess.run(cmd, cwd=cwd or self.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(program_env(), **(env or {})), preexec_fn=preexec(limits or {}),
                              timeout=300)
        calls = strace.parse_trace(trace_path) if traced else []
        run = strace.Run(proc.returncode, proc.stderr, calls)
        self.assertEqual(proc.stdout, b"", "nothing may reach standard output")
        self.assertNoCrash(run)
        if traced:
            self.assertNoLeak(run)
        return run

    def inject(self, args, syscall, pick, error, cwd=None, persistent=False, nth=1, between=None,
               optional=False):
        """Runs cleanly, then (after between(), if given) again with the `nth`
        call named `syscall` for which pick(call) holds failing with `error`
        (and every later call of that name too when `persistent`). An
        `optional` call that the program does not make skips the case."""
        clean = self.execute(args, cwd=cwd)
        if between:
            between()
        chosen = [c for c in clean.program_calls(syscall) if pick(c)]
        if optional and len(chosen) < nth:
            self.skipTest("the program makes no such call: %s" % syscall)
        self.assertGreaterEqual(len(chosen), nth, "the call to fail was not made: %s" % syscall)
        if persistent:
            # Every later call on the same file fails too, and only there.
            only = chosen[0].target
            self.assertTrue(all(c.target == only for c in chosen))
            fault = "%s:error=%s:when=%d+" % (syscall, error, nth)
        else:
            only = None
            fault = "%s:error=%s:when=%d" % (syscall, error, clean.occurrence(chosen[nth - 1]))
        faulty = self.execute(args, cwd=cwd, inject=fault, only=only)
        hit = [c for c in faulty.calls if c.injected]
        # Traced by its path alone, a file opened by its name in a directory's
        # descriptor shows no open: every call seen is on it, though.
        self.assertTrue(hit and (persistent or pick(hit[0])), "the fault missed its call: %s" % hit[:1])
        if not persistent:
            self.assertEqual(len(hit), 1)
        return faulty

    def assertNoCrash(self, run):
        self.assertIn(run.status, (0, 1), "status %d, stderr %r" % (run.status, run.err[-2000:]))
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, run.err)

    def assertNoLeak(self, run):
        """Every descriptor opened below the test's directory is closed once,
        and the folders among them in reverse order of opening."""
        open_fds = {}
        folders = []  # open now, the last opened last
        for call in run.calls:
            if call.name == "openat" and call.ret is not None and call.ret >= 0 \
                    and (call.target or "").startswith(self.tmp):
                self.assertNotIn(call.ret, open_fds)
                open_fds[call.ret] = call.target
                if "O_DIRECTORY" in call.args:
                    folders.append(call.ret)
            elif call.name == "close":
                # An injected close did not run, but the program has let go.
                self.assertFalse(call.ret == -1 and "EBADF" in call.rest and not call.injected,
                                 "a descriptor was closed twice: %r" % call)
                if call.fd in folders:
                    self.assertEqual(call.fd, folders[-1], "%s closed before %s, opened after it"
                                     % (open_fds[call.fd], open_fds[folders[-1]]))
                    folders.remove(call.fd)
                open_fds.pop(call.fd, None)
        self.assertEqual(open_fds, {}, "descriptors left open")

    def deep_walk_mod(self):
        """A mod whose walk is four folders deep (m, a, b, c) at the first
        file of c, with many files of c still to come after it."""
        m = self.tree("m", {"mod.ini": b"m", "a": {"b": {"c": {"f%03d" % i: b"%d" % i for i in range(150)}}}})
        return m, os.path.join(m, "a", "b", "c")

    def walk_stops_in_c(self, args, c, and_then=None):
        """Runs in which the walk stops in c: the open of the first file it
        opens there fails, a read of that file, or the listing of c; with
        `and_then`, the fault that call names in the run with the first one
        is added. (way, run) for each."""
        clean = self.execute(args)
        first = next(x.target for x in clean.program_calls("openat") if os.path.dirname(x.target or "") == c)
        ways = (("open", "openat", lambda x: x.target == first, "EACCES"),
                ("read", "read", lambda x: x.fd_path == first, "EIO"),
                ("listing", "getdents64", lambda x: x.fd_path == c, "EIO"))
        for way, syscall, pick, error in ways:
            call = next(x for x in clean.program_calls(syscall) if pick(x))
            faults = ["%s:error=%s:when=%d" % (syscall, error, clean.occurrence(call))]
            if and_then:
                first_fault = self.execute(args, inject=faults)
                faults.append(and_then(first_fault))
            yield way, self.execute(args, inject=faults)

    def assertWalkClosedInnermostFirst(self, run, m, c):
        """The walk's open folders, then the mod directory itself, closed in
        reverse order of opening."""
        opened = {}
        closed = []
        for call in run.program_calls():
            if call.name == "openat" and "O_DIRECTORY" in call.args and call.ret is not None and call.ret >= 0:
                opened[call.ret] = call.target
            elif call.name == "close" and call.fd in opened:
                closed.append(opened.pop(call.fd))
        self.assertEqual(closed, [c, os.path.dirname(c), os.path.join(m, "a"), m, m])

    def assertManifests(self, expected):
        """expected: {mod directory: bytes, or None for no manifest}."""
        for root, content in expected.items():
            self.assertEqual(read_file(os.path.join(root, "mod.manifest")), content, root)


# Says so, then opens the FIFO to write, which waits for a reader.
FIFO_WRITER = "import sys; print('opening', flush=True); open(sys.argv[1], 'wb')"


def wait_for_partner(writer):
    """Waits until FIFO_WRITER waits in its open for the FIFO's other end."""
    assert writer.stdout.readline() == b"opening\n"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open("/proc/%d/syscall" % writer.pid) as f:
            # Its next call after the line is that open (openat).
            if f.read().split(" ", 1)[0] == "257":
                return
        time.sleep(0.01)
    raise AssertionError("the FIFO's writer never came to wait")


def err_line(text):
    return text.encode() + b"\r\n"


# ------------------------------------------------------ injected faults

class Faults(Base):
    def test_manifest_open_fails(self):
        a, b, c = self.standard_mods()
        target = os.path.join(b, "mod.manifest")
        # A number the table has no row for (a manifest that is a running
        # program) gives its word, not the C library's ("Text file busy").
        for error, text in (("EACCES", "Permission denied"), ("EROFS", "Read-only file system"),
                            ("ENOSPC", "No space left on device"), ("ETXTBSY", "Unknown error")):
            with self.subTest(error=error):
                def sentinel():
                    with open(target, "wb") as f:
                        f.write(b"old\r\n")  # left alone by a failed open
                run = self.inject([a, b, c], "openat", lambda x: x.target == target, error,
                                  between=sentinel)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line(
                    "Cannot open file `%s' in mode `w' (%s)" % (target, text)))
                self.assertManifests({a: expected_manifest(a), b: b"old\r\n",
                                      c: expected_manifest(c)})

    def test_manifest_checks_fail(self):
        a, b, c = self.standard_mods()
        target = os.path.join(b, "mod.manifest")
        # The checks on the open descriptor before anything is emptied: its
        # status, then the truncation of what an earlier run left.
        for syscall, pick in (("newfstatat", lambda x: x.fd_path == target and "AT_EMPTY_PATH" in x.args),
                              ("ftruncate", lambda x: x.fd_path == target)):
            with self.subTest(call=syscall):
                def sentinel():
                    with open(target, "wb") as f:
                        f.write(b"old\r\n")
                sentinel()
                run = self.inject([a, b, c], syscall, pick, "EIO", between=sentinel)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line(
                    "Cannot open file `%s' in mode `w' (Input/output error)" % target))
                self.assertManifests({a: expected_manifest(a), b: b"old\r\n",
                                      c: expected_manifest(c)})

    def test_input_file_cannot_be_opened(self):
        a, b, c = self.standard_mods()
        z = os.path.join(b, "z.txt")
        cases = (
            # The open itself, and the checks made on the open descriptor
            # (the change of its flags only where the build makes one).
            ("openat", lambda x: x.target == z, "EACCES", "Permission denied"),
            ("openat", lambda x: x.target == z, "EMFILE", "Too many open files"),
            ("newfstatat", lambda x: x.target == z and "AT_EMPTY_PATH" in x.args, "EIO",
             "Input/output error"),
            ("fcntl", lambda x: x.fd_path == z and "F_SETFL" in x.args, "EIO", "Input/output error"),
        )
        for syscall, pick, error, text in cases:
            with self.subTest(call=syscall, error=error):
                run = self.inject([a, b, c], syscall, pick, error, optional=syscall == "fcntl")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line(
                    "Cannot open file `%s' in mode `rb' (%s)" % (z, text)))
                self.assertManifests({a: expected_manifest(a), b: expected_manifest(b, before=z),
                                      c: expected_manifest(c)})

    def test_read_fails_in_a_file(self):
        a, b, c = self.standard_mods()
        big = os.path.join(b, "big.bin")
        # 100000 bytes: three full chunks, a short one and the read that finds
        # the end. The first, a middle, the short and the last read fail in turn.
        for nth in (1, 2, 4, 5):
            with self.subTest(read=nth):
                run = self.inject([a, b, c], "read", lambda x: x.fd_path == big, "EIO", nth=nth)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line(" (Input/output error)"))
                self.assertManifests({a: expected_manifest(a), b: expected_manifest(b, before=big),
                                      c: expected_manifest(c)})

    def test_each_file_read_alone_to_a_read_that_delivers_nothing(self):
        m = self.sized_mod()
        run = self.execute([m])
        self.assertEqual((run.status, run.err), (0, b""))
        self.assertManifests({m: expected_manifest(m)})
        self.assertReadAsDesigned(run, m)

    def test_a_file_that_grows_after_its_short_chunk(self):
        m = self.tree("m", {"mod.ini": b"", "a": b"a", "grow": b"abcdef", "z": b"z"})
        grow = os.path.join(m, "grow")
        env = shims.grow_after_read(self.tmp, grow, "ghijk")
        if env is None:
            self.skipTest("no C compiler for the shim")
        run = self.execute([m], env=env)
        # Once the line "grow TAB 6 TAB <the digest of abcdef>" and exit 0.
        self.assertEqual((run.status, run.err), (1, err_line(
            "%s: the file changed while it was read (6 bytes listed, 11 read)" % grow)))
        self.assertManifests({m: expected_manifest(m, before=grow)})
        reads = dict(strace.listed_file_reads(self, run.calls, m))[grow]
        self.assertEqual(reads, [(32768, 6), (6, 5), (5, 0)])

    def test_manifest_written_a_buffer_at_a_time(self):
        w = self.many_files_mod()
        target = os.path.join(w, "mod.manifest")
        run = self.execute([w])
        self.assertEqual((run.status, run.err), (0, b""))
        whole = expected_manifest(w)
        self.assertEqual(read_file(target), whole)
        # Once 4 KiB a write, whatever size the buffer was asked to have.
        assert_whole_buffers(self, [x.ret for x in run.program_calls("write") if x.fd_path == target], whole)

    def test_manifest_write_fails(self):
        a, _, c = self.standard_mods()
        w = self.many_files_mod()
        target = os.path.join(w, "mod.manifest")
        whole = None
        # The disk fills at the first or the second block written, or one
        # block fails and later ones would succeed.
        for nth, persistent in ((1, True), (2, True), (2, False)):
            with self.subTest(write=nth, persistent=persistent):
                run = self.inject([a, w, c], "write", lambda x: x.fd_path == target, "ENOSPC",
                                  persistent=persistent, nth=nth)
                whole = whole or expected_manifest(w)
                self.assertEqual(run.status, 1)
                # One line: the close failure met on the way out is not reported.
                self.assertEqual(run.err, err_line(" (No space left on device)"))
                # Traced by the manifest's path alone, every write seen is on it.
                stored = sum(x.ret for x in run.calls
                             if x.name == "write" and (persistent or x.fd_path == target) and x.ret > 0)
                self.assertEqual(stored == 0, nth == 1)
                # What reached the disk is exactly the start of the manifest;
                # its last line may be cut short.
                self.assertEqual(read_file(target), whole[:stored])
                self.assertManifests({a: expected_manifest(a), c: expected_manifest(c)})

    def test_manifest_close_fails(self):
        a, b, c = self.standard_mods()
        target = os.path.join(b, "mod.manifest")
        # The lines sit in the stream's buffer until the close writes them out.
        cases = (("write", "ENOSPC", "No space left on device", b""),
                 ("write", "EIO", "Input/output error", b""),
                 ("close", "EIO", "Input/output error", None))
        for syscall, error, text, content in cases:
            with self.subTest(call=syscall, error=error):
                run = self.inject([a, b, c], syscall, lambda x: x.fd_path == target, error)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line("Could not close file `%s' (%s)" % (target, text)))
                self.assertManifests({a: expected_manifest(a),
                                      b: expected_manifest(b) if content is None else content,
                                      c: expected_manifest(c)})

    def test_input_file_close_fails(self):
        a, b, c = self.standard_mods()
        z = os.path.join(b, "z.txt")
        run = self.inject([a, b, c], "close", lambda x: x.fd_path == z, "EIO")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.err, err_line("Could not close file `%s' (Input/output error)" % z))
        self.assertManifests({a: expected_manifest(a), b: expected_manifest(b, before=z),
                              c: expected_manifest(c)})

    def test_directory_search_cannot_be_opened(self):
        a, b, c = self.standard_mods()
        sub = os.path.join(b, "sub")
        cases = (
            (sub, "openat", "EACCES", "Permission denied"),
            (sub, "newfstatat", "EIO", "Input/output error"),  # opendir's check of the descriptor
            (b, "openat", "EACCES", "Permission denied"),       # the root: the manifest stays empty
            (sub, "openat", "EMFILE", "Too many open files"),
        )
        for directory, syscall, error, text in cases:
            with self.subTest(directory=os.path.basename(directory), call=syscall, error=error):
                def pick(x, d=directory):
                    return x.target == d and (x.name == "openat" and "O_DIRECTORY" in x.args
                                              and "O_PATH" not in x.args or
                                              x.name == "newfstatat" and "AT_EMPTY_PATH" in x.args)
                run = self.inject([a, b, c], syscall, pick, error)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line("%s: %s" % (directory, text)))
                self.assertManifests({a: expected_manifest(a),
                                      b: expected_manifest(b, before=sub) if directory == sub else b"",
                                      c: expected_manifest(c)})

    def test_mod_directory_cannot_be_opened(self):
        a, b, c = self.standard_mods()
        # The open that every later call in it goes through: before the
        # marker is asked, so nothing is touched.
        run = self.inject([a, b, c], "openat", lambda x: x.target == b and "O_PATH" in x.args, "EMFILE",
                          between=lambda: remove_manifests(a, b, c))
        self.assertEqual((run.status, run.err), (1, err_line("%s: Too many open files" % b)))
        self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})

    def test_directory_read_fails(self):
        a, b, c = self.standard_mods()
        sub = os.path.join(b, "sub")
        cases = (
            (sub, 1, expected_manifest(b, before=sub)),
            (sub, 2, expected_manifest(b, through=sub)),  # the call that would find the end
            (b, 1, b""),
        )
        for directory, nth, content in cases:
            with self.subTest(directory=os.path.basename(directory), read=nth):
                run = self.inject([a, b, c], "getdents64", lambda x, d=directory: x.fd_path == d,
                                  "EIO", nth=nth)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line("%s: Input/output error" % directory))
                self.assertManifests({a: expected_manifest(a), b: content, c: expected_manifest(c)})

    def test_entry_status_query_fails(self):
        a, b, c = self.standard_mods()
        sub = os.path.join(b, "sub")
        ln = os.path.join(b, "ln.txt")
        # The status of one listed entry, or of a link's target, cannot be had:
        # the walk must not pass over the entry without a word. (A regular
        # file is asked nothing until its open.)
        for entry, follow in ((sub, False), (ln, True)):
            with self.subTest(entry=os.path.basename(entry)):
                def pick(x, e=entry, f=follow):
                    return (x.target == e and "AT_EMPTY_PATH" not in x.args
                            and ("AT_SYMLINK_NOFOLLOW" in x.args) != f)
                run = self.inject([a, b, c], "newfstatat", pick, "EIO")
                self.assertEqual(run.status, 1, "the entry was passed over silently")
                # The entry is named (once only its directory).
                self.assertEqual(run.err, err_line("%s: Input/output error" % entry))
                self.assertManifests({a: expected_manifest(a), b: expected_manifest(b, before=entry),
                                      c: expected_manifest(c)})

    def test_entry_that_vanished(self):
        a, b, c = self.standard_mods()
        z = os.path.join(b, "z.txt")
        sub = os.path.join(b, "sub")
        # Gone before its status was asked: passed over, as if never listed.
        run = self.inject([a, b, c], "newfstatat",
                          lambda x: x.target == sub and "AT_SYMLINK_NOFOLLOW" in x.args, "ENOENT")
        self.assertEqual((run.status, run.err), (0, b""))
        whole = b"".join(line for full, line in manifest_lines(b)
                         if full != sub and not full.startswith(sub + os.sep))
        self.assertManifests({a: expected_manifest(a), b: whole, c: expected_manifest(c)})
        # Listed by its type and gone by its open: the open's failure, as on
        # Windows (once passed over in silence, exit 0).
        run = self.inject([a, b, c], "openat", lambda x: x.target == z, "ENOENT")
        self.assertEqual((run.status, run.err),
                         (1, err_line("Cannot open file `%s' in mode `rb' (No such file or directory)" % z)))
        self.assertManifests({a: expected_manifest(a), b: expected_manifest(b, before=z),
                              c: expected_manifest(c)})

    def test_what_is_not_a_regular_file_is_never_opened(self):
        a, _, c = self.standard_mods()
        special = self.tree("special", {"mod.ini": b"s", "a": b"a", "pipe": trees.Fifo()})
        sock = self.tree("sock", {"mod.ini": b"s", "sock": trees.Socket()})
        device = self.tree("device", {"mod.ini": b"s", "null": Link("/dev/null")})
        blocked = []
        # A writer that waits for a reader must go on waiting: an open for
        # reading would release it and its bytes would be lost.
        writer = subprocess.Popen([sys.executable, "-c", "import sys; open(sys.argv[1], 'wb').write(b'x')",
                                   os.path.join(special, "pipe")])
        try:
            run = self.execute([a, special, sock, device, c])
            blocked.append(writer.poll() is None)
        finally:
            writer.kill()
            writer.wait()
        self.assertEqual(blocked, [True], "the FIFO's writer was released")
        entries = [os.path.join(special, "pipe"), os.path.join(sock, "sock"), os.path.join(device, "null")]
        self.assertEqual(run.err, b"".join(err_line("Cannot open file `%s' in mode `rb' (Operation not permitted)"
                                                    % entry) for entry in entries))
        self.assertEqual(run.status, 1)
        opened = [x for x in run.program_calls("openat") if x.target in entries]
        self.assertEqual(opened, [])
        self.assertManifests({a: expected_manifest(a), c: expected_manifest(c),
                              special: expected_manifest(special, before=entries[0])})

    def test_a_fifo_swapped_in_after_the_listing(self):
        m = self.tree("m", {"mod.ini": b"", "a": b"a", "later": b"a regular file when listed"})
        pipe = os.path.join(self.tmp, "pipe")
        os.mkfifo(pipe)
        later = os.path.join(m, "later")
        env = shims.swap_before_open(self.tmp, later, pipe)
        if env is None:
            self.skipTest("no C compiler for the shim")
        writer = subprocess.Popen([sys.executable, "-c", FIFO_WRITER, pipe], stdout=subprocess.PIPE)
        try:
            wait_for_partner(writer)
            run = self.execute([m], env=env)
            # Its kind is learnt only from the open, which does not wait and
            # releases the writer; what it opened is refused before a read.
            writer.wait(timeout=30)
        finally:
            writer.kill()
            writer.wait()
        self.assertEqual((run.status, run.err), (1, err_line(
            "Cannot open file `%s' in mode `rb' (Operation not permitted)" % later)))
        self.assertManifests({m: expected_manifest(m, before=later)})
        self.assertEqual([x for x in run.program_calls("read") if x.fd_path == later], [])

    def test_current_directory_query_fails(self):
        a, b, c = self.standard_mods()
        # Relative arguments need the current directory; an absolute one does not.
        for error, text in (("ENOENT", "No such file or directory"), ("EACCES", "Permission denied")):
            with self.subTest(error=error):
                run = self.inject(["a", "b", c], "getcwd", lambda x: True, error, cwd=self.tmp, nth=2,
                                  between=lambda: remove_manifests(a, b, c))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line("getcwd: %s" % text))
                self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})

    def test_attribute_queries_fail(self):
        a, b, c = self.standard_mods()
        ini = os.path.join(b, "mod.ini")
        for which, target, error in (("existence", b, "EACCES"), ("existence", b, "ENOENT"),
                                     ("directory", b, "EACCES"), ("marker", ini, "EACCES"),
                                     ("marker", ini, "ENOENT")):
            with self.subTest(query=which, error=error):
                # The marker is asked within the directory's own descriptor.
                run = self.inject([a, b, c], "newfstatat",
                                  lambda x, t=target, w=which: x.target == t
                                  and x.args.startswith("AT_FDCWD") == (w != "marker"),
                                  error, nth=2 if which == "directory" else 1,
                                  between=lambda: remove_manifests(a, b, c))
                if which == "existence" and error == "ENOENT":
                    # "Nothing there": passed over in silence.
                    self.assertEqual((run.status, run.err), (0, b""))
                    self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})
                elif which == "existence":
                    # Any other failure is reported and the run goes on (once
                    # taken as "nothing there" too, exit status 0).
                    self.assertEqual((run.status, run.err), (1, err_line("%s: Permission denied" % b)))
                    self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})
                elif which == "marker" and error == "ENOENT":
                    self.assertEqual((run.status, run.err), (0, err_line("missing mod.ini")))
                    self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})
                elif which == "marker":
                    # Once "missing mod.ini" and exit status 0 for a mod that could not be examined.
                    self.assertEqual((run.status, run.err), (1, err_line("%s: Permission denied" % ini)))
                    self.assertManifests({a: expected_manifest(a), b: None, c: expected_manifest(c)})
                else:
                    # Not caught: the run ends at once, c is never looked at.
                    self.assertEqual(run.status, 1)
                    self.assertTrue(run.err.startswith(UNCAUGHT + b"FileException\r\n"), run.err)
                    self.assertIn(b"\r\n  message: " + err_line("%s: Permission denied" % b), run.err)
                    self.assertManifests({a: expected_manifest(a), b: None, c: None})

    def test_walk_released_innermost_first(self):
        m, c = self.deep_walk_mod()
        for way, run in self.walk_stops_in_c([m], c):
            with self.subTest(way=way):
                # Once the root's search was closed first, then a's, b's and c's.
                self.assertEqual(run.status, 1)
                self.assertWalkClosedInnermostFirst(run, m, c)

    def test_standard_error_write_fails(self):
        a, _, c = self.standard_mods()
        lone = self.tree("lone", {"readme.txt": b"no marker"})
        run = self.inject([a, lone, c], "write", lambda x: x.fd == 2, "EIO",
                          between=lambda: remove_manifests(a, c))
        # The line that cannot be written is itself a failure nothing catches.
        self.assertEqual(run.status, 1)
        self.assertTrue(run.err.startswith(UNCAUGHT + b"ErrnoException\r\n"), run.err)
        self.assertIn(b"\r\n  message:  (Input/output error)\r\n", run.err)
        self.assertManifests({a: expected_manifest(a), c: None})

    def test_standard_error_pipe_without_reader(self):
        a, _, c = self.standard_mods()
        lone = self.tree("lone", {"readme.txt": b"no marker"})
        read_end, write_end = os.pipe()
        os.close(read_end)  # the reader went away, as a launcher that quit early
        try:
            proc = subprocess.run([OPTS.exe, a, lone, c], cwd=self.tmp, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=write_end, env=program_env(),
                                  timeout=120)
        finally:
            os.close(write_end)
        # The line that cannot be written is an uncaught failure: status 1, not
        # death by SIGPIPE.
        self.assertEqual(proc.returncode, 1, "ended by signal %d" % -proc.returncode
                         if proc.returncode < 0 else "")
        self.assertManifests({a: expected_manifest(a), c: None})

    def test_every_call_failing_once(self):
        """Each call the program makes on its trees, its arguments, the current
        directory and standard error fails in turn. Whatever the outcome: no
        crash, no descriptor left open, the manifest of the argument at fault
        is the start of the right one (or untouched), every other argument's
        is complete (or, after an uncaught failure, the later ones untouched),
        and status 0 comes only with complete manifests and no message but
        "missing mod.ini"."""
        a, b, c = self.standard_mods()
        lone = self.tree("lone", {"readme.txt": b"no marker"})
        roots = [a, b, lone, c]
        args = ["a", b, lone, c]
        clean = self.execute(args)
        wholes = {root: expected_manifest(root) for root in (a, b, c)}
        old = b"old\r\n"

        def relevant(x):
            return ((x.target or "").startswith(self.tmp) or x.name == "getcwd" or x.fd == 2
                    or x.name == "newfstatat" and x.args.startswith("AT_FDCWD")
                    or x.name == "fcntl" and x.fd in (0, 1, 2))

        def owner(x):
            """The argument whose handling made the call; None for the program's name."""
            if x.name == "getcwd":
                return a  # the one relative argument
            if x.fd == 2:
                return lone  # its "missing mod.ini"
            target = os.path.join(self.tmp, x.target or "")
            return next((r for r in roots if target == r or target.startswith(r + os.sep)), None)

        targets = [x for x in clean.program_calls() if relevant(x)]
        self.assertGreater(len(targets), 60)
        for x in targets:
            with self.subTest(call=repr(x)[:120]):
                for root in wholes:
                    with open(os.path.join(root, "mod.manifest"), "wb") as f:
                        f.write(old)
                run = self.execute(args, inject="%s:error=EIO:when=%d" % (x.name, clean.occurrence(x)))
                uncaught = run.err.startswith(UNCAUGHT)
                at_fault = owner(x)
                # A failed query of an argument itself leaves its manifest untouched.
                argument_query = x.name == "newfstatat" and x.args.startswith("AT_FDCWD")
                position = roots.index(at_fault) if at_fault else -1
                for i, root in enumerate(roots):
                    if root not in wholes:
                        continue
                    got = read_file(os.path.join(root, "mod.manifest"))
                    if root == at_fault:
                        if got != old:
                            self.assertEqual(got, wholes[root][:len(got)], root)
                        if run.status == 0 and not argument_query:
                            self.assertEqual(got, wholes[root], "status 0 with an incomplete manifest")
                    elif uncaught and i > position:
                        self.assertEqual(got, old, "handled after an uncaught failure: " + root)
                    else:
                        self.assertEqual(got, wholes[root], "another argument suffered: " + root)
                if run.status == 0 and x.fd == 2 and x.ret == 1:
                    # A newline's write is not checked: the line just lacks that byte.
                    self.assertEqual(run.err, b"missing mod.ini" + (b"\n" if "\"\\r\"" in x.args else b"\r"))
                elif run.status == 0:
                    self.assertEqual(set(run.err.split(b"\r\n")) - {b"missing mod.ini", b""}, set())
                else:
                    self.assertNotEqual(run.err, b"")


# ------------------------------------------------------ resource limits

class Limits(Base):
    def test_small_file_size_limit(self):
        _, b, _ = self.standard_mods()
        w = self.many_files_mod()
        tiny = self.tree("tiny", {"mod.ini": b"t"})  # a manifest of one line fits
        for root, limit, message in (
                (b, 100, "Could not close file `%s' (File too large)" % os.path.join(b, "mod.manifest")),
                (w, 5000, " (File too large)")):
            with self.subTest(limit=limit):
                run = self.execute([root, tiny], limits={resource.RLIMIT_FSIZE: limit}, traced=False)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.err, err_line(message))
                got = read_file(os.path.join(root, "mod.manifest"))
                self.assertEqual(got, expected_manifest(root)[:limit])
                self.assertManifests({tiny: expected_manifest(tiny)})

    def test_tree_deeper_than_the_descriptor_limit(self):
        if sanitized():
            self.skipTest("the sanitizer runtime needs descriptors of its own (a pipe to probe "
                          "memory) and reports a false invalid-vptr failure when none are left")
        a, _, c = self.standard_mods()
        deep = self.deep_mod("deep", 60)
        run = self.execute([a, deep, c], limits={resource.RLIMIT_NOFILE: 32}, traced=False)
        self.assertEqual(run.status, 1)
        text = run.err.decode()
        match = re.fullmatch(r"(?:Cannot open file `(.*)' in mode `rb' \(Too many open files\)"
                             r"|(.*): Too many open files)\r\n", text)
        self.assertTrue(match, text)
        failed_at = match.group(1) or match.group(2)
        self.assertTrue(failed_at.startswith(deep + "/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"), failed_at)
        self.assertManifests({a: expected_manifest(a), deep: expected_manifest(deep, before=failed_at),
                              c: expected_manifest(c)})

    def test_path_longer_than_the_system_takes(self):
        a, _, c = self.standard_mods()
        long_mod = self.tree("long", {"mod.ini": b"l", "top.txt": b"t"})
        # Made relative to an open directory: no path of this length can be opened.
        fd = os.open(long_mod, os.O_RDONLY | os.O_DIRECTORY)
        name = "n" * 200
        for _ in range(25):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(fd)
        run = self.execute([a, long_mod, c], traced=False)
        self.assertEqual(run.status, 1)
        match = re.fullmatch(r"(.*): Filename too long\r\n|(.*): File name too long\r\n", run.err.decode())
        self.assertTrue(match, run.err[-300:])
        failed_at = match.group(1) or match.group(2)
        self.assertTrue(failed_at.startswith(os.path.join(long_mod, name, name)))
        self.assertGreater(len(failed_at.encode()), 4095)
        listed = [e.name for e in os.scandir(long_mod)]
        before = listed[:listed.index(name)]
        content = b"".join(line for full, line in manifest_lines_top(long_mod) if os.path.basename(full) in before)
        self.assertManifests({a: expected_manifest(a), long_mod: content, c: expected_manifest(c)})


def manifest_lines_top(root):
    """manifest_lines for the files at the top of root only."""
    return [(entry.path, manifest_line([entry.name], entry.stat().st_size, file_digest(entry.path)))
            for entry in os.scandir(root) if entry.is_file() and is_listed([entry.name], False)]


# ------------------------------------------------------ under valgrind

VALGRIND = ["valgrind", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=all",
            "--errors-for-leak-kinds=all", "--track-fds=yes", "--child-silent-after-fork=yes"]


class Valgrind(Base):
    """Representative runs: each must end with no error, no leak of any
    kind, and no descriptor open but the standard three."""

    def grind(self, args, cwd=None, inject=None, path=None, limits=None):
        cmd = VALGRIND + [OPTS.exe] + list(args)
        if inject:
            # -P keeps the fault on the program's own file: valgrind's calls never touch it.
            cmd = strace.command("/dev/null", inject.split(":")[0], only=path, inject=inject) + cmd
        proc = subprocess.run(cmd, cwd=cwd or self.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=preexec(limits or {}), timeout=600)
        lines = proc.stderr.split(b"\n")
        report = b"\n".join(line for line in lines if re.match(rb"^==\d+==", line))
        own = b"\n".join(line for line in lines if not re.match(rb"^==\d+==", line))
        self.assertNotEqual(proc.returncode, 99, report.decode(errors="replace"))
        self.assertIn(b"ERROR SUMMARY: 0 errors", report)
        self.assertIn(b"All heap blocks were freed -- no leaks are possible", report,
                      report.decode(errors="replace"))
        self.assertRegex(report, rb"FILE DESCRIPTORS: 3 open(?: \(3 std\))? at exit")
        return proc.returncode, own

    def test_runs(self):
        a, b, c = self.standard_mods()
        w = self.many_files_mod()
        lone = self.tree("lone", {"readme.txt": b"no marker"})
        fifo = self.tree("fifo", {"mod.ini": b"f", "a.txt": b"a"})
        os.mkfifo(os.path.join(fifo, "pipe"))
        blocked = self.tree("blocked", {"mod.ini": b"x", "mod.manifest": {}})
        deep = self.deep_mod("deep", 60)
        sub = os.path.join(b, "sub")
        big = os.path.join(b, "big.bin")
        manifest_b = os.path.join(b, "mod.manifest")
        runs = (
            ("plain", dict(args=["a", b, lone, os.path.join(a, "one.txt"), "", "nothing", c, w])),
            ("input not a regular file", dict(args=[fifo, c])),
            ("manifest cannot be created", dict(args=[blocked, c])),
            ("read fails", dict(args=[b, c], inject="read:error=EIO:when=2", path=big)),
            ("search fails", dict(args=[b, c], inject="openat:error=EACCES", path=sub)),
            ("directory read fails", dict(args=[b, c], inject="getdents64:error=EIO:when=2", path=sub)),
            ("close fails", dict(args=[b, c], inject="write:error=ENOSPC", path=manifest_b)),
            ("uncaught", dict(args=[a, b, c], inject="newfstatat:error=EACCES:when=2", path=b)),
            ("descriptor limit", dict(args=[deep, c], limits={resource.RLIMIT_NOFILE: 48})),
            ("file size limit", dict(args=[w, c], limits={resource.RLIMIT_FSIZE: 5000})),
        )
        for name, kwargs in runs:
            with self.subTest(run=name):
                status, err = self.grind(**kwargs)
                self.assertEqual(status, 0 if name == "plain" else 1, err)


# ----------------------------------------------------------------- main

def main():
    global OPTS
    _, OPTS, filters = suite.parse(__doc__, lambda parser: parser.add_argument(
        "--valgrind", action="store_true", help="run the representative set under valgrind instead"))
    for tool in ("strace",) + (("valgrind",) if OPTS.valgrind else ()):
        if shutil.which(tool) is None:
            print("error: %s is needed (Debian package %s)" % (tool, tool), file=sys.stderr)
            print(suite.closing_line(0, 1))
            return 1
    return suite.run("faults", (Valgrind,) if OPTS.valgrind else (Faults, Limits), filters)


if __name__ == "__main__":
    sys.exit(main())
