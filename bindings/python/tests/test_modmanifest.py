"""The Python calls over the built library: write, verify with findings and
progress, cancelling (by an answer and by an exception, from either
callback), a manifest read line by line, bad arguments, and calls on two
threads at once. The library is $MODMANIFEST_LIBRARY, else the system's.

    MODMANIFEST_LIBRARY=build/release/libmodmanifest.so.1 python3 -m unittest discover -s bindings/python/tests
"""
import hashlib
import os
import pathlib
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

import modmanifest  # noqa: E402
from modmanifest import FindingKind, Status  # noqa: E402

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
    """Progress calls, slower than the library's interval so that every
    chance to tell is taken; answers `stop` at call number `stop_at` (1 on)."""

    def __init__(self, stop_at=0, stop=True):
        self.calls = []
        self.stop_at = stop_at
        self.stop = stop

    def __call__(self, progress):
        self.calls.append(progress)
        time.sleep(0.012)
        if len(self.calls) == self.stop_at:
            if isinstance(self.stop, BaseException):
                raise self.stop
            return self.stop
        return False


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
        self.assertRegex(modmanifest.version(), r"^\d+\.\d+\.\d+$")
        for status in Status:
            self.assertEqual(modmanifest.status_name(status), "MM_" + status.name)
        # Beyond a C int too: ctypes would keep the low bits, 2**32 giving MM_OK.
        for value in (len(Status), -1, 2**31, -(2**31) - 1, 2**32, 2**32 + 3, 2**64):
            with self.subTest(value=value):
                with self.assertRaises(modmanifest.BadArgument) as raised:
                    modmanifest.status_name(value)
                self.assertEqual(raised.exception.message, f"no status {value}")
        with self.assertRaises(TypeError):
            modmanifest.status_name(1.9)

    def test_compressions_name_the_single_stream_and_the_lanes(self):
        self.assertRegex(modmanifest.compressions(), r"^SHA-256: [^;]+; lanes: [^;]+ x\d+(, [^;]+ x\d+)?$")

    def test_write_gives_the_programs_manifest_for_every_form_of_path(self):
        for path in (str(self.mod), os.fsencode(self.mod), self.mod):
            with self.subTest(path=path):
                result = modmanifest.write_manifest(path)
                self.assertEqual(result, modmanifest.Result(Status.OK, "", modmanifest.Counts(len(FILES)), 0))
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
                  "r = modmanifest.write_manifest(sys.argv[2]); print(r.status.name, r.counts.files)")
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
        result = modmanifest.verify(self.mod, progress=progress)
        self.assertEqual((result.status, result.exit_status, result.findings), (Status.OK, 0, ()))
        self.assertEqual(result.counts, modmanifest.Counts(len(FILES)))
        self.assertGreater(len(progress.calls), 4)
        self.assertEqual(progress.calls[0], modmanifest.Progress(0, 0, total))
        self.assertEqual(progress.calls[-1], modmanifest.Progress(len(FILES), total, total))

        (self.mod / "a.txt").write_bytes(b"ALPHA")
        (self.mod / "sub" / "b.txt").unlink()
        (self.mod / "new\x01.txt").write_bytes(b"new")
        given = []
        result = modmanifest.verify(str(self.mod), finding=given.append)
        self.assertEqual(result.status, Status.DIFFERS)
        self.assertEqual(result.exit_status, 1)
        self.assertEqual(result.counts, modmanifest.Counts(len(FILES) + 1, changed=1, missing=1, extra=1))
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
        modmanifest.write_manifest(self.mod)
        whole = self.manifest()
        for call in (modmanifest.write_manifest, modmanifest.verify):
            counted = Recorder()
            self.assertEqual(call(self.mod, progress=counted).status, Status.OK)
            total = len(counted.calls)
            self.assertGreater(total, 4)
            for stop in (True, ValueError("told to stop"), KeyboardInterrupt()):
                for at in (1, total // 2, total):
                    with self.subTest(call=call.__name__, stop=stop, at=at):
                        descriptors = open_descriptors()
                        progress = Recorder(stop_at=at, stop=stop)
                        if isinstance(stop, BaseException):
                            with self.assertRaises(type(stop)) as raised:
                                call(self.mod, progress=progress)
                            self.assertIs(raised.exception, stop)
                        else:
                            self.assertEqual(call(self.mod, progress=progress).status, Status.CANCELLED)
                        self.assertEqual(len(progress.calls), at, "no call after the stop")
                        self.assertEqual(open_descriptors(), descriptors)
                        left = self.manifest()
                        self.assertTrue(whole.startswith(left), "the lines before the stop, whole")
                        if call is modmanifest.verify or at == total:
                            self.assertEqual(left, whole)
                        elif at == 1:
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

    def test_bad_arguments_raise_and_never_reach_a_crash(self):
        not_utf8 = "m\\xff: the directory is not valid UTF-8"
        for call, error, message in [
            (lambda: modmanifest.write_manifest(None), TypeError, None),
            (lambda: modmanifest.verify(42), TypeError, None),
            (lambda: modmanifest.verify(self.mod, progress=3), TypeError, None),
            (lambda: modmanifest.verify(self.mod, finding="no"), TypeError, None),
            (lambda: modmanifest.write_manifest(str(self.mod) + "\0/x"), modmanifest.BadArgument,
             "the directory holds a NUL byte"),
            (lambda: modmanifest.verify(b"m\xff"), modmanifest.BadArgument, not_utf8),
            (lambda: modmanifest.write_manifest("m\udcff"), modmanifest.BadArgument,
             "m\\xff: the directory is not valid UTF-8"),
            (lambda: modmanifest.write_manifest("m\ud800"), modmanifest.BadArgument, None),
            (lambda: modmanifest.read_manifest(b"m\xff"), modmanifest.BadArgument,
             "m\\xff: the manifest's path is not valid UTF-8"),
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
