"""Python calls over libmodmanifest, the mod manifest writer and verifier.

    import modmanifest

    result = modmanifest.write_manifest("mods/alpha")
    result = modmanifest.verify("mods/alpha", progress=lambda p: print(p.files_done))
    for finding in result.findings:
        print(finding.kind.word, finding.shown)
    for line in modmanifest.read_manifest("mods/alpha/mod.manifest"):
        print(line.path, line.size, line.digest_hex)

The import loads the library the module-level calls use: the path in the
environment variable MODMANIFEST_LIBRARY, else libmodmanifest.so.N, N the
module's major version (modmanifest.dll on Windows), as the system finds it.
It raises ImportError when that library cannot be loaded or is not one this
module works with: of its own major version, at its minor version or later. `Library(path)` loads
another one. Paths are str (encoded as UTF-8) or bytes (given as they are),
or path-like objects.

A callback (`progress`, `finding`) cancels the call by returning a true
value; the call then gives a Result whose status is Status.CANCELLED. An
exception raised in a callback cancels it too and is raised again once the
call has returned, every handle of the call released. So does Ctrl-C (or any
exception SIGINT's handler raises) during a call made on the main thread: the
call stops at its next callback, a few milliseconds on, and KeyboardInterrupt
is raised once it has returned. Python gives signals to the main thread
alone: calls on other threads go on, and a progress callback that answers
an event's is_set() is the way to stop them.

Statuses are the library's own: Status holds every name it gives. A finding
of a kind this module does not know (from a newer library) has that kind's
number as its `kind`.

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
    "BadArgument", "Counts", "Error", "Finding", "FindingKind", "Library", "ManifestLine",
    "ManifestReader", "Progress", "Result", "Status", "__version__", "library", "read_manifest",
    "status_name", "verify", "version", "write_manifest",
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


class Error(Exception):
    """A call that could not be made, or a manifest that could not be read."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class BadArgument(Error, ValueError):
    """A path the library does not take (not UTF-8, a NUL byte in it)."""


@dataclasses.dataclass(frozen=True)
class Progress:
    files_done: int
    bytes_done: int
    bytes_expected: int  # verify: the bytes the manifest lists; write_manifest: 0


@dataclasses.dataclass(frozen=True)
class Finding:
    kind: FindingKind  # or an int: a kind of a newer library
    path: str  # path_bytes decoded, a byte that is not UTF-8 as a lone surrogate (os.fsdecode's way)
    path_bytes: bytes  # as the manifest writes it, '\' between components; b"" for the mod itself
    shown: str  # as the program shows it: every byte a terminal could act on as \xhh
    reason: str | None  # UNREADABLE: why, as the program says it; otherwise None


@dataclasses.dataclass(frozen=True)
class Counts:
    files: int  # the lines written, or the files checked
    changed: int = 0
    missing: int = 0
    extra: int = 0
    unreadable: int = 0


@dataclasses.dataclass(frozen=True)
class Result:
    status: "Status"
    message: str  # the line the program prints on standard error, or ""
    counts: Counts
    exit_status: int  # the program's for this one directory
    findings: tuple = ()  # verify: every Finding given, in order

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


def _kind(value):
    try:
        return FindingKind(value)
    except ValueError:
        return value  # a kind of a newer library


def _decoded_path(raw):
    return raw.decode("utf-8", "surrogateescape")


def _encoded_path(path, what):
    path = os.fspath(path)
    if isinstance(path, str):
        try:
            path = path.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            # A lone surrogate: bytes that are not UTF-8, which the library
            # refuses with its own message.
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
        return self._progress(Progress(*_native.progress_values(pointer)))

    def _told_finding(self, pointer):
        kind, raw, shown, reason = _native.finding_values(pointer)
        found = Finding(
            kind=_kind(kind),
            path=_decoded_path(raw),
            path_bytes=raw,
            shown=shown.decode("utf-8", "replace"),
            reason=None if reason is None else reason.decode("utf-8", "replace"),
        )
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

    def write_manifest(self, directory, *, progress=None):
        """Writes directory/mod.manifest as modmanifest does for that one argument."""
        return self._run("write", directory, progress, None, checks=False)

    def verify(self, directory, *, progress=None, finding=None):
        """Checks directory's tree against its mod.manifest as
        modmanifest-verify does; each finding to `finding` and into the
        result's `findings`."""
        return self._run("verify", directory, progress, finding, checks=True)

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

    def _run(self, which, directory, progress, finding, checks):
        encoded = _encoded_path(directory, "directory")
        _callable_or_none(progress, "progress")
        _callable_or_none(finding, "finding")
        call = _Call(progress, finding, checks, interruptible=_on_main_thread())
        with self._result_handle() as handle:
            with _interrupts.deferred(call):
                status = _status(self._native.run(which, encoded, call.progress, call.finding, handle))
            call.raise_caught()
            message = self._message(handle)
            self._check(status, message)
            counts = self._native.counts(handle)
            exit_status = self._native.exit_status(handle)
        return Result(
            status=status,
            message=message,
            counts=Counts(*counts),
            exit_status=exit_status,
            findings=tuple(call.findings),
        )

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
            if status == Status.OK:
                self._closer = weakref.finalize(self, native.manifest_close, handle)
        if status == Status.OK and call.caught is not None:
            self._closer()
        call.raise_caught()
        library._check(status, message)
        if status != Status.OK:
            raise Error(status, message)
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
            raw, size, digest, digest_hex = line
            return ManifestLine(
                path=_decoded_path(raw), path_bytes=raw, size=size, digest=digest, digest_hex=digest_hex
            )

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


def write_manifest(directory, *, progress=None):
    return _default.write_manifest(directory, progress=progress)


def verify(directory, *, progress=None, finding=None):
    return _default.verify(directory, progress=progress, finding=finding)


def read_manifest(path):
    return _default.read_manifest(path)
