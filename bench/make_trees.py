#!/usr/bin/env python3
"""Builds the benchmark trees, the same bytes on every run and machine.

    large  one file of 1 GiB
    small  50,000 files of 1 to 64 KiB in 500 nested folders
    tiny   200,000 files of 0 to 100 bytes in 2,000 folders

Each tree root holds a "mod.ini", so it is a mod directory. A tree that is
already complete (its ".complete" stamp matches) is left as it is.
"""

import argparse
import hashlib
import os
import random
import shutil
import sys

MiB = 1 << 20
STAMP = ".complete"


def noise(size, seed):
    """`size` deterministic pseudo-random bytes."""
    return hashlib.shake_256(seed.encode()).digest(size)


def nested_folders(count, rng, fanout=8):
    """`count` relative folder paths forming a tree up to six levels deep."""
    folders = [""]
    paths = []
    while len(paths) < count:
        parent = folders[rng.randrange(len(folders))]
        if parent.count(os.sep) >= 5:
            continue
        child = os.path.join(parent, "d%03d" % len(paths)) if parent else "d%03d" % len(paths)
        paths.append(child)
        folders.append(child)
        if len(folders) > fanout * 4:
            folders.pop(1)
    return paths


def write_large(root):
    with open(os.path.join(root, "data.bin"), "wb") as out:
        block = noise(MiB, "large")
        for i in range(1024):
            # A different mebibyte each time, cheaply: rotate the block.
            k = (i * 4099) % MiB
            out.write(block[k:] + block[:k])


def write_files(root, folders, files, min_size, max_size, seed):
    rng = random.Random(seed)
    pool = noise(max_size + 65536, seed)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for i in range(files):
        folder = folders[i % len(folders)]
        size = rng.randint(min_size, max_size)
        start = rng.randrange(65536)
        with open(os.path.join(root, folder, "f%06d.dat" % i), "wb") as out:
            out.write(pool[start:start + size])


TREES = {
    "large": lambda root: write_large(root),
    "small": lambda root: write_files(root, nested_folders(500, random.Random(1)), 50_000, 1024, 64 * 1024, "small"),
    "tiny": lambda root: write_files(root, nested_folders(2000, random.Random(2)), 200_000, 0, 100, "tiny"),
}
VERSION = "1"


def build(base, name):
    root = os.path.join(base, name)
    stamp = os.path.join(root, STAMP)
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return root
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    with open(os.path.join(root, "mod.ini"), "w") as out:
        out.write("[mod]\nname=%s\n" % name)
    TREES[name](root)
    with open(stamp, "w") as out:
        out.write(VERSION)
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base", nargs="?", default="/tmp/mm-bench", help="where the trees go (default %(default)s)")
    parser.add_argument("trees", nargs="*", default=list(TREES), help="which trees (default: all)")
    args = parser.parse_args()
    for name in args.trees:
        if name not in TREES:
            sys.exit("unknown tree: " + name)
        print(build(args.base, name))


if __name__ == "__main__":
    main()
