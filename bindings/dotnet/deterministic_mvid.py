#!/usr/bin/env python3
"""Sets the module version id of a .NET assembly to a digest of its bytes.

mcs writes a random one on every build, the only byte of its output that
differs between two builds of one source; a digest of the rest makes two
builds byte-identical, as a compiler's deterministic mode does.
    deterministic_mvid.py ASSEMBLY...
"""
import hashlib
import struct
import sys


def guid_heap(data):
    """The offset of the #GUID heap, whose first entry is the module's id."""
    root = data.find(b"BSJB")
    if root < 0:
        raise ValueError("no metadata root")
    (version_length,) = struct.unpack_from("<I", data, root + 12)
    at = root + 16 + version_length
    (streams,) = struct.unpack_from("<H", data, at + 2)
    at += 4
    for _ in range(streams):
        offset, size = struct.unpack_from("<II", data, at)
        end = data.index(b"\0", at + 8)
        name = data[at + 8 : end]
        at = (end + 4) & ~3
        if name == b"#GUID":
            if size < 16:
                raise ValueError("an empty #GUID heap")
            return root + offset
    raise ValueError("no #GUID heap")


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        heap = guid_heap(data)
        data[heap : heap + 16] = bytes(16)
        data[heap : heap + 16] = hashlib.sha256(data).digest()[:16]
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
