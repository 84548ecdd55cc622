"""Python calls over libmodmanifest, the mod manifest writer and verifier.

    import modmanifest

    result = modmanifest.write_manifest("mods/alpha")
    result = modmanifest.verify("mods/alpha", progress=lambda p: print(p.files_done))
    for finding in result.findings:
        print(finding.kind.word, finding.shown)
    for line in modmanifest.read_manifest("mods/alpha/mod.manifest"):
        print(line.path, line.size, line.digest_hex)

The module-level calls use the library that `Library()` loads: the path in
the environment variable MODMANIFEST_LIBRARY, else libmodmanifest.so.1
(modmanifest.dll on Windows) as the system finds it. `Library(path)` loads
another one. Paths are str (encoded as UTF-8) or bytes (given as they are),
or path-like objects.

A callback (`progress`, `finding`) cancels the call by returning a true
value; the call then gives a Result whose status is Status.CANCELLED. An
exception raised in a callback cancels it too and is raised again once the
call has returned, every handle of the call released.

Calls share no state: a Library may be used by several threads at once. A
ManifestReader is one thread's at a time.
"""
import contextlib
import ctypes
import dataclasses
import enum
import operator
import os
import threading
import weakref

from . import _native

__all__ = [
    "BadArgument", "Counts", "Error", "Finding", "FindingKind", "Library", "ManifestLine",
    "ManifestReader", "Progress", "Result", "Status", "compressions", "library", "read_manifest",
    "status_name", "verify", "version", "write_manifest",
]


class Status(enum.IntEnum):
    """How a call ended (mm_status)."""
    OK = 0
    PASSED_OVER = 1
    NOT_A_MOD = 2
    DIFFERS = 3
    END = 4
    FAILED = 64
    UNCHECKED = 65
    CANCELLED = 66
    BAD_ARGUMENT = 67
    NO_MEMORY = 68
    UNEXPECTED = 69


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
    kind: FindingKind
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
    status: Status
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


def _text(pointer_value):
    return b"" if pointer_value is None else pointer_value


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


class _Callbacks:
    """The C callbacks of one call. An exception cannot cross the C frames:
    it is kept, the call told to stop, and raised again after it."""

    def __init__(self, progress, finding, checks):
        self.caught = None
        self.findings = []
        self._progress = progress
        self._finding = finding
        self.table = _native.sized(_native.mm_options)
        # The table holds the ctypes functions, and this object the table,
        # for as long as the call runs.
        if progress is not None:
            self.table.progress = _native.mm_progress_fn(self._guarded(self._told_progress))
        if checks:
            self.table.finding = _native.mm_finding_fn(self._guarded(self._told_finding))

    def _guarded(self, body):
        def callback(_context, pointer):
            if self.caught is not None:
                return 1
            try:
                return 1 if body(pointer.contents) else 0
            except BaseException as failure:  # KeyboardInterrupt too: it stops the call
                self.caught = failure
                return 1
        return callback

    def _told_progress(self, told):
        return self._progress(Progress(told.files_done, told.bytes_done, told.bytes_expected))

    def _told_finding(self, told):
        raw = ctypes.string_at(told.path, told.path_size)
        found = Finding(
            kind=FindingKind(told.kind),
            path=_decoded_path(raw),
            path_bytes=raw,
            shown=_text(told.shown).decode("utf-8", "replace"),
            reason=None if told.reason is None else told.reason.decode("utf-8", "replace"),
        )
        self.findings.append(found)
        return self._finding(found) if self._finding is not None else False

    def raise_caught(self):
        if self.caught is not None:
            caught, self.caught = self.caught, None
            raise caught


class Library:
    """The shared library at `path`, else at $MODMANIFEST_LIBRARY, else as the
    system finds libmodmanifest.so.1 (modmanifest.dll)."""

    def __init__(self, path=None):
        self._c = _native.load(path)

    def version(self):
        """The library's version, "MAJOR.MINOR.PATCH"."""
        return self._c.mm_version().decode("ascii")

    def status_name(self, status):
        """The C name of a status: "MM_OK", ..."""
        value = operator.index(status)
        if not _native.C_INT_MIN <= value <= _native.C_INT_MAX:
            # ctypes would pass the low bits alone: another status.
            raise BadArgument(Status.BAD_ARGUMENT, f"no status {value}")
        name = self._c.mm_status_name(value).decode("ascii")
        if name == "MM_UNKNOWN":
            raise BadArgument(Status.BAD_ARGUMENT, f"no status {value}")
        return name

    def compressions(self):
        """The SHA-256 compressions in use, for a bug report:
        "SHA-256: SHA-NI; lanes: SHA-NI x3, AVX-512 x16", ..."""
        return self._c.mm_compressions().decode("ascii")

    def write_manifest(self, directory, *, progress=None):
        """Writes directory/mod.manifest as modmanifest does for that one argument."""
        return self._run(self._c.mm_write_manifest, directory, progress, None, checks=False)

    def verify(self, directory, *, progress=None, finding=None):
        """Checks directory's tree against its mod.manifest as
        modmanifest-verify does; each finding to `finding` and into the
        result's `findings`."""
        return self._run(self._c.mm_verify, directory, progress, finding, checks=True)

    def read_manifest(self, path):
        """The lines of the manifest file `path`, read whole and strictly first."""
        return ManifestReader(self, path)

    @contextlib.contextmanager
    def _result_handle(self):
        handle = _native._result_p()
        self._check(self._c.mm_result_new(ctypes.byref(handle)))
        try:
            yield handle
        finally:
            self._c.mm_result_free(handle)

    def _message(self, handle):
        text = ctypes.c_char_p()
        self._c.mm_result_message(handle, ctypes.byref(text))
        return _text(text.value).decode("utf-8", "replace")

    def _run(self, function, directory, progress, finding, checks):
        encoded = _encoded_path(directory, "directory")
        _callable_or_none(progress, "progress")
        _callable_or_none(finding, "finding")
        callbacks = _Callbacks(progress, finding, checks)
        with self._result_handle() as handle:
            status = _status(function(encoded, ctypes.byref(callbacks.table), handle))
            callbacks.raise_caught()
            message = self._message(handle)
            self._check(status, message)
            counts = _native.sized(_native.mm_counts)
            exit_status = ctypes.c_int()
            self._c.mm_result_counts(handle, ctypes.byref(counts))
            self._c.mm_result_exit_status(handle, ctypes.byref(exit_status))
        return Result(
            status=status,
            message=message,
            # One of the two is 0: the writer's lines, or the files checked.
            counts=Counts(counts.files_written + counts.checked, counts.changed, counts.missing, counts.extra, counts.unreadable),
            exit_status=exit_status.value,
            findings=tuple(callbacks.findings),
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
        self._c = library._c
        handle = _native._manifest_p()
        with library._result_handle() as result:
            status = _status(self._c.mm_manifest_open(encoded, ctypes.byref(handle), result))
            message = library._message(result)
        library._check(status, message)
        if status != Status.OK:
            raise Error(status, message)
        self._handle = handle
        # One thread's at a time, as the handle is; the lock keeps a close on
        # another thread from freeing a handle that is being read.
        self._lock = threading.Lock()
        self._closer = weakref.finalize(self, self._c.mm_manifest_close, handle)

    def __iter__(self):
        return self

    def __next__(self):
        with self._lock:
            if not self._closer.alive:
                raise StopIteration
            line = _native.sized(_native.mm_manifest_line)
            status = _status(self._c.mm_manifest_next(self._handle, ctypes.byref(line)))
            if status == Status.END:
                self._closer()
                raise StopIteration
            Library._check(status)
            if status != Status.OK:
                raise Error(status, f"the manifest's next line could not be had ({status!r})")
            raw = ctypes.string_at(line.path, line.path_size)
            return ManifestLine(
                path=_decoded_path(raw),
                path_bytes=raw,
                size=line.file_size,
                digest=bytes(line.digest),
                digest_hex=line.digest_hex.decode("ascii"),
            )

    def close(self):
        with self._lock:
            self._closer()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


_default = None
_default_lock = threading.Lock()


def library():
    """The library the module-level calls use, loaded at the first call."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


def version():
    return library().version()


def status_name(status):
    return library().status_name(status)


def compressions():
    return library().compressions()


def write_manifest(directory, *, progress=None):
    return library().write_manifest(directory, progress=progress)


def verify(directory, *, progress=None, finding=None):
    return library().verify(directory, progress=progress, finding=finding)


def read_manifest(path):
    return library().read_manifest(path)
