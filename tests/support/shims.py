"""Races made deterministic for the test suites: tests/support/races.c,
loaded with LD_PRELOAD around the program's system calls (Linux)."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def build(directory):
    """Compiles races.c into directory; gives the library's path, or None
    when no C compiler is there."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    library = os.path.join(directory, "races.so")
    if not os.path.exists(library):
        subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", library, os.path.join(HERE, "races.c"), "-ldl"],
                       check=True, timeout=120)
    return library


def with_races(directory, **variables):
    library = build(directory)
    if library is None:
        return None
    # A sanitized build lets a library come before its runtime; leaks are
    # not looked for under ptrace.
    return dict(variables, LD_PRELOAD=library, ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")


def grow_after_read(directory, path, added):
    """The environment under which `path` grows by `added` (text) right after
    the program's first read of it that delivers something."""
    return with_races(directory, MM_GROW_PATH=path, MM_GROW_BYTES=added)


def swap_before_open(directory, path, target):
    """The environment under which `path` becomes a link to `target` right
    before the program first opens it to read."""
    return with_races(directory, MM_SWAP_PATH=path, MM_SWAP_TARGET=target)
