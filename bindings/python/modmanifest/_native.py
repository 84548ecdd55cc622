"""The C interface of include/modmanifest.h as ctypes sees it: its types, its
functions' prototypes, the loading of the shared library, and each call
spoken in Python values.

Every declaration here mirrors the header; a change there is a change here,
and nowhere else in the module.
"""
import contextlib
import ctypes
import os
import sys

from ._version import __version__

# Enumerations are ints in the C ABI.
mm_status = ctypes.c_int
mm_finding_kind = ctypes.c_int
mm_error_kind = ctypes.c_int
C_INT_MIN = -(1 << (8 * ctypes.sizeof(ctypes.c_int) - 1))
C_INT_MAX = -C_INT_MIN - 1
# The one value read before the library has named the others.
MM_OK = 0
# Every status the library can name lies below this; the names are read from
# it, not spelled again here.
STATUS_LIMIT = 256
# The name a library gives a value that is no status.
UNKNOWN_STATUS = b"MM_UNKNOWN"


class mm_progress(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("files_done", ctypes.c_uint64),
        ("bytes_done", ctypes.c_uint64),
        ("bytes_expected", ctypes.c_uint64),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
    ]


mm_progress_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(mm_progress))


class mm_finding(ctypes.Structure):
    # `path` as a bare pointer: its bytes are taken by `path_size`, not up to a NUL.
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", mm_finding_kind),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
        ("shown", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
        ("error_kind", mm_error_kind),
        ("system_error", ctypes.c_int),
    ]


mm_finding_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(mm_finding))


class mm_options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("progress", mm_progress_fn),
        ("finding", mm_finding_fn),
        ("context", ctypes.c_void_p),
        ("progress_interval_ms", ctypes.c_uint32),
        ("manifest_path", ctypes.c_char_p),
        ("manifest_bytes", ctypes.c_void_p),
        ("manifest_size", ctypes.c_size_t),
        ("paths", ctypes.POINTER(ctypes.c_char_p)),
        ("path_count", ctypes.c_size_t),
        ("keep_findings", ctypes.c_int),
    ]


class mm_counts(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("files_written", ctypes.c_uint64),
        ("checked", ctypes.c_uint64),
        ("changed", ctypes.c_uint64),
        ("missing", ctypes.c_uint64),
        ("extra", ctypes.c_uint64),
        ("unreadable", ctypes.c_uint64),
    ]


class mm_error(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", mm_error_kind),
        ("system_error", ctypes.c_int),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
    ]


class mm_manifest_line(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
        ("file_size", ctypes.c_uint64),
        ("digest", ctypes.c_uint8 * 32),
        ("digest_hex", ctypes.c_char * 65),
    ]


class mm_result(ctypes.Structure):
    """Opaque: only pointers to it are handled."""


class mm_manifest(ctypes.Structure):
    """Opaque: only pointers to it are handled."""


_result_p = ctypes.POINTER(mm_result)
_manifest_p = ctypes.POINTER(mm_manifest)
_text_p = ctypes.POINTER(ctypes.c_char_p)


def sized(structure):
    """A new `structure` with its leading size set, as the library wants it."""
    made = structure()
    made.size = ctypes.sizeof(structure)
    return made


# name: (argument types, result type)
PROTOTYPES = {
    "mm_status_name": ([mm_status], ctypes.c_char_p),
    "mm_status_text": ([mm_status], ctypes.c_char_p),
    "mm_compressions": ([], ctypes.c_char_p),
    "mm_result_new": ([ctypes.POINTER(_result_p)], mm_status),
    "mm_result_free": ([_result_p], mm_status),
    "mm_result_message": ([_result_p, _text_p], mm_status),
    "mm_result_counts": ([_result_p, ctypes.POINTER(mm_counts)], mm_status),
    "mm_result_exit_status": ([_result_p, ctypes.POINTER(ctypes.c_int)], mm_status),
    "mm_result_error": ([_result_p, ctypes.POINTER(mm_error)], mm_status),
    "mm_result_finding_count": ([_result_p, ctypes.POINTER(ctypes.c_size_t)], mm_status),
    "mm_result_finding": ([_result_p, ctypes.c_size_t, ctypes.POINTER(mm_finding)], mm_status),
    "mm_write_manifest": ([ctypes.c_char_p, ctypes.POINTER(mm_options), _result_p], mm_status),
    "mm_verify": ([ctypes.c_char_p, ctypes.POINTER(mm_options), _result_p], mm_status),
    "mm_hash_file": ([ctypes.c_char_p, ctypes.POINTER(mm_manifest_line), _result_p], mm_status),
    "mm_manifest_open": ([ctypes.c_char_p, ctypes.POINTER(_manifest_p), _result_p], mm_status),
    "mm_manifest_next": ([_manifest_p, ctypes.POINTER(mm_manifest_line)], mm_status),
    "mm_manifest_close": ([_manifest_p], mm_status),
}

LIBRARY_VARIABLE = "MODMANIFEST_LIBRARY"


def default_name():
    """The name the system's own search finds the library by: on Linux its
    SONAME, of this module's major version."""
    return "modmanifest.dll" if sys.platform == "win32" else f"libmodmanifest.so.{__version__.split('.')[0]}"


def _parsed(version):
    parts = version.split(".")
    if len(parts) != 3 or not all(part.isdigit() for part in parts):
        return None
    return tuple(int(part) for part in parts)


def version_refusal(library_version, where):
    """Why this module cannot work with a library of `library_version`, or
    None: it needs its own major version, at its own minor version or later,
    whose interface holds everything it declares."""
    own = _parsed(__version__)
    found = _parsed(library_version)
    wanted = f"libmodmanifest {own[0]}.{own[1]} or a later {own[0]}.x"
    if found is None:
        return f"modmanifest {__version__} for Python needs {wanted}; {where} gives no version ({library_version!r})"
    if found[0] != own[0] or found[1] < own[1]:
        return f"modmanifest {__version__} for Python needs {wanted}; {where} is {library_version}"
    return None


def _library_version(c, where):
    """The version the library `c` gives, asked before anything else is
    declared: an older library lacks functions, and what to say then is its
    version. Libraries before 1.0 gave it through a pointer, with a status."""
    try:
        version = c.mm_version
    except AttributeError:
        raise ImportError(f"{where} is no libmodmanifest: it has no mm_version") from None
    if not hasattr(c, "mm_version_number"):
        version.argtypes = [_text_p]
        version.restype = mm_status
        text = ctypes.c_char_p()
        return (text.value or b"").decode("ascii", "replace") if version(ctypes.byref(text)) == MM_OK else ""
    version.argtypes = []
    version.restype = ctypes.c_char_p
    return (version() or b"").decode("ascii", "replace")


def _text(value):
    return b"" if value is None else value


def _counted(pointer, size):
    """The bytes a pointer and a size give; None for a NULL pointer."""
    return ctypes.string_at(pointer, size) if pointer else None


class Native:
    """One loaded library: its calls, taking and giving Python values."""

    def __init__(self, path=None):
        """Loads the library at `path`, else at $MODMANIFEST_LIBRARY, else as
        the system finds it: OSError when it cannot be loaded, ImportError
        when it is not a version this module works with."""
        if path is None:
            path = os.environ.get(LIBRARY_VARIABLE) or default_name()
        self.path = os.fspath(path)
        self._c = ctypes.CDLL(self.path)
        self.version = _library_version(self._c, self.path)
        refusal = version_refusal(self.version, self.path)
        if refusal is not None:
            raise ImportError(refusal, path=self.path)
        for name, (argtypes, restype) in PROTOTYPES.items():
            function = getattr(self._c, name)
            function.argtypes = argtypes
            function.restype = restype

    def status_name(self, value):
        """The C name of a status ("MM_OK", ...), or None where the library
        has none."""
        name = self._c.mm_status_name(value)
        if name is None or name == UNKNOWN_STATUS:
            return None
        return name.decode("ascii")

    def status_names(self):
        """Every status the library names, as (value, "MM_..." name)."""
        named = ((value, self.status_name(value)) for value in range(STATUS_LIMIT))
        return [(value, name) for value, name in named if name is not None]

    def compressions(self):
        return _text(self._c.mm_compressions()).decode("ascii", "replace")

    @contextlib.contextmanager
    def result(self):
        """A result handle for the length of the block; None if there was no memory for one."""
        handle = _result_p()
        if self._c.mm_result_new(ctypes.byref(handle)) != MM_OK:
            yield None
            return
        try:
            yield handle
        finally:
            self._c.mm_result_free(handle)

    def message(self, handle):
        text = ctypes.c_char_p()
        self._c.mm_result_message(handle, ctypes.byref(text))
        return _text(text.value)

    def counts(self, handle):
        """(files_written, checked, changed, missing, extra, unreadable)."""
        counts = sized(mm_counts)
        self._c.mm_result_counts(handle, ctypes.byref(counts))
        return (counts.files_written, counts.checked, counts.changed, counts.missing, counts.extra,
                counts.unreadable)

    def exit_status(self, handle):
        status = ctypes.c_int()
        self._c.mm_result_exit_status(handle, ctypes.byref(status))
        return status.value

    def error(self, handle):
        """(kind, system error, path bytes or None) of the call's failure."""
        error = sized(mm_error)
        if self._c.mm_result_error(handle, ctypes.byref(error)) != MM_OK:
            return 0, 0, None
        return error.kind, error.system_error, _counted(error.path, error.path_size)

    def run(self, which, directory, progress, finding, handle, progress_interval_ms=0, manifest_path=None,
            manifest_bytes=None, paths=None):
        """mm_write_manifest ("write") or mm_verify ("verify") of the encoded
        `directory`. `progress` and `finding`, each None or a Python function
        of (context, pointer) giving 0 or 1, are called as the C callbacks;
        progress_values and finding_values read what the pointer points at.
        The rest are the options' members: an encoded manifest path, the
        manifest's bytes, a list of encoded listed paths."""
        options = sized(mm_options)
        # The options hold the ctypes functions and what they point to, and
        # this frame the options, for as long as the call runs.
        if progress is not None:
            options.progress = mm_progress_fn(progress)
        if finding is not None:
            options.finding = mm_finding_fn(finding)
        options.progress_interval_ms = progress_interval_ms
        options.manifest_path = manifest_path
        if manifest_bytes is not None:
            held = ctypes.create_string_buffer(manifest_bytes, len(manifest_bytes) or 1)
            options.manifest_bytes = ctypes.cast(held, ctypes.c_void_p)
            options.manifest_size = len(manifest_bytes)
        if paths is not None:
            listed = (ctypes.c_char_p * max(len(paths), 1))(*paths)
            options.paths = ctypes.cast(listed, ctypes.POINTER(ctypes.c_char_p))
            options.path_count = len(paths)
        function = self._c.mm_write_manifest if which == "write" else self._c.mm_verify
        return function(directory, ctypes.byref(options), handle)

    def hash_file(self, path, handle):
        """(status, line as manifest_next gives it, or None)."""
        line = sized(mm_manifest_line)
        status = self._c.mm_hash_file(path, ctypes.byref(line), handle)
        return status, (_line_tuple(line) if status == MM_OK else None)

    def manifest_open(self, path, handle):
        """(status, manifest handle)."""
        manifest = _manifest_p()
        return self._c.mm_manifest_open(path, ctypes.byref(manifest), handle), manifest

    def manifest_next(self, manifest):
        """(status, (path bytes, size, digest, digest_hex) or None)."""
        line = sized(mm_manifest_line)
        status = self._c.mm_manifest_next(manifest, ctypes.byref(line))
        return status, (_line_tuple(line) if status == MM_OK else None)

    def manifest_close(self, manifest):
        self._c.mm_manifest_close(manifest)


def _line_tuple(line):
    raw = ctypes.string_at(line.path, line.path_size)
    return raw, line.file_size, bytes(line.digest), line.digest_hex.decode("ascii")


def progress_values(pointer):
    """(files_done, bytes_done, bytes_expected, path bytes or None) of a progress call."""
    told = pointer.contents
    return told.files_done, told.bytes_done, told.bytes_expected, _counted(told.path, told.path_size)


def finding_values(pointer):
    """(kind, path bytes, shown bytes, reason bytes or None, error kind, system
    error) of a finding."""
    told = pointer.contents
    return (told.kind, ctypes.string_at(told.path, told.path_size), _text(told.shown), told.reason,
            told.error_kind, told.system_error)
