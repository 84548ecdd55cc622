#!/usr/bin/env python3
"""End-to-end tests of the built modmanifest program.

Each case builds a small tree under a fresh temporary directory, runs the
program on it and compares the whole manifest and standard-error bytes with
expectations computed here (hashlib, and the platform's listing order).

    run_e2e.py --exe PATH [--runner WINE_RUN|QEMU_RUN] --platform windows|posix [--library]

With --library, PATH is the writer rebuilt over the C interface
(tests/library_programs): the cases of what the program alone does are
skipped (PROGRAM_ONLY).
"""
import glob
import hashlib
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

OPTS = None  # parsed command line, set in main()
BIG_FILE_BUDGET = 300  # seconds the one file over 4 GiB may take
NOBODY = 65534
BAD_NAME_TAIL = (": the name cannot be written into a manifest line"
                 " (it holds a tab, a line break or a backslash)")


# Holds a lease on argv[1], a write lease or with argv[2] "read" a read lease.
LEASE_HOLDER = """
import fcntl, os, signal, sys, time
reading = sys.argv[2:] == ["read"]
fd = os.open(sys.argv[1], os.O_RDONLY if reading else os.O_RDWR)
broken = []
signal.signal(signal.SIGIO, lambda *_: broken.append(1))
try:
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK if reading else fcntl.F_WRLCK)
except OSError:
    print("no lease", flush=True)
    sys.exit(0)
print("held", flush=True)
deadline = time.monotonic() + 60
while not broken and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.3)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
"""


def windows():
    return OPTS.platform == "windows"


# ---------------------------------------------------------------- trees

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from trees import Fifo, Link, Socket, Sparse, assert_whole_buffers, build, many_files_layout, pattern  # noqa: E402
import shims  # noqa: E402
import strace  # noqa: E402
import suite  # noqa: E402
import trees  # noqa: E402


# ------------------------------------------------------- expectations

def listing(directory):
    if windows():
        # Wine hands out a directory's names sorted by their upper-case form
        # (checked: '_' and '[' sort after the letters, as upper case puts them).
        return sorted(os.listdir(directory), key=str.upper)
    return trees.scandir_listing(directory)


def zeros_digest(size):
    h = hashlib.sha256()
    block = bytes(1 << 22)
    whole, rest = divmod(size, len(block))
    for _ in range(whole):
        h.update(block)
    h.update(bytes(rest))
    return h.hexdigest()


def expected_manifest(root, **kwargs):
    """trees.expected_manifest in this platform's listing order and its
    comparison of the reserved names."""
    return trees.expected_manifest(root, listing=listing, fold=windows(), **kwargs)


def escaped(path):
    """A path as messages and findings show it: each byte that is not UTF-8,
    and each byte of a control character (C0, DEL, C1) or of U+2028, U+2029,
    as \\xhh."""
    raw = os.fsencode(path)
    out = bytearray()
    i = 0
    while i < len(raw):
        for n in (1, 2, 3, 4):
            try:
                char = raw[i:i + n].decode("utf-8")
                break
            except UnicodeDecodeError:
                pass
        else:
            char, n = None, 1  # not UTF-8: that byte alone
        piece = raw[i:i + n]
        if char is None or ord(char) < 0x20 or 0x7F <= ord(char) <= 0x9F or char in "\u2028\u2029":
            out += b"".join(b"\\x%02x" % b for b in piece)
        else:
            out += piece
        i += n
    return bytes(out)


def lines(*texts):
    return b"".join((t if isinstance(t, bytes) else t.encode()) + b"\r\n" for t in texts)


def host(path):
    """An absolute path as the program under test names it."""
    if windows():
        return "Z:" + path.replace("/", "\\")
    return path


def sep():
    return "\\" if windows() else "/"


# -------------------------------------------------------------- running

def unprivileged_prefix():
    """The command prefix that runs the program without root's privileges,
    or None when that cannot be arranged."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def unprivileged_command(test, cmd, tmp):
    """cmd (the leg's runner if it has one, then the program and its
    arguments) run without root's privileges; skips the test where that
    cannot be arranged."""
    prefix = unprivileged_prefix()
    if prefix is None:
        test.skipTest("running as root without setpriv: cannot drop privileges")
    if not prefix:
        return list(cmd)
    if not reachable_by_others(tmp):
        test.skipTest("%s lies below a directory other users cannot enter" % tmp)
    if windows():
        test.skipTest("Wine refuses a prefix that another user owns")
    cmd = list(cmd)
    # A checkout under root's home: run copies the other user can reach. The
    # runner needs nothing else of the build tree.
    for k in range(2 if OPTS.runner else 1):
        if not reachable_by_others(cmd[k]):
            copy = os.path.join(tmp, ".bin", os.path.basename(cmd[k]))
            os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
            shutil.copy(cmd[k], copy)
            os.chmod(copy, 0o755)
            program = k == (1 if OPTS.runner else 0)
            if OPTS.library and program:  # the library it finds beside itself
                for name in glob.glob(os.path.join(os.path.dirname(cmd[k]), "libmodmanifest.so.*")):
                    shutil.copy(name, os.path.dirname(copy))
            cmd[k] = copy
    return prefix + cmd


def reachable_by_others(path):
    """Whether other users can pass through every directory above path."""
    path = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == os.path.dirname(path):
            return True
        path = os.path.dirname(path)


def give_to_nobody(root):
    if os.geteuid() != 0:
        return
    for dirpath, dirnames, filenames in os.walk(root):
        os.lchown(dirpath, NOBODY, NOBODY)
        for name in dirnames + filenames:
            os.lchown(os.path.join(dirpath, name), NOBODY, NOBODY)


def unlock(path):
    """Restores owner access below path so the tree can be removed."""
    try:
        st = os.lstat(path)
    except OSError:
        return
    if stat.S_ISDIR(st.st_mode):
        os.chmod(path, 0o755)
        for name in os.listdir(path):
            unlock(os.path.join(path, name))
    elif stat.S_ISREG(st.st_mode):
        os.chmod(path, 0o644)


def execute(cmd, cwd=None, executable=None, closed=(), timeout=120, nofile=None, variables=None):
    """Runs cmd with its output in files (pipes can be held open by Wine's
    helper processes), the descriptors `closed` closed at its start, with the
    environment's `variables` added; returns (status, stdout, stderr). With
    `nofile`, the process may hold that many descriptors (soft and hard limit)."""
    env = dict(os.environ, **(variables or {}))
    env["MM_WINE_TIMEOUT"] = str(timeout)
    env["MM_QEMU_TIMEOUT"] = str(timeout)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        def preexec():
            for fd in closed:
                os.close(fd)
            if nofile is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        child = subprocess.Popen(cmd, cwd=cwd, executable=executable, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 preexec_fn=preexec if closed or nofile else None,
                                 start_new_session=True)
        try:
            status = child.wait(timeout=timeout + 10)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            raise AssertionError("the program did not finish within %d s: %r" % (timeout, cmd))
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


def lowest_descriptor_limit(passes):
    """The lowest descriptor limit at which passes(limit) holds: what the
    program, its loader and the leg's runner need for the tree at hand."""
    for limit in range(3, 257):
        if passes(limit):
            return limit
    raise AssertionError("no descriptor limit up to 256 lets the program pass")


def many_files_deep_down():
    """One file at some depth, and the same tree with many files at the top
    and down there, of one and several chunks."""
    one = {"mod.ini": b"", "a": {"b": {"c": {"f": b"f"}}}}
    many = {"mod.ini": b"", "a": {"b": {"c": {"f%d" % i: pattern(20000 * i, i) for i in range(6)}}}}
    for i in range(9):
        many["g%d" % i] = pattern(1000 * i, 10 + i)
    return one, many


def behind_a_long_file():
    """Hundreds of small files in folders beside a file whose last chunk is
    long: many finish while that one's last blocks wait for their turn."""
    layout = {"mod.ini": b"", "long.bin": pattern(3 * 32768 + 32767)}
    for d in range(6):
        layout["d%d" % d] = {"s%03d" % i: b"%d" % (d * 1000 + i) for i in range(100)}
    return layout


def warm_up_wine():
    # The first run in a fresh prefix creates it and talks about it on
    # standard error; no case should see that.
    execute([OPTS.runner, OPTS.exe], timeout=300)


# ---------------------------------------------------------------- cases

class TreeCase(unittest.TestCase):
    """A case with a fresh temporary directory, removed afterwards."""
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mm-e2e-")
        os.chmod(self.tmp, 0o755)  # the unprivileged runs must reach inside

    def tearDown(self):
        unlock(self.tmp)
        shutil.rmtree(self.tmp)

    def tree(self, name, layout):
        return build(os.path.join(self.tmp, name), layout)


class E2E(TreeCase):

    def run_program(self, args, cwd=None, unprivileged=False, closed=(), timeout=120, nofile=None):
        cmd = ([OPTS.runner] if OPTS.runner else []) + [OPTS.exe] + list(args)
        if unprivileged:
            cmd = unprivileged_command(self, cmd, self.tmp)
        status, out, err = execute(cmd, cwd=cwd or self.tmp, closed=closed, timeout=timeout, nofile=nofile)
        self.assertEqual(out, b"", "nothing may reach standard output")
        return status, out, err

    def manifest(self, root):
        with open(os.path.join(root, "mod.manifest"), "rb") as f:
            return f.read()

    def assertManifest(self, root, **kwargs):
        self.assertEqual(self.manifest(root), expected_manifest(root, **kwargs))

    def need_posix(self, why):
        if windows():
            self.skipTest(why)

    # -- what is listed

    def test_only_mod_ini(self):
        text = b"[mod]\nname=a\n"
        m = self.tree("m", {"mod.ini": text})
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.manifest(m), lines(
            "mod.ini\t%d\t%s" % (len(text), hashlib.sha256(text).hexdigest())))

    def test_nested_files_and_chunk_sizes(self):
        m = self.tree("m", {
            "mod.ini": b"",
            "empty": b"",
            "Data": {"s32767": pattern(32767, 1), "s32768": pattern(32768, 2),
                     "deep": {"X32769": pattern(32769, 3), "y65536": pattern(65536, 4),
                              "void": {}}},
            "b_last": b"tail\n",
            "hollow": {},
        })
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        got = self.manifest(m)
        self.assertEqual(got, expected_manifest(m))
        self.assertIn(b"Data\\deep\\X32769\t32769\t", got)
        self.assertIn(b"empty\t0\t" + hashlib.sha256(b"").hexdigest().encode() + b"\r\n", got)

    def test_reserved_names_only_at_the_top(self):
        layout = {
            "mod.ini": b"i",
            "mod.manifest": b"stale manifest text\r\n",
            "mod.version": b"1.0",
            # Wine lists both spellings and opens the exact one first, so
            # both can stand side by side on the Windows leg as well.
            "MOD.VERSION": b"upper",
            "Mod.Manifest": b"mixed",
            # U+0130 is no 'i' to Windows, though its simple lowercase form is.
            "mod.man\u0130fest": b"dotted",
            "sub": {"mod.version": b"2.0", "mod.manifest": b"inner"},
        }
        m = self.tree("m", layout)
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        got = self.manifest(m)
        self.assertEqual(got, expected_manifest(m))
        names = sorted(line.split(b"\t")[0] for line in got.splitlines())
        # Windows compares names without regard to letter case: there the
        # manifest's other spellings are the manifest too. The version file
        # is "mod.version" alone (once MOD.VERSION was left out there).
        other_case = [b"MOD.VERSION"] + ([] if windows() else [b"Mod.Manifest"])
        self.assertEqual(names, sorted(other_case + [b"mod.ini", "mod.man\u0130fest".encode(),
                                                     b"sub\\mod.manifest", b"sub\\mod.version"]))

    def test_names_the_system_would_rewrite_are_read_as_found(self):
        # Each its own tree and run, bounded. Once the plain path reached
        # another file: trailing dots and blanks dropped (x. read as x, d.\f
        # listed with d's f and d.\g never, e. "Path not found."), the top's
        # mod.manifest. read as the manifest being written, and a device for
        # its name (aux and com1 a hang, nul.txt nothing read, con "Bad file
        # descriptor").
        cases = [
            ("trailing dot and blank", {"x": b"AAAA", "x.": b"BBBB", "y ": b"CCCC", "y": b"DDDD"}),
            ("folder with a trailing dot", {"d": {"f": b"f"}, "d.": {"g": b"g"}}),
            ("lone folder with a trailing dot", {"e.": {"h": b"h"}}),
            ("beside the manifest", {"mod.manifest.": b"not the manifest"}),
        ] + [("device name " + name, {name: b"8 bytes!", "z": b"z"}) for name in ("aux", "com1", "nul.txt", "con")]
        for i, (what, layout) in enumerate(cases):
            with self.subTest(what):
                m = self.tree("m%d" % i, dict({"mod.ini": b"i"}, **layout))
                # The device form of the argument drops them too (x. read as x).
                for shown in (host(m),) + (("\\\\.\\" + host(m),) if windows() else ()):
                    status, _, err = self.run_program([shown], timeout=60)
                    self.assertEqual((status, err), (0, b""))
                    self.assertManifest(m)

    def test_a_found_name_holding_a_separator_is_refused(self):
        if not windows():
            self.skipTest("a Linux name holds no '/'; a '\\' in one is refused by the path's rule")
        # Wine passes a Linux name through as it is, as unpacking an archive
        # made on Windows often leaves it. Once the file a\b beside folder a
        # holding b was listed as well, with that b's content.
        layout = {"mod.ini": b"i", "a": {"b": b"inner"}, "a\\b": b"outer", "q\\r": {"s": b"s"},
                  "x": b"AAAA", "x.": b"BBBB", "d": {"f": b"f"}, "d.": {"g": b"g"}}
        layout.update({name: b"8 bytes!" for name in ("aux", "com1", "nul.txt", "con")})
        m = self.tree("m", layout)
        status, _, err = self.run_program([host(m)], timeout=60)
        refused = os.path.join(m, "a\\b")
        self.assertEqual((status, err), (1, lines(host(m) + "\\a\\b" + BAD_NAME_TAIL)))
        self.assertManifest(m, before=refused)
        self.assertIn(b"a\\b\t5\t" + hashlib.sha256(b"inner").hexdigest().encode(), self.manifest(m))

    def test_a_found_name_that_starts_with_a_separator_stays_in_its_folder(self):
        if not windows():
            self.skipTest("a Linux name holds no '/'; a '\\' in one is refused by the path's rule")
        # Once its path was taken from the root of the drive: the message
        # named a file outside the mod.
        m = self.tree("m", {"mod.ini": b"i", "s": {"\\in": b"x"}})
        status, _, err = self.run_program([host(m)], timeout=60)
        self.assertEqual((status, err), (1, lines(host(m) + "\\s\\\\in" + BAD_NAME_TAIL)))

    def test_a_manifest_stored_in_other_letter_case(self):
        if not windows():
            self.skipTest("Linux names are bytes: Mod.Manifest is a file of its own there")
        m = self.tree("m", {"mod.ini": b"i", "Mod.Manifest": b"stale\r\n", "MOD.VERSION": b"1"})
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        # The system opened Mod.Manifest for mod.manifest: written anew, and
        # not listed in itself (once a line "Mod.Manifest 0 e3b0..." that the
        # manifest contradicts as soon as it is closed).
        self.assertEqual(os.listdir(m).count("mod.manifest"), 0)
        # The version file is "mod.version" alone: MOD.VERSION is listed.
        with open(os.path.join(m, "Mod.Manifest"), "rb") as f:
            self.assertEqual(f.read(), lines("mod.ini\t1\t" + hashlib.sha256(b"i").hexdigest(),
                                             "MOD.VERSION\t1\t" + hashlib.sha256(b"1").hexdigest()))

    def test_mod_ini_directory_alone_gives_empty_manifest(self):
        m = self.tree("m", {"mod.ini": {}})
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.manifest(m), b"")

    def test_links(self):
        layout = {"mod.ini": b"", "real": {"f": b"target bytes", "inner": {"g": b"g"}},
                "dirlink": Link("real"), "filelink": Link("real/f")}
        if not windows():
            # Wine leaves links that lead back to an ancestor out of its
            # listings, so these are seen on Linux only.
            layout["real"]["up"] = Link("..")
            layout["real"]["inner"]["self"] = Link(".")
            layout["real"]["inner"]["outer"] = Link("../../real")
        m = self.tree("m", layout)
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        got = self.manifest(m)
        self.assertEqual(got, expected_manifest(m))
        digest = hashlib.sha256(b"target bytes").hexdigest().encode()
        self.assertIn(b"dirlink\\f\t12\t" + digest + b"\r\n", got)
        self.assertIn(b"dirlink\\inner\\g\t1\t", got)
        self.assertIn(b"filelink\t12\t" + digest + b"\r\n", got)
        self.assertNotIn(b"up\\", got)
        self.assertNotIn(b"self\\", got)
        self.assertNotIn(b"outer\\", got)

    def test_file_over_4_gib(self):
        size = (4 << 30) + 5
        rate = self.hashing_rate()
        if size / rate > BIG_FILE_BUDGET:
            # A sanitized debug build hashes a few MB/s: this case would
            # outlast the whole suite's time limit there.
            self.skipTest("this build hashes %.1f MB/s: 4 GiB would take about %.0f s"
                          % (rate / 1e6, size / rate))
        m = self.tree("m", {"mod.ini": b"", "big.bin": Sparse(size), "z": b"z"})
        big = os.path.join(m, "big.bin")
        digests = {}
        worker = threading.Thread(target=lambda: digests.update({big: zeros_digest(size)}))
        worker.start()  # hashlib releases the lock: hash while the program runs
        status, _, err = self.run_program([host(m)], timeout=600)
        worker.join()
        self.assertEqual((status, err), (0, b""))
        got = self.manifest(m)
        self.assertEqual(got, expected_manifest(m, digests=digests))
        self.assertIn(b"big.bin\t4294967301\t" + digests[big].encode() + b"\r\n", got)

    def hashing_rate(self):
        """Bytes per second the program hashes, startup cost left out."""
        probe = self.tree("probe", {"mod.ini": b""})
        begin = time.monotonic()
        self.run_program([host(probe)])
        startup = time.monotonic() - begin
        build(probe, {"p": Sparse(8 << 20)})
        begin = time.monotonic()
        self.run_program([host(probe)])
        return (8 << 20) / max(time.monotonic() - begin - startup, 1e-3)

    def test_second_run_is_byte_identical(self):
        m = self.tree("m", {"mod.ini": b"", "a": {"b": b"1", "C": {"d": b"22"}}, "e": b"333"})
        self.assertEqual(self.run_program([host(m)])[0], 0)
        first = self.manifest(m)
        self.assertEqual(self.run_program([host(m)])[0], 0)
        self.assertEqual(self.manifest(m), first)
        self.assertEqual(first, expected_manifest(m))

    # -- which arguments are handled

    def test_middle_directory_without_mod_ini(self):
        a = self.tree("a", {"mod.ini": b"", "x": b"x"})
        b = self.tree("b", {"x": b"x"})
        c = self.tree("c", {"mod.ini": b"c", "y": {"z": b"z"}})
        status, _, err = self.run_program([host(a), host(b), host(c)])
        self.assertEqual((status, err), (0, lines("missing mod.ini")))
        self.assertManifest(a)
        self.assertManifest(c)
        self.assertFalse(os.path.exists(os.path.join(b, "mod.manifest")))

    def test_arguments_that_are_passed_over(self):
        plain = self.tree("p", {"file": b"f"})
        m = self.tree("m", {"mod.ini": b""})
        args = [host(os.path.join(self.tmp, "nothing")), host(os.path.join(plain, "file")),
                "", host(os.path.join(m, "mod.ini")), host(m)]
        status, _, err = self.run_program(args)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["m", "p"])
        self.assertEqual(os.listdir(plain), ["file"])
        self.assertManifest(m)

    def test_no_arguments(self):
        status, _, err = self.run_program([])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_program_name_is_examined(self):
        gen = self.tree("gen", {"mod.ini": b"", "f": b"data"})
        if windows():
            # Wine puts the program's full path at the head of the command line
            # it builds; its command interpreter passes the bare name through.
            shutil.copy(OPTS.exe, os.path.join(self.tmp, "gen.exe"))
            if OPTS.library:  # a program over the library finds it beside itself
                shutil.copy(os.path.join(os.path.dirname(OPTS.exe), "modmanifest.dll"), self.tmp)
            status, out, err = execute([OPTS.runner, "cmd", "/c", "gen"], cwd=self.tmp)
        elif OPTS.runner:
            # The emulator's runner passes the dynamic loader's --argv0 on.
            status, out, err = execute([OPTS.runner, "--argv0", "gen", OPTS.exe], cwd=self.tmp)
        else:
            status, out, err = execute(["gen"], cwd=self.tmp, executable=OPTS.exe)
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertManifest(gen)

    def test_arguments_reach_the_program_as_they_were_given(self):
        # Each reaches it whole through the system's command line: blanks,
        # a leading dash and letters of other scripts included.
        names = ["two words", "w\u00f6rk \u65e5\u672c", "-dash", "semi;colon"]
        if not windows():  # names Windows cannot hold
            names += ["trailing blank ", "back\\slash"]
        trees = [self.tree(name, {"mod.ini": name.encode("utf-8")}) for name in names]
        status, _, err = self.run_program([host(t) for t in trees])
        self.assertEqual((status, err), (0, b""))
        for t in trees:
            self.assertManifest(t)

    def test_relative_argument_and_trailing_separator(self):
        rel = self.tree(os.path.join("mods", "alpha"), {"mod.ini": b"", "s": {"t": b"t"}})
        trail = self.tree("beta", {"mod.ini": b"b"})
        status, _, err = self.run_program(["mods" + sep() + "alpha", host(trail) + sep()])
        self.assertEqual((status, err), (0, b""))
        self.assertManifest(rel)
        self.assertManifest(trail)

    # -- failures

    def test_manifest_cannot_be_created(self):
        first = self.tree("first", {"mod.ini": b"", "a": b"a"})
        last = self.tree("last", {"mod.ini": b"", "b": b"b"})
        if windows():
            # Wine maps access rights onto Unix permissions, which root
            # ignores; a directory in the manifest's place refuses the open
            # the same way a read-only directory does.
            bad = self.tree("bad", {"mod.ini": b"", "x": b"x", "mod.manifest": {}})
            unprivileged = False
        else:
            bad = self.tree("bad", {"mod.ini": b"", "x": b"x"})
            give_to_nobody(self.tmp)
            os.chmod(bad, 0o555)
            unprivileged = True
        status, _, err = self.run_program([host(first), host(bad), host(last)],
                                          unprivileged=unprivileged)
        self.assertEqual(err, lines("Cannot open file `%s' in mode `w' (Permission denied)"
                                    % host(os.path.join(bad, "mod.manifest"))))
        self.assertEqual(status, 1)
        self.assertManifest(first)
        self.assertManifest(last)
        if windows():
            self.assertEqual(os.listdir(os.path.join(bad, "mod.manifest")), [])
        else:
            self.assertFalse(os.path.exists(os.path.join(bad, "mod.manifest")))

    def test_unreadable_file_and_directory(self):
        self.need_posix("Wine does not enforce access rights for root, and a file "
                        "held without sharing needs a Windows helper program")
        layout = {"mod.ini": b"", "a": b"a", "s": {"b": b"b", "c": {"d": b"d"}}, "e": b"e"}
        file_dir = self.tree("f", dict(layout, s=dict(layout["s"], locked=b"secret")))
        dir_dir = self.tree("d", dict(layout, s=dict(layout["s"], shut={"x": b"x"})))
        read_dir = self.tree("r", dict(layout, s=dict(layout["s"], ro={"x": b"x", "y": {}})))
        last = self.tree("last", {"mod.ini": b""})
        give_to_nobody(self.tmp)
        locked = os.path.join(file_dir, "s", "locked")
        shut = os.path.join(dir_dir, "s", "shut")
        ro = os.path.join(read_dir, "s", "ro")
        os.chmod(locked, 0o000)
        os.chmod(shut, 0o000)
        os.chmod(ro, 0o644)  # listed, but nothing in it can be opened or asked
        status, _, err = self.run_program([file_dir, dir_dir, read_dir, last], unprivileged=True)
        # The folder that may not be searched is named (once as ".../ro/.").
        self.assertEqual(err, lines(
            "Cannot open file `%s' in mode `rb' (Permission denied)" % locked,
            "%s: Permission denied" % shut,
            "%s: Permission denied" % ro))
        self.assertEqual(status, 1)
        self.assertManifest(file_dir, before=locked)
        self.assertManifest(dir_dir, before=shut)
        os.chmod(ro, 0o755)
        self.assertManifest(read_dir, before=ro)
        self.assertManifest(last)

    def test_entries_that_fail_on_linux(self):
        self.need_posix("these names and file kinds cannot be made on the Windows leg")
        cases = [  # (tree name, bad entry's path inside, layout entry, message tail or None)
            ("tab", "s/x\ty", b"t", BAD_NAME_TAIL),
            ("cr", "r\rn", b"c", BAD_NAME_TAIL),
            ("lf", "s/l\nf", b"l", BAD_NAME_TAIL),
            ("backslash", "s/a\\b", b"b", BAD_NAME_TAIL),
            ("notutf8", "s/" + os.fsdecode(b"n\xffu"), b"n", None),
            ("fifo", "s/pipe", Fifo(), " in mode `rb' (Operation not permitted)"),
            # Once "No such device or address", from an open that should not have been made.
            ("socket", "s/sock", Socket(), " in mode `rb' (Operation not permitted)"),
            ("device", "s/null", Link("/dev/null"), " in mode `rb' (Operation not permitted)"),
            # U+009B opens a terminal's control sequence: shown as its bytes.
            ("csi_tab", "s/c\u009b[31m\tx", b"t", BAD_NAME_TAIL),
            ("csi_fifo", "s/p\u009b2J", Fifo(), " in mode `rb' (Operation not permitted)"),
            ("broken", "s/gone", Link("nowhere"), " in mode `rb' (No such file or directory)"),
        ]
        roots, bad_paths = [], []
        for name, inner, entry, _ in cases:
            root = self.tree(name, {"mod.ini": b"", "a": b"a", "s": {"b": b"b"}, "z": b"z"})
            build(root, {inner: entry})
            roots.append(root)
            bad_paths.append(os.path.join(root, inner))
        good = self.tree("good", {"mod.ini": b"", "g": b"g"})
        status, _, err = self.run_program(roots + [good], timeout=60)
        self.assertEqual(status, 1)
        got = err.split(b"\r\n")
        self.assertEqual(got[-1], b"", "every line ends with CR LF")
        self.assertEqual(len(got) - 1, len(cases), err)
        for (name, _, _, tail), bad, root, line in zip(cases, bad_paths, roots, got):
            with self.subTest(name):
                if tail is None:
                    self.assertIn(escaped(bad), line)
                elif tail == BAD_NAME_TAIL:
                    self.assertEqual(line, escaped(bad) + tail.encode())
                else:
                    self.assertEqual(line, b"Cannot open file `" + escaped(bad) + b"'" + tail.encode())
                self.assertManifest(root, before=bad)
        self.assertNotIn("\u009b".encode(), err)
        self.assertManifest(good)

    def test_argument_that_cannot_be_searched(self):
        self.need_posix("Wine does not enforce access rights for root")
        first = self.tree("first", {"mod.ini": b"", "a": b"a"})
        hidden = self.tree(os.path.join("locked", "mod"), {"mod.ini": b"", "x": b"x"})
        last = self.tree("last", {"mod.ini": b"", "b": b"b"})
        give_to_nobody(self.tmp)
        os.chmod(os.path.dirname(hidden), 0o000)
        status, _, err = self.run_program([first, hidden, last], unprivileged=True)
        # Once passed over as if it named nothing, with exit status 0.
        self.assertEqual((status, err), (1, lines("%s: Permission denied" % hidden)))
        self.assertManifest(first)
        self.assertManifest(last)
        os.chmod(os.path.dirname(hidden), 0o755)
        self.assertFalse(os.path.exists(os.path.join(hidden, "mod.manifest")))

    def test_dot_dot_after_a_link_is_where_the_system_takes_it(self):
        self.need_posix("Windows resolves \"..\" in the text itself")
        real = self.tree(os.path.join("a", "real"), {"mod.ini": b"a", "f": b"f", "inner": {"g": b"g"}})
        b = self.tree("b", {"mod.ini": b"b", "x": b"x", "lnk": Link("../a/real/inner")})
        kept = b"b's own manifest\r\n"
        with open(os.path.join(b, "mod.manifest"), "wb") as f:
            f.write(kept)
        # lnk/.. is a/real for the system: its marker, its manifest and its
        # walk are all there. (Once a/real was listed into b's manifest.)
        status, _, err = self.run_program(["lnk/.."], cwd=b)
        self.assertEqual((status, err), (0, b""))
        self.assertManifest(real)
        self.assertEqual(self.manifest(b), kept)
        # Its manifest is named as the argument spells it (once as b's own,
        # a path whose folder is not at fault).
        os.remove(os.path.join(real, "mod.manifest"))
        os.mkdir(os.path.join(real, "mod.manifest"))
        status, _, err = self.run_program(["lnk/.."], cwd=b)
        self.assertEqual((status, err), (1, lines(
            "Cannot open file `%s/lnk/../mod.manifest' in mode `w' (Is a directory)" % b)))
        self.assertEqual(self.manifest(b), kept)

    def test_marker_of_any_kind(self):
        self.need_posix("Wine's attribute query does not follow links anyway")
        dangling = self.tree("dangling", {"mod.ini": Link("nowhere")})
        loop = self.tree("loop", {"mod.ini": Link("mod.ini")})
        real = self.tree("real", {"mod.ini": b"", "f": b"f"})
        via = os.path.join(self.tmp, "via")
        os.symlink("real", via)
        status, _, err = self.run_program([dangling, loop, via])
        # Both links mark a mod (once "missing mod.ini" twice, exit 0); as
        # entries of the tree they are reported like any broken link.
        self.assertEqual(err, lines(
            "Cannot open file `%s/mod.ini' in mode `rb' (No such file or directory)" % dangling,
            "Cannot open file `%s/mod.ini' in mode `rb' (Too many levels of symbolic links)" % loop))
        self.assertEqual(status, 1)
        self.assertEqual(self.manifest(dangling), b"")
        self.assertEqual(self.manifest(loop), b"")
        self.assertManifest(real)

    def test_times_before_1601_and_the_last_that_fits(self):
        self.need_posix("the time stamps of the Windows leg come through Wine")
        shm = "/dev/shm"
        if not os.path.isdir(shm):
            self.skipTest("no /dev/shm")
        where = tempfile.mkdtemp(prefix="mm-e2e-", dir=shm)
        self.addCleanup(shutil.rmtree, where)
        early = build(os.path.join(where, "early"), {"mod.ini": b"", "old": b"o", "edge": b"e"})
        late = build(os.path.join(where, "late"), {"mod.ini": b"", "far": b"f"})
        second = 10 ** 9
        try:
            # tmpfs keeps any 64-bit second; other file systems clamp or refuse.
            os.utime(os.path.join(early, "old"), ns=(-12000000000 * second, 0))
            os.utime(os.path.join(early, "edge"), ns=(0, 860201606885 * second))
            os.utime(os.path.join(late, "far"), ns=(0, 860201606886 * second))
        except OSError as error:
            self.skipTest("%s cannot store these times: %s" % (shm, error))
        if os.stat(os.path.join(early, "old")).st_atime_ns >= 0:
            self.skipTest("%s clamps times before 1970" % shm)
        status, _, err = self.run_program([early, late])
        # Before 1601 once wrapped and failed the whole listing.
        self.assertEqual((status, err), (1, lines(
            "The given FILETIME cannot be represented as a stdTime value.")))
        self.assertManifest(early)
        self.assertManifest(late, before=os.path.join(late, "far"))

    def test_messages_escape_what_is_not_utf8(self):
        self.need_posix("Windows arguments are UTF-16 and arrive as valid UTF-8")
        bad = self.tree(os.fsdecode(b"bad\xff\x01"), {"mod.ini": b"", "mod.manifest": {}})
        status, _, err = self.run_program([bad])
        target = os.path.join(bad, "mod.manifest")
        # Once the argument's raw bytes: not a valid UTF-8 line.
        self.assertEqual((status, err), (1, b"Cannot open file `" + escaped(target)
                                         + b"' in mode `w' (Is a directory)\r\n"))
        err.decode("utf-8")

    def test_messages_escape_controls_and_line_separators(self):
        # On both systems: U+2028 and U+0085 split lines in some readers, and
        # U+009B starts a terminal's control sequence.
        bad = self.tree("m\u2028x\u0085y\u009b2Jz", {"mod.ini": b"", "mod.manifest": {}})
        status, _, err = self.run_program([host(bad)])
        text = "Permission denied" if windows() else "Is a directory"
        self.assertEqual((status, err), (1, b"Cannot open file `" + escaped(host(os.path.join(bad, "mod.manifest")))
                                         + b"' in mode `w' (" + text.encode() + b")\r\n"))
        self.assertIn(b"m\\xe2\\x80\\xa8x\\xc2\\x85y\\xc2\\x9b2Jz", err)

    def test_a_hidden_or_system_manifest_is_refused(self):
        if not windows():
            self.skipTest("hidden and system files are a Windows matter")
        roots = []
        for flag in ("+h", "+s"):
            root = self.tree("m" + flag[1], {"mod.ini": b"", "a": b"a", "mod.manifest": b"keep\r\n"})
            target = host(os.path.join(root, "mod.manifest"))
            status, out, _ = execute([OPTS.runner, "attrib", flag, target])
            shown = execute([OPTS.runner, "attrib", target])[1]
            if status != 0 or flag[1].upper().encode() not in shown.split(b"Z:")[0]:
                self.skipTest("Wine cannot keep the attribute here: %r" % (out + shown))
            roots.append(root)
        status, _, err = self.run_program([host(root) for root in roots])
        # Rewriting it would clear what the attribute says; the system's own
        # creating open refuses it too.
        self.assertEqual((status, err), (1, lines(*("Cannot open file `%s' in mode `w' (Permission denied)"
                                                    % host(os.path.join(root, "mod.manifest")) for root in roots))))
        for root in roots:
            self.assertEqual(self.manifest(root), b"keep\r\n")

    def test_entry_named_when_its_link_cannot_be_followed(self):
        self.need_posix("Wine does not enforce access rights for root")
        self.tree("locked", {"x": b"x"})
        m = self.tree("m", {"mod.ini": b"", "a": b"a", "s": {"ln": Link("../../locked/x")}, "z": b"z"})
        give_to_nobody(self.tmp)
        os.chmod(os.path.join(self.tmp, "locked"), 0o000)
        ln = os.path.join(m, "s", "ln")
        status, _, err = self.run_program([m], unprivileged=True)
        # Once the message named the directory "s" alone.
        self.assertEqual((status, err), (1, lines("%s: Permission denied" % ln)))
        os.chmod(os.path.join(self.tmp, "locked"), 0o755)
        self.assertManifest(m, before=ln)

    def test_size_that_contradicts_the_digest(self):
        self.need_posix("needs a Linux file whose listed size is not its length")
        # /proc lists its files with size 0 and gives their bytes when read:
        # a stand-in for a file that grows while it is read.
        with open("/proc/version", "rb") as f:
            length = len(f.read())
        m = self.tree("m", {"mod.ini": b"", "a": b"a", "proc": Link("/proc/version"), "z": b"z"})
        good = self.tree("good", {"mod.ini": b"", "g": b"g"})
        status, _, err = self.run_program([m, good])
        proc = os.path.join(m, "proc")
        # Once a line "proc TAB 0 TAB <the digest of other bytes>", exit 0.
        self.assertEqual((status, err), (1, lines(
            "%s: the file changed while it was read (0 bytes listed, %d read)" % (proc, length))))
        self.assertManifest(m, before=proc)
        self.assertManifest(good)

    def test_many_files_fit_the_descriptors_of_one(self):
        self.need_posix("a descriptor limit is set the POSIX way")
        one, many = many_files_deep_down()
        one, many = self.tree("one", one), self.tree("many", many)
        lowest = lowest_descriptor_limit(lambda n: self.run_program([one], nofile=n)[:2] == (0, b""))
        self.assertManifest(one)
        # Once more files open at once than the one tree needed.
        status, _, err = self.run_program([many], nofile=lowest)
        self.assertEqual((status, err), (0, b""), "descriptor limit %d" % lowest)
        self.assertManifest(many)

    def test_hundreds_of_files_behind_a_long_one(self):
        m = self.tree("m", behind_a_long_file())
        status, _, err = self.run_program([host(m)])
        self.assertEqual((status, err), (0, b""))
        self.assertManifest(m)

    def test_what_a_lease_holds_is_waited_for(self):
        self.need_posix("leases are a Linux matter")
        # A lease as a file server holds one: broken by another open, then
        # given up a moment later. An open that does not wait fails; once
        # "Resource temporarily unavailable" at once, for the manifest too
        # ("Cannot open file `.../mod.manifest' in mode `w'", the older kept).
        cases = (("a file of the tree", "leased", "write"),
                 ("the manifest", "mod.manifest", "read"))  # as a file served is held
        for what, name, lease in cases:
            with self.subTest(what):
                m = self.tree(lease, {"mod.ini": b"", "leased": b"held by a file server", "z": b"z",
                                      "mod.manifest": b"an older manifest"})
                holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, os.path.join(m, name), lease],
                                          stdout=subprocess.PIPE)
                try:
                    if holder.stdout.readline() != b"held\n":
                        self.skipTest("no lease can be taken on this file system")
                    status, _, err = self.run_program([m])
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual((status, err), (0, b""))
                self.assertManifest(m)

    def test_manifest_entry_that_is_not_a_plain_file_of_its_own(self):
        outside = os.path.join(self.tmp, "outside.txt")
        other = os.path.join(self.tmp, "other.txt")
        for path in (outside, other):
            with open(path, "wb") as f:
                f.write(b"keep me\n")
        nowhere = os.path.join(self.tmp, "nowhere.txt")
        hard = self.tree("hard", {"mod.ini": b""})
        os.link(other, os.path.join(hard, "mod.manifest"))
        # Links out of the tree, to another name beside it and to nothing
        # (whose target must not be made); Wine shows a Unix link as the file
        # it leads to.
        sym = self.tree("sym", {"mod.ini": b"", "mod.manifest": Link(outside)})
        beside = self.tree("beside", {"mod.ini": b"", "kept.txt": b"keep me\n", "mod.manifest": Link("kept.txt")})
        dangling = self.tree("dangling", {"mod.ini": b"", "mod.manifest": Link(nowhere)})
        links = {sym: outside, beside: "kept.txt", dangling: nowhere}
        refused = [(hard, "Too many links")] + [(root, "Too many levels of symbolic links") for root in links]
        if not windows():
            # Wine has no FIFOs.
            fifo = self.tree("fifo", {"mod.ini": b"", "mod.manifest": Fifo()})
            refused += [(fifo, "Operation not permitted")]
        stale = self.tree("stale", {"mod.ini": b"", "mod.manifest": b"a much longer stale manifest " * 20})
        # Named through a link to its folder, in other letter case where names
        # ignore it: the manifest's own folder all the same.
        via = os.path.join(self.tmp, "via")
        os.symlink(stale, via)
        status, _, err = self.run_program([host(root) for root, _ in refused]
                                          + [host(via).upper() if windows() else via], timeout=60)
        # Once: the other link's and the links' targets' content replaced (the
        # missing one made), exit 0, and a hang for ever in the open of the FIFO.
        self.assertEqual(err, lines(*("Cannot open file `%s' in mode `w' (%s)"
                                      % (host(os.path.join(root, "mod.manifest")), text)
                                      for root, text in refused)))
        self.assertEqual(status, 1)
        for path in (outside, other, os.path.join(beside, "kept.txt")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"keep me\n")
        self.assertEqual(os.stat(other).st_nlink, 2)
        self.assertFalse(os.path.lexists(nowhere))
        for root, target in links.items():
            self.assertEqual(os.readlink(os.path.join(root, "mod.manifest")), target)
        if not windows():
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(fifo, "mod.manifest")).st_mode))
        self.assertManifest(stale)  # emptied first, then written

    def test_standard_error_closed_at_start(self):
        if windows():
            # Under Wine the program's standard error takes the lines, which
            # reach no one: every argument is handled, as ever.
            bad = self.tree("bad", {"mod.ini": b"", "a": b"a", "mod.manifest": {}})
            good = self.tree("good", {"mod.ini": b"", "g": b"g"})
            lacking = self.tree("lacking", {"x": b"x"})
            again = self.tree("again", {"mod.ini": b"", "h": {"i": b"i"}})
            status, _, err = self.run_program([host(p) for p in (bad, good, lacking, again)], closed=(2,))
            self.assertEqual((status, err), (1, b""))
            for root in (good, again):
                self.assertManifest(root)
            self.assertFalse(os.path.exists(os.path.join(lacking, "mod.manifest")))
            return
        bad = self.tree("bad", {"mod.ini": b"", "a": b"a", "x\ty": b"t", "k": {"z": b"z"}})
        lacking = self.tree("lacking", {"x": b"x"})
        good = self.tree("good", {"mod.ini": b"", "g": b"g"})
        # The descriptor is held, so no manifest lands on it; but a line that
        # cannot be written there ends the run, status 1, the later arguments
        # not examined. (Once the lines vanished, every argument was handled
        # and "missing mod.ini" alone left status 0.)
        for first in (bad, lacking):
            with self.subTest(first=os.path.basename(first)):
                status, _, err = self.run_program([first, good], closed=(2,))
                self.assertEqual((status, err), (1, b""))
                self.assertFalse(os.path.exists(os.path.join(good, "mod.manifest")))
        self.assertManifest(bad, before=os.path.join(bad, "x\ty"))
        self.assertFalse(os.path.exists(os.path.join(lacking, "mod.manifest")))

    # -- Wine's own start

    def test_a_start_under_wine_is_not_stopped_by_a_heap_where_windows_keeps_its_shared_data(self):
        if not windows():
            self.skipTest("a start under Wine")
        # The loader's heap lies at a random place in the gigabyte above it:
        # now and then on the page of the shared user data (0x7ffe0000).
        # Wine's preloader reserves that page before anything else is mapped;
        # without it the start ends at once, status 1, silent under
        # WINEDEBUG=-all (about one start in 8000).
        variables = shims.with_races(self.tmp, MM_TAKE_PAGE="7ffe0000")
        if variables is None:
            self.skipTest("no C compiler for the shim")
        m = self.tree("m", {"mod.ini": b"", "a": b"a"})
        status, out, err = execute([OPTS.runner, OPTS.exe, host(m)], cwd=self.tmp, variables=variables)
        self.assertEqual((status, out, err), (0, b"", b""),
                         "Wine stopped at its start: is its preloader there (Debian package wine64-preloader)?")
        self.assertManifest(m)

    # -- the manifest's writes, watched under Wine (the fault suite watches them on Linux)

    def run_traced_under_wine(self, root, inject=None):
        """Runs the program on root with strace following Wine and seeing only
        the writes on the manifest (faulting one with `inject`); (status,
        stderr, their sizes or -1)."""
        if not windows():
            self.skipTest("the fault suite watches the writes on Linux")
        if shutil.which("strace") is None:
            self.skipTest("no strace to watch Wine's writes")
        trace = os.path.join(self.tmp, "trace.txt")
        # Wine's server opens the file and hands the program its descriptor:
        # the writes are told apart by the path they reach.
        cmd = strace.command(trace, "write,pwrite64,writev,pwritev", only=os.path.join(root, "mod.manifest"),
                             inject=inject, seccomp=True)
        status, _, err = execute(cmd + [OPTS.runner, OPTS.exe, host(root)], cwd=self.tmp)
        return status, err, [c.ret for c in strace.parse_trace(trace)]

    def test_manifest_written_a_buffer_at_a_time(self):
        m = self.tree("m", many_files_layout())
        status, err, sizes = self.run_traced_under_wine(m)
        self.assertEqual((status, err), (0, b""))
        self.assertManifest(m)
        # Once 2 KiB a write: the C runtime's text mode translated in pieces.
        assert_whole_buffers(self, sizes, self.manifest(m))

    def test_manifest_write_fails(self):
        m = self.tree("m", many_files_layout())
        whole = expected_manifest(m)
        last = len(whole) // 65536 + 1
        # The disk is full for one write (later ones would succeed): one made
        # while lines are added, and the last, made by the close (which Wine's
        # C runtime let pass in silence).
        for nth, message in ((2, " (No space left on device)"),
                             (last, "Could not close file `%s' (No space left on device)"
                              % host(os.path.join(m, "mod.manifest")))):
            with self.subTest(write=nth):
                status, err, sizes = self.run_traced_under_wine(m, inject="write:error=ENOSPC:when=%d" % nth)
                self.assertEqual((status, err), (1, lines(message)))
                self.assertEqual(sizes[-1], -1)
                # Nothing after the failed write reached the file.
                self.assertEqual(self.manifest(m), whole[:65536 * (nth - 1)])


# ----------------------------------------------------------------- main

def main():
    global OPTS

    def add_arguments(parser):
        parser.add_argument("--runner")
        parser.add_argument("--platform", choices=("windows", "posix"), required=True)
        parser.add_argument("--library", action="store_true")

    parser, OPTS, filters = suite.parse(__doc__, add_arguments)
    if OPTS.platform == "windows" and not OPTS.runner:
        parser.error("--runner is needed on the Windows leg")
    if OPTS.runner:
        OPTS.runner = os.path.abspath(OPTS.runner)

    return run_suite(E2E, filters, "e2e")


# What the program does before and around the library's calls, which a
# program over the library does its own way: each case and why.
PROGRAM_ONLY = {
    # A standard stream closed at the start is held so that no manifest lands
    # on its descriptor: the program's start-up, not a call's.
    "test_standard_error_closed_at_start": "the program's start-up",
    "test_a_standard_stream_closed_at_start": "the program's start-up",
    # The verifier's options and its help.
    "test_usage": "the program's command line",
}


def run_suite(case, rest, label):
    """Runs the cases (those whose names hold one of `rest`, if given) after
    Wine's warm-up; the exit status. With --library, the PROGRAM_ONLY cases
    are skipped."""
    started = time.monotonic()
    if OPTS.library:
        for name, why in PROGRAM_ONLY.items():
            if hasattr(case, name):
                setattr(case, name, unittest.skip("a program over the library: " + why)(getattr(case, name)))
    if windows():
        warm_up_wine()
    return suite.run(label, (case,), rest, started)


if __name__ == "__main__":
    sys.exit(main())
