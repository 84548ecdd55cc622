"""The C interface of include/modmanifest.h as ctypes sees it: its types, its
functions' prototypes, and the loading of the shared library.

Every declaration here mirrors the header; a change there is a change here.
"""
import ctypes
import os
import sys

# Enumerations are ints in the C ABI.
mm_status = ctypes.c_int
mm_finding_kind = ctypes.c_int
C_INT_MIN = -(1 << (8 * ctypes.sizeof(ctypes.c_int) - 1))
C_INT_MAX = -C_INT_MIN - 1


class mm_progress(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("files_done", ctypes.c_uint64),
        ("bytes_done", ctypes.c_uint64),
        ("bytes_expected", ctypes.c_uint64),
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
        ("error_kind", ctypes.c_int),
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
    "mm_version": ([], ctypes.c_char_p),
    "mm_version_number": ([], ctypes.c_int),
    "mm_status_name": ([mm_status], ctypes.c_char_p),
    "mm_status_text": ([mm_status], ctypes.c_char_p),
    "mm_result_new": ([ctypes.POINTER(_result_p)], mm_status),
    "mm_result_free": ([_result_p], mm_status),
    "mm_result_message": ([_result_p, _text_p], mm_status),
    "mm_result_counts": ([_result_p, ctypes.POINTER(mm_counts)], mm_status),
    "mm_result_exit_status": ([_result_p, ctypes.POINTER(ctypes.c_int)], mm_status),
    "mm_write_manifest": ([ctypes.c_char_p, ctypes.POINTER(mm_options), _result_p], mm_status),
    "mm_verify": ([ctypes.c_char_p, ctypes.POINTER(mm_options), _result_p], mm_status),
    "mm_manifest_open": ([ctypes.c_char_p, ctypes.POINTER(_manifest_p), _result_p], mm_status),
    "mm_manifest_next": ([_manifest_p, ctypes.POINTER(mm_manifest_line)], mm_status),
    "mm_manifest_close": ([_manifest_p], mm_status),
}

LIBRARY_VARIABLE = "MODMANIFEST_LIBRARY"


def default_name():
    """The name the system's own search finds the library by."""
    return "modmanifest.dll" if sys.platform == "win32" else "libmodmanifest.so.1"


def load(path=None):
    """The shared library at `path`, else at $MODMANIFEST_LIBRARY, else the
    one the system finds by its name, every function declared."""
    if path is None:
        path = os.environ.get(LIBRARY_VARIABLE) or default_name()
    library = ctypes.CDLL(os.fspath(path))
    for name, (argtypes, restype) in PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype
    # Static text, not a status.
    library.mm_compressions.argtypes = []
    library.mm_compressions.restype = ctypes.c_char_p
    return library
