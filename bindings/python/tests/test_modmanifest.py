"""The Python calls over the built library: write, verify with findings and
progress, cancelling (by an answer and by an exception, from either
callback, and by Ctrl-C), a manifest read line by line, bad arguments, calls
on two threads at once, and the import's check of the library. The library
is $MODMANIFEST_LIBRARY, else the system's.

    MODMANIFEST_LIBRARY=build/release/libmodmanifest.so.1 python3 -m unittest discover -s bindings/python/tests
"""
import ctypes
import ctypes.util
import errno
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINDING = str(pathlib.Path(__file__).resolve().parents[1])
sys.path.insert(0, BINDING)

import modmanifest  # noqa: E402
from modmanifest import FindingKind, Status, _native  # noqa: E402

POSIX = os.name == "posix"
FILES = {
    "mod.ini": b"[mod]\n",
    "a.txt": b"alpha",
    "sub/b.txt": b"beta",
    "sub/big.bin": b"b" * 100000,
    **{f"many/f{i}": b"f" * (i * 5000) for i in range(8)},
}


def expected_lines():
    """The manifest's lines from the table, by hashlib: sorted, since the walk
    gives them in the file system's order."""
    return sorted(f"{name.replace('/', chr(92))}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\r\n"
                  for name, data in FILES.items())


def open_descriptors():
    return len(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else None


class Recorder:
    """Progress calls; answers `stop` at the first call for which `stop_when`
    holds."""

    def __init__(self, stop_when=lambda progress, calls: False, stop=True):
        self.calls = []
        self.stop_when = stop_when
        self.stop = stop
        self.stopped = False

    def __call__(self, progress):
        self.calls.append(progress)
        if not self.stopped and self.stop_when(progress, len(self.calls)):
            self.stopped = True
            if isinstance(self.stop, BaseException):
                raise self.stop
            return self.stop
        return False


NEVER_DUE = 3600 * 1000  # ms: no progress call on the way, the start and the end alone


class Calls(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="mm-python-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.mod = self.root / "mod"
        for name, data in FILES.items():
            (self.mod / name).parent.mkdir(parents=True, exist_ok=True)
            (self.mod / name).write_bytes(data)
        self.unraisable = []
        previous = sys.unraisablehook
        sys.unraisablehook = self.unraisable.append
        self.addCleanup(setattr, sys, "unraisablehook", previous)

    def tearDown(self):
        # Nothing escaped through ctypes ("Exception ignored on calling ctypes callback").
        self.assertEqual(self.unraisable, [])

    def manifest(self):
        return (self.mod / "mod.manifest").read_bytes().decode("utf-8")

    def test_version_and_statuses_mirror_the_library(self):
        self.assertEqual(modmanifest.version(), modmanifest.__version__)
        # Every status the library names, and nothing else, by the library's name.
        named = {}
        for value in range(-8, _native.STATUS_LIMIT + 8):
            try:
                named[value] = modmanifest.status_name(value)
            except modmanifest.BadArgument:
                pass
        self.assertEqual(named, {status.value: "MM_" + status.name for status in Status})
        self.assertEqual(Status(0), Status.OK)
        # Beyond a C int too: ctypes would keep the low bits, 2**32 giving MM_OK.
        for value in (max(Status) + 1, -1, 2**31, -(2**31) - 1, 2**32, 2**32 + 3, 2**64):
            with self.subTest(value=value):
                with self.assertRaises(modmanifest.BadArgument) as raised:
                    modmanifest.status_name(value)
                self.assertEqual(raised.exception.message, f"no status {value}")
        with self.assertRaises(TypeError):
            modmanifest.status_name(1.9)

    def test_compressions_name_the_single_stream_and_the_lanes(self):
        self.assertRegex(modmanifest.compressions(), r"^SHA-256: [^;]+; lanes: [^;]+ x\d+(, [^;]+ x\d+)?$")

    def test_the_library_is_one_of_the_versions_this_module_works_with(self):
        major, minor, patch = (int(part) for part in modmanifest.__version__.split("."))
        wanted = f"needs libmodmanifest {major}.{minor} or a later {major}.x; lib"
        for version, refusal in [
            (modmanifest.__version__, None),
            (f"{major}.{minor}.{patch + 1}", None),
            (f"{major}.{minor + 1}.0", None),
            (f"{major + 1}.0.0", f"{wanted} is {major + 1}.0.0"),
            (f"{major}.{minor - 1}.9" if minor else f"{major - 1}.9.9", wanted),
            ("1.0", f"{wanted} gives no version ('1.0')"),
            ("", f"{wanted} gives no version ('')"),
        ]:
            with self.subTest(version=version):
                found = _native.version_refusal(version, "lib")
                if refusal is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found.startswith(f"modmanifest {modmanifest.__version__} for Python "))
                    self.assertIn(refusal, found)

    def test_the_import_refuses_a_library_it_cannot_work_with(self):
        other = os.environ.get("MM_OTHER_VERSION_LIBRARY")
        if not other:
            self.skipTest("MM_OTHER_VERSION_LIBRARY names no library of another version (ctest sets it)")
        major, minor, _ = modmanifest.__version__.split(".")
        missing = self.root / "no-such-library.so"
        libm = ctypes.util.find_library("m")
        for library, message in [
            (other, f"needs libmodmanifest {major}.{minor} or a later {major}.x; {other} is 99.0.0"),
            (str(missing), f"cannot load libmodmanifest: {missing}: cannot open shared object file"),
            (libm, f"{libm} is no libmodmanifest: it has no mm_version"),
        ]:
            with self.subTest(library=library):
                done = subprocess.run(
                    [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1])\n"
                     "try:\n    import modmanifest\nexcept ImportError as error:\n    print(error)", BINDING],
                    capture_output=True, text=True, timeout=60, env={**os.environ, "MODMANIFEST_LIBRARY": library})
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertIn(message, done.stdout)

    def test_write_gives_the_programs_manifest_for_every_form_of_path(self):
        for path in (str(self.mod), os.fsencode(self.mod), self.mod):
            with self.subTest(path=path):
                result = modmanifest.write_manifest(path)
                self.assertEqual(result, modmanifest.Result(Status.OK, "", modmanifest.Counts(files_written=len(FILES)), 0))
                self.assertTrue(result.ok)
                self.assertEqual(sorted(self.manifest().splitlines(keepends=True)), expected_lines())

    def test_write_ends_as_the_program_does(self):
        (self.root / "lone").mkdir()
        (self.root / "file").write_bytes(b"x")
        (self.root / "held" / "mod.manifest").mkdir(parents=True)
        (self.root / "held" / "mod.ini").write_bytes(b"")
        held = self.root / "held" / "mod.manifest"
        refused = "Is a directory" if POSIX else "Permission denied"
        for name, status, message, exit_status in [
            ("lone", Status.NOT_A_MOD, "missing mod.ini", 0),
            ("file", Status.PASSED_OVER, "", 0),
            ("nothing", Status.PASSED_OVER, "", 0),
            ("held", Status.FAILED, f"Cannot open file `{held}' in mode `w' ({refused})", 1),
        ]:
            with self.subTest(name=name):
                result = modmanifest.write_manifest(self.root / name)
                self.assertEqual((result.status, result.message, result.exit_status),
                                 (status, message, exit_status))

    @unittest.skipUnless(POSIX, "a file size limit is a POSIX resource limit")
    def test_a_write_cut_short_counts_the_whole_lines_that_reached_the_file(self):
        many = self.root / "many-files"
        for i in range(1500):
            (many / f"d{i % 7}").mkdir(parents=True, exist_ok=True)
            (many / f"d{i % 7}" / f"file-{i}.txt").write_bytes(b"%d" % i)
        (many / "mod.ini").write_bytes(b"")
        # In a child, so the limit holds that call alone; Python ignores SIGXFSZ.
        script = ("import resource, sys; sys.path.insert(0, sys.argv[1]); import modmanifest;"
                  "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000));"
                  "r = modmanifest.write_manifest(sys.argv[2]); print(r.status.name, r.counts.files_written)")
        import subprocess
        done = subprocess.run([sys.executable, "-c", script, str(pathlib.Path(__file__).resolve().parents[1]),
                               str(many)], capture_output=True, text=True, timeout=120, env=os.environ)
        self.assertEqual(done.returncode, 0, done.stderr)
        status, files = done.stdout.split()
        written = (many / "mod.manifest").read_bytes()
        self.assertEqual((status, len(written)), ("FAILED", 100000))
        # The torn end of the last write stays; the count is the lines whole before it.
        self.assertEqual(int(files), written.count(b"\r\n"))
        self.assertFalse(written.endswith(b"\r\n"))

    def test_verify_gives_findings_as_values_and_progress(self):
        self.assertEqual(modmanifest.write_manifest(self.mod).status, Status.OK)
        total = sum(len(data) for data in FILES.values())
        progress = Recorder()
        result = modmanifest.verify(self.mod, progress=progress, progress_interval_ms=NEVER_DUE)
        self.assertEqual((result.status, result.exit_status, result.findings), (Status.OK, 0, ()))
        self.assertEqual(result.counts, modmanifest.Counts(checked=len(FILES)))
        self.assertEqual(progress.calls, [modmanifest.Progress(0, 0, total),
                                          modmanifest.Progress(len(FILES), total, total)])

        (self.mod / "a.txt").write_bytes(b"ALPHA")
        (self.mod / "sub" / "b.txt").unlink()
        (self.mod / "new\x01.txt").write_bytes(b"new")
        given = []
        result = modmanifest.verify(str(self.mod), finding=given.append)
        self.assertEqual(result.status, Status.DIFFERS)
        self.assertEqual(result.exit_status, 1)
        self.assertEqual(result.counts, modmanifest.Counts(checked=len(FILES) + 1, changed=1, missing=1, extra=1))
        self.assertEqual(list(result.findings), given)
        Finding = modmanifest.Finding
        self.assertEqual(sorted(given, key=lambda found: found.path_bytes), [
            Finding(FindingKind.CHANGED, "a.txt", b"a.txt", "a.txt", None),
            Finding(FindingKind.EXTRA, "new\x01.txt", b"new\x01.txt", "new\\x01.txt", None),
            Finding(FindingKind.MISSING, "sub\\b.txt", b"sub\\b.txt", "sub\\b.txt", None),
        ])
        self.assertEqual(given[0].kind.word, given[0].kind.name.lower())

    @unittest.skipUnless(POSIX, "a name that is not UTF-8 is made on POSIX")
    def test_a_name_that_is_not_utf8_comes_as_its_bytes(self):
        modmanifest.write_manifest(self.mod)
        with open(os.fsencode(self.mod) + b"/bad\xff", "wb"):
            pass
        result = modmanifest.verify(self.mod)
        self.assertEqual((result.status, result.exit_status), (Status.UNCHECKED, 2))
        [found] = [found for found in result.findings if found.kind == FindingKind.UNREADABLE]
        self.assertEqual((found.path_bytes, found.path, found.shown), (b"bad\xff", "bad\udcff", "bad\\xff"))
        self.assertEqual(found.reason, f"{self.mod}/bad\\xff: file name is not valid UTF-8")

    def test_cancelling_from_progress_by_an_answer_or_an_exception(self):
        # Hashing 16 MiB takes longer than the shortest interval: a call on
        # the way names a file.
        (self.mod / "sub" / "huge.bin").write_bytes(b"h" * (16 << 20))
        modmanifest.write_manifest(self.mod)
        whole = self.manifest()
        listed = {line.split("\t")[0] for line in whole.splitlines()}
        at_the_start = lambda progress, calls: calls == 1  # noqa: E731
        at_a_file = lambda progress, calls: progress.path is not None  # noqa: E731
        for call in (modmanifest.write_manifest, modmanifest.verify):
            for stop in (True, ValueError("told to stop"), KeyboardInterrupt()):
                for when in (at_the_start, at_a_file):
                    with self.subTest(call=call.__name__, stop=stop, at_a_file=when is at_a_file):
                        descriptors = open_descriptors()
                        progress = Recorder(when, stop)
                        if isinstance(stop, BaseException):
                            with self.assertRaises(type(stop)) as raised:
                                call(self.mod, progress=progress, progress_interval_ms=1)
                            self.assertIs(raised.exception, stop)
                        else:
                            result = call(self.mod, progress=progress, progress_interval_ms=1)
                            self.assertEqual(result.status, Status.CANCELLED)
                        self.assertTrue(progress.stopped)
                        stopped_at = next(i for i, told in enumerate(progress.calls) if when(told, i + 1))
                        if when is at_a_file:
                            self.assertIn(progress.calls[stopped_at].path, listed)
                        # The end is told after an answer; after an exception
                        # nothing reaches Python any more.
                        after = progress.calls[stopped_at + 1:]
                        if isinstance(stop, BaseException):
                            self.assertEqual(after, [])
                        else:
                            self.assertEqual([told.path for told in after], [None])
                            self.assertEqual(after[0].bytes_done, progress.calls[stopped_at].bytes_done)
                        self.assertEqual(open_descriptors(), descriptors)
                        left = self.manifest()
                        self.assertTrue(whole.startswith(left), "the lines before the stop, whole")
                        if call is modmanifest.verify:
                            self.assertEqual(left, whole)
                        elif when is at_the_start:
                            self.assertEqual(left, "")
                        modmanifest.write_manifest(self.mod)

    def test_cancelling_from_a_finding_by_an_answer_or_an_exception(self):
        modmanifest.write_manifest(self.mod)
        (self.mod / "a.txt").write_bytes(b"ALPHA")
        (self.mod / "extra.txt").write_bytes(b"x")
        for stop in (True, ValueError("told to stop"), KeyboardInterrupt()):
            with self.subTest(stop=stop):
                calls = []

                def finding(found):
                    calls.append(found)
                    if isinstance(stop, BaseException):
                        raise stop
                    return stop
                if isinstance(stop, BaseException):
                    with self.assertRaises(type(stop)) as raised:
                        modmanifest.verify(self.mod, finding=finding)
                    self.assertIs(raised.exception, stop)
                else:
                    result = modmanifest.verify(self.mod, finding=finding)
                    self.assertEqual((result.status, result.findings), (Status.CANCELLED, tuple(calls)))
                self.assertEqual(len(calls), 1)

    def test_an_unknown_finding_kind_comes_as_its_number(self):
        call = modmanifest._Call(checks=True)
        for kind, expected in [(FindingKind.EXTRA.value, FindingKind.EXTRA), (9, 9)]:
            with self.subTest(kind=kind):
                told = _native.sized(_native.mm_finding)
                told.kind = kind
                told.path = ctypes.cast(ctypes.c_char_p(b"x.txt"), ctypes.POINTER(ctypes.c_char))
                told.path_size = 5
                told.shown = b"x.txt"
                self.assertEqual(call.finding(None, ctypes.pointer(told)), 0)
                found = call.findings[-1]
                self.assertEqual((found.kind, type(found.kind), found.path), (expected, type(expected), "x.txt"))
        call.raise_caught()

    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "the child's open files are read in /proc")
    def test_ctrl_c_during_a_call_stops_it_and_raises_once_it_has_returned(self):
        # Big enough that the call is still reading when the signal comes:
        # sparse, so it costs no disk.
        size = 1 << 30
        big = self.mod / "big.bin"
        with open(big, "wb") as file:
            file.truncate(size)
        lines = [f"{name.replace('/', chr(92))}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\r\n"
                 for name, data in FILES.items()]
        manifest = "".join(lines) + f"big.bin\t{size}\t{'0' * 64}\r\n"  # read whole to be found changed
        child = ("import signal, sys; sys.path.insert(0, sys.argv[1]); import modmanifest\n"
                 "call = getattr(modmanifest, sys.argv[2])\n"
                 "told, handled = [], []\n"
                 "if sys.argv[4] == 'handler':\n"
                 "    signal.signal(signal.SIGINT, lambda *_: handled.append(1))\n"
                 "try:\n"
                 "    result = call(sys.argv[3], progress=told.append if sys.argv[4] == 'progress' else None)\n"
                 "    print('returned', result.status.name, len(handled))\n"
                 "except KeyboardInterrupt:\n"
                 "    read = [line for line in open('/proc/self/io') if line.startswith('rchar:')][0].split()[1]\n"
                 "    print('interrupted', read, len(told))\n")
        for call, callback in [("verify", "progress"), ("write_manifest", "progress"), ("verify", "none"),
                               ("verify", "handler")]:
            with self.subTest(call=call, callback=callback):
                (self.mod / "mod.manifest").write_text(manifest, newline="")
                process = subprocess.Popen([sys.executable, "-c", child, BINDING, call, str(self.mod), callback],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.wait_for_open(process.pid, big)
                    process.send_signal(signal.SIGINT)
                    out, err = process.communicate(timeout=120)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual((process.returncode, err), (0, ""))  # no "Exception ignored"
                if callback == "handler":
                    # A handler of the caller's own runs as ever, and does not stop the call.
                    self.assertEqual(out.split(), ["returned", "DIFFERS", "1"])
                    continue
                words = out.split()
                self.assertEqual(words[0], "interrupted", out)
                self.assertLess(int(words[1]), size // 2, "the call stopped, not read to its end")
                if callback == "progress":
                    self.assertGreater(int(words[2]), 0)

    def wait_for_open(self, pid, path):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                names = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
            except OSError:
                names = []  # a descriptor closed while it was read
            if str(path) in names:
                return
            time.sleep(0.001)
        self.fail(f"the child never opened {path}")

    def test_a_manifest_read_line_by_line(self):
        modmanifest.write_manifest(self.mod)
        path = self.mod / "mod.manifest"
        reader = modmanifest.read_manifest(path)
        lines = list(reader)
        self.assertEqual(sorted(f"{line.path}\t{line.size}\t{line.digest_hex}\r\n" for line in lines),
                         expected_lines())
        for line in lines:
            self.assertEqual(line.digest, bytes.fromhex(line.digest_hex))
            self.assertEqual(line.path_bytes, line.path.encode())
        self.assertEqual(next(reader, None), None)
        with modmanifest.read_manifest(os.fsencode(path)) as reader:
            self.assertEqual(next(reader), lines[0])
        self.assertEqual(next(reader, None), None, "closed")

        bad = self.root / "bad.manifest"
        bad.write_bytes(b"a.txt\t5\tnot a digest\r\n")
        for path, message in [(bad, f"{bad}:1: "),
                              (self.root / "none", f"{self.root / 'none'}: cannot be read (No such file or directory)")]:
            with self.subTest(path=path):
                with self.assertRaises(modmanifest.Error) as raised:
                    modmanifest.read_manifest(path)
                self.assertEqual(raised.exception.status, Status.FAILED)
                self.assertTrue(raised.exception.message.startswith(message), raised.exception.message)

    def test_verify_against_a_manifest_given_and_of_some_paths_alone(self):
        modmanifest.write_manifest(self.mod)
        good = (self.mod / "mod.manifest").read_bytes()
        saved = self.root / "saved.manifest"
        saved.write_bytes(good)
        (self.mod / "mod.manifest").write_bytes(b"")
        (self.mod / "a.txt").write_bytes(b"ALPHA")
        (self.mod / "sub" / "b.txt").unlink()
        for given in ({"manifest": saved}, {"manifest": os.fsencode(saved)}, {"manifest_bytes": good},
                      {"manifest_bytes": bytearray(good)}):
            with self.subTest(given=given):
                result = modmanifest.verify(self.mod, **given)
                self.assertEqual(result.status, Status.DIFFERS)
                self.assertEqual(result.counts, modmanifest.Counts(checked=len(FILES), changed=1, missing=1))
        result = modmanifest.verify(self.mod, manifest=saved, paths=["a.txt", "sub/b.txt", "many\\f3"])
        self.assertEqual([(found.kind, found.path) for found in result.findings],
                         [(FindingKind.CHANGED, "a.txt"), (FindingKind.MISSING, "sub\\b.txt")])
        self.assertEqual(result.counts, modmanifest.Counts(checked=3, changed=1, missing=1))
        self.assertEqual(modmanifest.verify(self.mod, manifest=saved, paths=()).counts, modmanifest.Counts())
        result = modmanifest.verify(self.mod, manifest_bytes=b"a.txt\t5\r\n")
        self.assertEqual(result.status, Status.UNCHECKED)
        self.assertTrue(result.message.startswith("(manifest bytes):1: "), result.message)
        for call, error, message in [
            (lambda: modmanifest.verify(self.mod, manifest=saved, manifest_bytes=good), modmanifest.BadArgument,
             "a manifest given both by its path and as bytes"),
            (lambda: modmanifest.verify(self.mod, paths=["../x"]), modmanifest.BadArgument,
             "../x: the path has an empty, \".\" or \"..\" component"),
            (lambda: modmanifest.verify(self.mod, paths="a.txt"), TypeError, None),
        ]:
            with self.subTest(message=message):
                with self.assertRaises(error) as raised:
                    call()
                if message is not None:
                    self.assertEqual(raised.exception.message, message)

    def test_failures_come_as_data(self):
        ErrorKind, Failure = modmanifest.ErrorKind, modmanifest.Failure
        modmanifest.write_manifest(self.mod)
        self.assertIsNone(modmanifest.verify(self.mod).error)
        none = self.root / "none"
        manifest = self.mod / "mod.manifest"
        cases = [
            ("no directory", lambda: modmanifest.verify(none).error, ErrorKind.NOT_FOUND, none),
            ("a file", lambda: modmanifest.verify(self.mod / "a.txt").error, ErrorKind.NOT_A_DIRECTORY,
             self.mod / "a.txt"),
            ("bytes in memory", lambda: modmanifest.verify(self.mod, manifest_bytes=b"x\r\n").error,
             ErrorKind.MALFORMED_MANIFEST, None),
        ]
        for name, call, kind, path in cases:
            with self.subTest(name=name):
                failure = call()
                self.assertEqual((failure.kind, failure.path), (kind, None if path is None else str(path)))
                self.assertIs(type(failure.kind), ErrorKind)
        for name, call, path in [("read_manifest", modmanifest.read_manifest, none),
                                 ("hash_file", modmanifest.hash_file, none)]:
            with self.subTest(name=name):
                with self.assertRaises(modmanifest.Error) as raised:
                    call(path)
                self.assertEqual(raised.exception.error.kind, ErrorKind.NOT_FOUND)
                self.assertEqual(raised.exception.error.path_bytes, os.fsencode(path))
                self.assertNotEqual(raised.exception.error.system_error, 0)
        manifest.unlink()
        result = modmanifest.verify(self.mod)
        self.assertEqual((result.error.kind, result.error.path), (ErrorKind.NOT_FOUND, str(manifest)))
        # An unreadable file's finding carries its failure, and the call's is the first one's.
        if POSIX:
            modmanifest.write_manifest(self.mod)
            (self.mod / "a.txt").unlink()
            (self.mod / "a.txt").symlink_to("nothing-there")
            result = modmanifest.verify(self.mod)
            [found] = [found for found in result.findings if found.kind == FindingKind.UNREADABLE]
            self.assertEqual((found.error_kind, found.system_error), (ErrorKind.NOT_FOUND, errno.ENOENT))
            self.assertEqual(result.error, Failure(ErrorKind.NOT_FOUND, errno.ENOENT, str(self.mod / "a.txt"),
                                                   os.fsencode(self.mod / "a.txt")))

    def test_one_file_hashed_as_the_writer_reads_it(self):
        line = modmanifest.hash_file(self.mod / "sub" / "big.bin")
        data = FILES["sub/big.bin"]
        self.assertEqual(line, modmanifest.ManifestLine("big.bin", b"big.bin", len(data), hashlib.sha256(data).digest(),
                                                        hashlib.sha256(data).hexdigest()))
        with self.assertRaises(modmanifest.Error) as raised:
            modmanifest.hash_file(self.mod / "none")
        self.assertEqual(raised.exception.status, Status.FAILED)
        self.assertIn("none", raised.exception.message)

    def test_bad_arguments_raise_and_never_reach_a_crash(self):
        for call, error, message in [
            (lambda: modmanifest.write_manifest(None), TypeError, None),
            (lambda: modmanifest.verify(42), TypeError, None),
            (lambda: modmanifest.verify(self.mod, progress=3), TypeError, None),
            (lambda: modmanifest.verify(self.mod, finding="no"), TypeError, None),
            (lambda: modmanifest.write_manifest(str(self.mod) + "\0/x"), modmanifest.BadArgument,
             "the directory holds a NUL byte"),
            (lambda: modmanifest.Library(self.root / "no-such-library.so"), OSError, None),
        ]:
            with self.subTest(error=error, message=message):
                with self.assertRaises(error) as raised:
                    call()
                if message is not None:
                    self.assertEqual(raised.exception.message, message)
                if isinstance(raised.exception, modmanifest.BadArgument):
                    self.assertIsInstance(raised.exception, ValueError)
                    self.assertEqual(raised.exception.status, Status.BAD_ARGUMENT)

    def test_a_name_that_is_not_utf8_reaches_the_system_as_its_bytes(self):
        # Linux names are bytes: as the programs, the library asks the system.
        cwd = os.getcwd()
        os.chdir(self.root)
        try:
            for path in (b"m\xff", "m\udcff"):
                with self.subTest(path=path):
                    self.assertEqual(modmanifest.write_manifest(path).status, Status.PASSED_OVER)
                    result = modmanifest.verify(path)
                    self.assertEqual((result.status, result.message),
                                     (Status.UNCHECKED, "m\\xff: No such file or directory"))
                    with self.assertRaises(modmanifest.Error) as raised:
                        modmanifest.read_manifest(path)
                    self.assertEqual(raised.exception.message, "m\\xff: cannot be read (No such file or directory)")
        finally:
            os.chdir(cwd)

    def test_calls_on_two_threads_give_what_one_after_another_gives(self):
        modmanifest.write_manifest(self.mod)
        (self.mod / "a.txt").write_bytes(b"ALPHA")
        alone = modmanifest.verify(self.mod)
        results = []

        def check():
            for _ in range(3):
                result = modmanifest.verify(self.mod, progress=lambda progress: False)
                results.append((result.status, result.counts, sorted(f.path for f in result.findings)))
        threads = [threading.Thread(target=check) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        self.assertEqual(results, [(alone.status, alone.counts, sorted(f.path for f in alone.findings))] * 6)


if __name__ == "__main__":
    unittest.main()
