"""Trees for the tests that run the built program: made from a small
description, and walked in the program's own order to compute what it must
write. Shared by tests/e2e and tests/faults."""
import hashlib
import os
import socket
import stat


class Link:
    def __init__(self, target):
        self.target = target


class Fifo:
    pass


class Socket:
    pass


class Sparse:
    def __init__(self, size):
        self.size = size


def build(root, layout):
    """Creates the tree described by a dict: name -> bytes (a file), dict (a
    directory), Link, Fifo, Socket or Sparse. Entries are created in dict order."""
    os.makedirs(root, exist_ok=True)
    for name, what in layout.items():
        path = os.path.join(root, name)
        if isinstance(what, dict):
            build(path, what)
        elif isinstance(what, Link):
            os.symlink(what.target, path)
        elif isinstance(what, Fifo):
            os.mkfifo(path)
        elif isinstance(what, Socket):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.bind(path)
        elif isinstance(what, Sparse):
            with open(path, "wb") as f:
                f.truncate(what.size)
        else:
            with open(path, "wb") as f:
                f.write(what)
    return root


def many_files_layout():
    """A mod of 1600 small files: a manifest of about 200 KB, a few times the
    stream's 64 KiB buffer."""
    layout = {"mod.ini": b"m"}
    for i in range(1600):
        layout["file_with_a_rather_long_name_to_fill_the_buffer_%04d.txt" % i] = b"%d" % i
    return layout


def assert_whole_buffers(test, sizes, manifest):
    """The sizes of the writes that stored `manifest`: every one but the last
    hands over the stream's whole 64 KiB buffer."""
    test.assertGreater(len(manifest), 2 * 65536, "too small a manifest to show it")
    test.assertEqual(sum(sizes), len(manifest), sizes)
    test.assertTrue(all(size >= 65536 for size in sizes[:-1]), sizes)


def pattern(size, seed=0):
    """Deterministic bytes that do not repeat, so a chunk mix-up shows."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d/%d" % (seed, i)).digest()
        i += 1
    return bytes(out[:size])


def scandir_listing(directory):
    """The platform's listing order on Linux: readdir's, as os.scandir gives it."""
    with os.scandir(directory) as it:
        return [e.name for e in it]


def walk(root, listing=scandir_listing):
    """Yields (relative components, full path, is_dir) in the program's walk
    order: pre-order, links followed, a link back to a directory the walk is
    inside delivered but not entered, a broken link met as a file."""
    def visit(directory, rel, inside):
        for name in listing(directory):
            full = os.path.join(directory, name)
            try:
                st = os.stat(full)
            except OSError:
                st = None
            is_dir = st is not None and stat.S_ISDIR(st.st_mode)
            yield rel + [name], full, is_dir
            if is_dir and (st.st_dev, st.st_ino) not in inside:
                yield from visit(full, rel + [name], inside | {(st.st_dev, st.st_ino)})

    st = os.stat(root)
    yield from visit(root, [], {(st.st_dev, st.st_ino)})


def is_listed(rel, is_dir, fold=False):
    """Whether the manifest has a line for the entry: not a directory, and not
    one of the two reserved names at the top: "mod.version" exactly, and
    "mod.manifest" (with `fold`, as Windows compares names: ASCII letters
    without regard to case)."""
    top = rel[0] if len(rel) == 1 else None
    folded = top
    if fold and top is not None:
        folded = "".join(c.lower() if c.isascii() else c for c in top)
    return not is_dir and folded != "mod.manifest" and top != "mod.version"


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def manifest_line(rel, size, digest):
    return ("%s\t%d\t%s\r\n" % ("\\".join(rel), size, digest)).encode("utf-8", "surrogateescape")


def manifest_lines(root, before=None, listing=scandir_listing, digests=None, fold=False):
    """[(full path, line bytes)] of every listed file in walk order; with
    `before`, only of the files met before the walk reaches that path (the
    files after it are not even read: one may be a pipe). `digests` gives the
    digests of some files by full path, computed elsewhere; `fold` is
    is_listed's."""
    out = []
    for rel, full, is_dir in walk(root, listing):
        if full == before:
            break
        if is_listed(rel, is_dir, fold):
            digest = (digests or {}).get(full) or file_digest(full)
            out.append((full, manifest_line(rel, os.stat(full).st_size, digest)))
    else:
        if before is not None:
            raise ValueError("the walk of %s never meets %s" % (root, before))
    return out


def expected_manifest(root, before=None, through=None, listing=scandir_listing, digests=None, fold=False):
    """The manifest bytes for root; with `before`, only the lines written
    before the walk reaches that path; with `through`, the lines up to the
    last file below that directory."""
    lines = manifest_lines(root, before, listing, digests, fold)
    if through is not None:
        inside = [i for i, (full, _) in enumerate(lines) if full.startswith(through + os.sep)]
        lines = lines[:inside[-1] + 1]
    return b"".join(line for _, line in lines)
