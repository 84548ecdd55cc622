"""Python calls over libmodmanifest, the mod manifest writer and verifier.

    import modmanifest

    result = modmanifest.write_manifest("mods/alpha")
    result = modmanifest.verify("mods/alpha", progress=lambda p: print(p.files_done))
    for finding in result.findings:
        print(finding.kind.word, finding.shown)
    for line in modmanifest.read_manifest("mods/alpha/mod.manifest"):
        print(line.path, line.size, line.digest_hex)
    # after fetching two files again: those two checked against the download
    result = modmanifest.verify("mods/alpha", manifest_bytes=downloaded, paths=["a.txt", "sub/b.txt"])
    line = modmanifest.hash_file("mods/alpha/a.txt")

The import loads the library the module-level calls use: the path in the
environment variable MODMANIFEST_LIBRARY, else libmodmanifest.so.N, N the
module's major version (modmanifest.dll on Windows), as the system finds it.
It raises ImportError when that library cannot be loaded or is not one this
module works with: of its own major version, at its minor version or later. `Library(path)` loads
another one. Paths are str (encoded as UTF-8) or bytes (given as they are),
or path-like objects.

`progress` is called at the start of a call that reaches the tree, at most
once an interval on the way (with the path of the file met), and once at
the end however the call ends. A callback (`progress`, `finding`) cancels
the call by returning a true value (the end's answer changes nothing); the
call then gives a Result whose status is Status.CANCELLED. An
exception raised in a callback cancels it too and is raised again once the
call has returned, every handle of the call released. So does Ctrl-C (or any
exception SIGINT's handler raises) during a call made on the main thread: the
call stops at its next callback, a few milliseconds on, and KeyboardInterrupt
is raised once it has returned. Python gives signals to the main thread
alone: calls on other threads go on, and a progress callback that answers
an event's is_set() is the way to stop them.

Statuses are the library's own: Status holds every name it gives. A finding
of a kind this module does not know (from a newer library) has that kind's
number as its `kind`, and so has a failure's error kind. A failure comes as
data too: a Result's `error`, and an Error's, give its kind, the system's
error number and the path it concerns.

Calls share no state: a Library may be used by several threads at once. A
ManifestReader is one thread's at a time.
"""
import contextlib
import dataclasses
import enum
import operator
import os
import signal
import threading
import weakref

from . import _native
from ._version import __version__

__all__ = [
    "BadArgument", "Counts", "Error", "ErrorKind", "Failure", "Finding", "FindingKind", "Library",
    "ManifestLine", "ManifestReader", "Progress", "Result", "Status", "__version__", "compressions",
    "hash_file", "library", "read_manifest", "status_name", "verify", "version", "write_manifest",
]


class FindingKind(enum.IntEnum):
    """What the verifier found (mm_finding_kind)."""
    CHANGED = 0
    MISSING = 1
    EXTRA = 2
    UNREADABLE = 3

    @property
    def word(self):
        """The kind as modmanifest-verify prints it: "changed", ..."""
        return self.name.lower()


class ErrorKind(enum.IntEnum):
    """What kind of trouble a failure is (mm_error_kind)."""
    NONE = 0
    NOT_FOUND = 1
    ACCESS_DENIED = 2
    DISK_FULL = 3
    NAME_REFUSED = 4
    CHANGED_WHILE_READ = 5
    TOO_MANY_OPEN_FILES = 6
    BEING_WRITTEN = 7
    MALFORMED_MANIFEST = 8
    NOT_A_DIRECTORY = 9
    IO = 10
    OTHER = 11


@dataclasses.dataclass(frozen=True)
class Failure:
    """A failure as data (mm_error)."""
    kind: ErrorKind  # or an int: a kind of a newer library
    system_error: int  # errno, or the Windows error code; 0 if none
    path: str | None  # path_bytes decoded; None if the failure concerns no path
    path_bytes: bytes | None


class Error(Exception):
    """A call that could not be made, or a manifest or file that could not be
    read; `error`, where there is one, the failure as data."""

    def __init__(self, status, message, error=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.error = error


class BadArgument(Error, ValueError):
    """A path the library does not take (a NUL byte in it; on Windows, not UTF-8)."""


@dataclasses.dataclass(frozen=True)
class Progress:
    files_done: int
    bytes_done: int
    bytes_expected: int  # verify: the bytes the manifest lists; write_manifest: 0
    path: str | None = None  # the file met last, as a line writes it; None at the start and the end


@dataclasses.dataclass(frozen=True)
class Finding:
    kind: FindingKind  # or an int: a kind of a newer library
    path: str  # path_bytes decoded, a byte that is not UTF-8 as a lone surrogate (os.fsdecode's way)
    path_bytes: bytes  # as the manifest writes it, '\' between components; b"" for the mod itself
    shown: str  # as the program shows it: every byte a terminal could act on as \xhh
    reason: str | None  # UNREADABLE: why, as the program says it; otherwise None
    error_kind: ErrorKind = ErrorKind.NONE  # UNREADABLE: the failure's kind (or a newer one's number)
    system_error: int = 0  # UNREADABLE: the system's number for it, or 0


@dataclasses.dataclass(frozen=True)
class Counts:
    files_written: int = 0  # write_manifest: the whole lines that reached the file
    checked: int = 0  # verify: the files checked, found or missing
    changed: int = 0
    missing: int = 0
    extra: int = 0
    unreadable: int = 0

    @property
    def files(self):
        """The lines written, or the files checked: the one of the two a call has."""
        return self.files_written + self.checked


@dataclasses.dataclass(frozen=True)
class Result:
    status: "Status"
    message: str  # the line the program prints on standard error, or ""
    counts: Counts
    exit_status: int  # the program's for this one directory
    findings: tuple = ()  # verify: every Finding given, in order
    error: Failure | None = None  # FAILED or UNCHECKED: the failure as data (the first unreadable file's)

    @property
    def ok(self):
        return self.status == Status.OK


@dataclasses.dataclass(frozen=True)
class ManifestLine:
    path: str
    path_bytes: bytes
    size: int
    digest: bytes  # SHA-256, 32 bytes
    digest_hex: str  # as the line writes it


def _status(value):
    try:
        return Status(value)
    except ValueError:
        return value  # a status of a newer library


def _kind(value, kinds=FindingKind):
    try:
        return kinds(value)
    except ValueError:
        return value  # a kind of a newer library


def _failure(kind, system_error, raw):
    """The failure as data, or None where there is none."""
    if kind == ErrorKind.NONE:
        return None
    return Failure(kind=_kind(kind, ErrorKind), system_error=system_error,
                   path=None if raw is None else _decoded_path(raw), path_bytes=raw)


def _finding(kind, raw, shown, reason, error_kind, system_error):
    return Finding(
        kind=_kind(kind),
        path=_decoded_path(raw),
        path_bytes=raw,
        shown=shown.decode("utf-8", "replace"),
        reason=None if reason is None else reason.decode("utf-8", "replace"),
        error_kind=_kind(error_kind, ErrorKind),
        system_error=system_error,
    )


def _line(values):
    raw, size, digest, digest_hex = values
    return ManifestLine(path=_decoded_path(raw), path_bytes=raw, size=size, digest=digest, digest_hex=digest_hex)


def _decoded_path(raw):
    return raw.decode("utf-8", "surrogateescape")


def _encoded_path(path, what):
    path = os.fspath(path)
    if isinstance(path, str):
        try:
            path = path.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            # A lone surrogate: bytes that are not UTF-8, which the library
            # gives the system on POSIX and refuses with its message on Windows.
            path = path.encode("utf-8", "surrogatepass")
    if b"\0" in path:
        # ctypes would pass the bytes up to it only: another path.
        raise BadArgument(Status.BAD_ARGUMENT, f"the {what} holds a NUL byte")
    return path


def _callable_or_none(function, name):
    if function is not None and not callable(function):
        raise TypeError(f"{name} must be callable or None, not {type(function).__name__}")


class _Call:
    """The callbacks of one call. An exception cannot cross the C frames: it
    is kept, the call told to stop, and raised again after it."""

    def __init__(self, progress=None, finding=None, checks=False, interruptible=False):
        self.caught = None
        self.inside = False  # in a callback's own code, where an exception is kept
        self.findings = []
        self._progress = progress
        self._finding = finding
        # A call that Ctrl-C may stop needs a callback to be stopped at.
        wants_progress = progress is not None or interruptible
        self.progress = self._guarded(self._told_progress) if wants_progress else None
        self.finding = self._guarded(self._told_finding) if checks else None

    def stop(self, failure):
        if self.caught is None:
            self.caught = failure

    def _guarded(self, body):
        def callback(_context, pointer):
            if self.caught is not None:
                return 1
            try:
                self.inside = True
                answer = 1 if body(pointer) else 0
                self.inside = False
            except BaseException as failure:  # KeyboardInterrupt too: it stops the call
                self.inside = False
                self.stop(failure)
                return 1
            return answer
        return callback

    def _told_progress(self, pointer):
        if self._progress is None:
            return False
        files_done, bytes_done, bytes_expected, raw = _native.progress_values(pointer)
        path = None if raw is None else _decoded_path(raw)
        return self._progress(Progress(files_done, bytes_done, bytes_expected, path))

    def _told_finding(self, pointer):
        found = _finding(*_native.finding_values(pointer))
        self.findings.append(found)
        return self._finding(found) if self._finding is not None else False

    def raise_caught(self):
        if self.caught is not None:
            caught, self.caught = self.caught, None
            raise caught


class _Interrupts:
    """Ctrl-C while the main thread is in calls. Python runs a signal's
    handler at the next Python code it runs, which during a call is the start
    of the next callback: what the handler raises there is outside every frame
    that could keep it, and would be printed as ignored. So while the main
    thread is in a call SIGINT's handler is wrapped: run inside a callback's
    own code it raises there as ever; anywhere else what it raises is kept,
    the calls under way told to stop, and raised once the call returns."""

    def __init__(self):
        self._calls = []  # the main thread's calls under way, the innermost last
        self._previous = None

    @contextlib.contextmanager
    def deferred(self, call):
        if threading.current_thread() is not threading.main_thread():
            yield
            return
        if not self._calls:
            previous = signal.getsignal(signal.SIGINT)
            if not callable(previous):  # ignored, the system's default, or not Python's
                yield
                return
            try:
                signal.signal(signal.SIGINT, self._handler)
            except ValueError:  # not the main interpreter, whose signals are not its own
                yield
                return
            self._previous = previous
        self._calls.append(call)
        try:
            yield
        finally:
            self._calls.pop()
            # A handler the caller set meanwhile stays.
            if not self._calls and signal.getsignal(signal.SIGINT) == self._handler:
                signal.signal(signal.SIGINT, self._previous)

    def _handler(self, signum, frame):
        if not self._calls or self._calls[-1].inside:
            return self._previous(signum, frame)
        try:
            self._previous(signum, frame)
        except BaseException as failure:
            for call in self._calls:
                call.stop(failure)
        return None


_interrupts = _Interrupts()


def _on_main_thread():
    return threading.current_thread() is threading.main_thread()


class Library:
    """The shared library at `path`, else at $MODMANIFEST_LIBRARY, else as the
    system finds libmodmanifest.so.N (modmanifest.dll): OSError when it
    cannot be loaded, ImportError when it is not a version this module works
    with."""

    def __init__(self, path=None):
        self._native = _native.Native(path)

    @property
    def path(self):
        """The file the library was loaded from, as it was named."""
        return self._native.path

    def version(self):
        """The library's version, "MAJOR.MINOR.PATCH"."""
        return self._native.version

    def status_name(self, status):
        """The C name of a status: "MM_OK", ..."""
        value = operator.index(status)
        if not _native.C_INT_MIN <= value <= _native.C_INT_MAX:
            # ctypes would pass the low bits alone: another status.
            raise BadArgument(Status.BAD_ARGUMENT, f"no status {value}")
        name = self._native.status_name(value)
        if name is None:
            raise BadArgument(Status.BAD_ARGUMENT, f"no status {value}")
        return name

    def compressions(self):
        """The SHA-256 compressions in use, for a bug report:
        "SHA-256: SHA-NI; lanes: SHA-NI x3, AVX-512 x16", ..."""
        return self._native.compressions()

    def write_manifest(self, directory, *, progress=None, progress_interval_ms=0):
        """Writes directory/mod.manifest as modmanifest does for that one
        argument. `progress` is called at most once every
        `progress_interval_ms` on the way (0: the library's default)."""
        return self._run("write", directory, progress, None, checks=False,
                         progress_interval_ms=progress_interval_ms)

    def verify(self, directory, *, progress=None, finding=None, progress_interval_ms=0, manifest=None,
               manifest_bytes=None, paths=None):
        """Checks directory's tree against its mod.manifest as
        modmanifest-verify does; each finding to `finding` and into the
        result's `findings`. Against the manifest file `manifest` or the
        manifest `manifest_bytes` instead (not both); with `paths` (listed
        paths, '/' or '\\' between components), of the files at those paths
        alone."""
        given = {}
        if manifest is not None:
            given["manifest_path"] = _encoded_path(manifest, "manifest's path")
        if manifest_bytes is not None:
            given["manifest_bytes"] = bytes(manifest_bytes)
        if paths is not None:
            if isinstance(paths, (str, bytes)):
                raise TypeError("paths must be a collection of paths, not one path")
            given["paths"] = [_encoded_path(path, "listed path") for path in paths]
        return self._run("verify", directory, progress, finding, checks=True,
                         progress_interval_ms=progress_interval_ms, **given)

    def hash_file(self, path):
        """The ManifestLine the writer would write for the file `path` at the
        top of a mod (its path the file's name). Raises Error when it cannot
        be read."""
        encoded = _encoded_path(path, "file's path")
        with self._result_handle() as handle:
            status, line = self._native.hash_file(encoded, handle)
            status = _status(status)
            message = self._message(handle)
            error = _failure(*self._native.error(handle))
        self._check_ok(status, message, error)
        return _line(line)

    def read_manifest(self, path):
        """The lines of the manifest file `path`, read whole and strictly first."""
        return ManifestReader(self, path)

    @contextlib.contextmanager
    def _result_handle(self):
        with self._native.result() as handle:
            if handle is None:
                raise MemoryError("the library ran out of memory")
            yield handle

    def _message(self, handle):
        return self._native.message(handle).decode("utf-8", "replace")

    def _run(self, which, directory, progress, finding, checks, progress_interval_ms=0, **given):
        encoded = _encoded_path(directory, "directory")
        _callable_or_none(progress, "progress")
        _callable_or_none(finding, "finding")
        interval = operator.index(progress_interval_ms)
        if not 0 <= interval < 1 << 32:
            raise BadArgument(Status.BAD_ARGUMENT, f"no interval of {interval} ms")
        call = _Call(progress, finding, checks, interruptible=_on_main_thread())
        with self._result_handle() as handle:
            with _interrupts.deferred(call):
                status = _status(self._native.run(which, encoded, call.progress, call.finding, handle,
                                                  progress_interval_ms=interval, **given))
            call.raise_caught()
            message = self._message(handle)
            self._check(status, message)
            counts = self._native.counts(handle)
            exit_status = self._native.exit_status(handle)
            error = _failure(*self._native.error(handle))
        return Result(
            status=status,
            message=message,
            counts=Counts(*counts),
            exit_status=exit_status,
            findings=tuple(call.findings),
            error=error,
        )

    @staticmethod
    def _check_ok(status, message, error=None):
        """Raises for any status but OK."""
        Library._check(status, message)
        if status != Status.OK:
            raise Error(status, message, error)

    @staticmethod
    def _check(status, message=""):
        """Raises for a status that says the call could not be made."""
        if status == Status.BAD_ARGUMENT:
            raise BadArgument(Status.BAD_ARGUMENT, message or "bad argument")
        if status == Status.NO_MEMORY:
            raise MemoryError(message or "the library ran out of memory")


class ManifestReader:
    """The lines of one manifest, in its order: an iterator, and a context
    manager that closes the handle (so does the end of the lines, close() and
    the reader's collection)."""

    def __init__(self, library, path):
        encoded = _encoded_path(path, "manifest's path")
        native = library._native
        self._native = native
        # No callback to stop at: a Ctrl-C while the manifest is read is
        # raised once the handle is owned, and then closes it.
        call = _Call()
        with _interrupts.deferred(call):
            with library._result_handle() as result:
                status, handle = native.manifest_open(encoded, result)
                status = _status(status)
                message = library._message(result)
                error = _failure(*native.error(result))
            if status == Status.OK:
                self._closer = weakref.finalize(self, native.manifest_close, handle)
        if status == Status.OK and call.caught is not None:
            self._closer()
        call.raise_caught()
        library._check_ok(status, message, error)
        self._handle = handle
        # One thread's at a time, as the handle is; the lock keeps a close on
        # another thread from freeing a handle that is being read.
        self._lock = threading.Lock()

    def __iter__(self):
        return self

    def __next__(self):
        with self._lock:
            if not self._closer.alive:
                raise StopIteration
            status, line = self._native.manifest_next(self._handle)
            status = _status(status)
            if status == Status.END:
                self._closer()
                raise StopIteration
            Library._check(status)
            if status != Status.OK:
                raise Error(status, f"the manifest's next line could not be had ({status!r})")
            return _line(line)

    def close(self):
        with self._lock:
            self._closer()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def _status_enum(native):
    """mm_status as the library names it, "MM_" left off."""
    members = [(name[len("MM_"):], value) for value, name in native.status_names() if name.startswith("MM_")]
    status = enum.IntEnum("Status", members, module=__name__, qualname="Status")
    status.__doc__ = "How a call ended (mm_status), as the library names each status."
    lacking = sorted({"OK", "CANCELLED", "END", "BAD_ARGUMENT", "NO_MEMORY"} - set(status.__members__))
    if lacking:
        raise ImportError(f"{native.path} names no status {', '.join(lacking)}", path=native.path)
    return status


try:
    _default = Library()
except OSError as failure:
    raise ImportError(
        f"modmanifest for Python cannot load libmodmanifest: {failure} (install it, or name its file in"
        f" ${_native.LIBRARY_VARIABLE})") from failure
Status = _status_enum(_default._native)


def library():
    """The library the module-level calls use, loaded at the import."""
    return _default


def version():
    return _default.version()


def status_name(status):
    return _default.status_name(status)


def compressions():
    return _default.compressions()


def write_manifest(directory, *, progress=None, progress_interval_ms=0):
    return _default.write_manifest(directory, progress=progress, progress_interval_ms=progress_interval_ms)


def verify(directory, *, progress=None, finding=None, progress_interval_ms=0, manifest=None, manifest_bytes=None,
           paths=None):
    return _default.verify(directory, progress=progress, finding=finding, progress_interval_ms=progress_interval_ms,
                           manifest=manifest, manifest_bytes=manifest_bytes, paths=paths)


def hash_file(path):
    return _default.hash_file(path)


def read_manifest(path):
    return _default.read_manifest(path)
