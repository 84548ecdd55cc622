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
C_INT_MIN = -(1 << (8 * ctypes.sizeof(ctypes.c_int) - 1))
C_INT_MAX = -C_INT_MIN - 1
# The one value read before the library has named the others.
MM_OK = 0
# Every status the library can name lies below this; the names are read from
# it, not spelled again here.
STATUS_LIMIT = 256
# The name a library may give a value that is no status.
UNKNOWN_STATUS = b"MM_UNKNOWN"


class mm_progress(ctypes.Structure):
    _fields_ = [
        ("files_done", ctypes.c_uint64),
        ("bytes_done", ctypes.c_uint64),
        ("bytes_expected", ctypes.c_uint64),
    ]


mm_progress_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(mm_progress))


class mm_finding(ctypes.Structure):
    # `path` as a bare pointer: its bytes are taken by `path_size`, not up to a NUL.
    _fields_ = [
        ("kind", mm_finding_kind),
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
        ("shown", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
    ]


mm_finding_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(mm_finding))


class mm_callbacks(ctypes.Structure):
    _fields_ = [
        ("progress", mm_progress_fn),
        ("finding", mm_finding_fn),
        ("context", ctypes.c_void_p),
    ]


class mm_counts(ctypes.Structure):
    _fields_ = [
        ("files", ctypes.c_uint64),
        ("changed", ctypes.c_uint64),
        ("missing", ctypes.c_uint64),
        ("extra", ctypes.c_uint64),
        ("unreadable", ctypes.c_uint64),
    ]


class mm_manifest_line(ctypes.Structure):
    _fields_ = [
        ("path", ctypes.POINTER(ctypes.c_char)),
        ("path_size", ctypes.c_size_t),
        ("size", ctypes.c_uint64),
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

PROTOTYPES = {
    "mm_status_name": [mm_status, _text_p],
    "mm_result_new": [ctypes.POINTER(_result_p)],
    "mm_result_free": [_result_p],
    "mm_result_message": [_result_p, _text_p],
    "mm_result_counts": [_result_p, ctypes.POINTER(mm_counts)],
    "mm_result_exit_status": [_result_p, ctypes.POINTER(ctypes.c_int)],
    "mm_write_manifest": [ctypes.c_char_p, ctypes.POINTER(mm_callbacks), _result_p],
    "mm_verify": [ctypes.c_char_p, ctypes.POINTER(mm_callbacks), _result_p],
    "mm_manifest_open": [ctypes.c_char_p, ctypes.POINTER(_manifest_p), _result_p],
    "mm_manifest_next": [_manifest_p, ctypes.POINTER(mm_manifest_line)],
    "mm_manifest_close": [_manifest_p],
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
        # Asked before anything else is declared: an older library may lack a
        # function, and what to say then is its version.
        try:
            version = self._c.mm_version
        except AttributeError:
            raise ImportError(f"{self.path} is no libmodmanifest: it has no mm_version") from None
        version.argtypes = [_text_p]
        version.restype = mm_status
        text = ctypes.c_char_p()
        self.version = (text.value or b"").decode("ascii", "replace") if version(ctypes.byref(text)) == MM_OK else ""
        refusal = version_refusal(self.version, self.path)
        if refusal is not None:
            raise ImportError(refusal, path=self.path)
        for name, argtypes in PROTOTYPES.items():
            function = getattr(self._c, name)
            function.argtypes = argtypes
            function.restype = mm_status

    def status_name(self, value):
        """The C name of a status ("MM_OK", ...), or None where the library
        has none."""
        name = ctypes.c_char_p()
        if self._c.mm_status_name(value, ctypes.byref(name)) != MM_OK or name.value == UNKNOWN_STATUS:
            return None
        return name.value.decode("ascii")

    def status_names(self):
        """Every status the library names, as (value, "MM_..." name)."""
        named = ((value, self.status_name(value)) for value in range(STATUS_LIMIT))
        return [(value, name) for value, name in named if name is not None]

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
        return text.value or b""

    def counts(self, handle):
        """(files, changed, missing, extra, unreadable)."""
        counts = mm_counts()
        self._c.mm_result_counts(handle, ctypes.byref(counts))
        return counts.files, counts.changed, counts.missing, counts.extra, counts.unreadable

    def exit_status(self, handle):
        status = ctypes.c_int()
        self._c.mm_result_exit_status(handle, ctypes.byref(status))
        return status.value

    def run(self, which, directory, progress, finding, handle):
        """mm_write_manifest ("write") or mm_verify ("verify") of the encoded
        `directory`. `progress` and `finding`, each None or a Python function
        of (context, pointer) giving 0 or 1, are called as the C callbacks;
        progress_values and finding_values read what the pointer points at."""
        table = mm_callbacks()
        # The table holds the ctypes functions, and this frame the table, for
        # as long as the call runs.
        if progress is not None:
            table.progress = mm_progress_fn(progress)
        if finding is not None:
            table.finding = mm_finding_fn(finding)
        function = self._c.mm_write_manifest if which == "write" else self._c.mm_verify
        return function(directory, ctypes.byref(table), handle)

    def manifest_open(self, path, handle):
        """(status, manifest handle)."""
        manifest = _manifest_p()
        return self._c.mm_manifest_open(path, ctypes.byref(manifest), handle), manifest

    def manifest_next(self, manifest):
        """(status, (path bytes, size, digest, digest_hex) or None)."""
        line = mm_manifest_line()
        status = self._c.mm_manifest_next(manifest, ctypes.byref(line))
        if status != MM_OK:
            return status, None
        raw = ctypes.string_at(line.path, line.path_size)
        return status, (raw, line.size, bytes(line.digest), line.digest_hex.decode("ascii"))

    def manifest_close(self, manifest):
        self._c.mm_manifest_close(manifest)


def progress_values(pointer):
    """(files_done, bytes_done, bytes_expected) of a progress call."""
    told = pointer.contents
    return told.files_done, told.bytes_done, told.bytes_expected


def finding_values(pointer):
    """(kind, path bytes, shown bytes, reason bytes or None) of a finding."""
    told = pointer.contents
    return told.kind, ctypes.string_at(told.path, told.path_size), told.shown or b"", told.reason
