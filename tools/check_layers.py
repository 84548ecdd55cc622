#!/usr/bin/env python3
"""Checks that every quoted include in src/ stays within the layer graph.

A file of layer X (its folder under src/) may include its own layer's headers
and those of the layers X uses. Unit tests (*_test.cpp) may in addition include
the test support in tests/support and the platform seam (the double needs it).
fuzz/*.cpp and bench/*.cpp may include any layer. Operating-system headers
belong to src/platform and to tests; the digest may use the processor's.

    check_layers.py [--root DIR]

Prints one line per offence and exits 1, or prints a summary and exits 0.
"""
import argparse
import pathlib
import re
import sys

# Which layers each layer may include, besides its own.
LAYERS = {
    "failure": (),
    "text": ("failure",),
    "digest": (),
    "path": ("text", "failure"),
    "platform": ("text", "failure"),
    "fs": ("platform", "path", "text", "failure"),
    "app": ("fs", "path", "digest", "text", "failure"),
}
# The layers a unit test may reach besides its own layer's.
TEST_EXTRA = ("platform",)
# Operating-system headers, and the layers that may include some of them.
OS_HEADERS = re.compile(r"^(windows|unistd|dirent|fcntl|io|share|shellapi|cpuid|immintrin|arm_neon)\.h$"
                        r"|^sys/")
OS_HEADERS_ALLOWED = {"digest": re.compile(r"^(cpuid|immintrin|arm_neon)\.h$|^sys/auxv\.h$")}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")


def sources(root):
    """(path, layer or None for code that may include any layer)."""
    for path in sorted((root / "src").rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path, path.relative_to(root / "src").parts[0]
    for folder in ("fuzz", "bench"):
        for path in sorted((root / folder).glob("*.cpp")):
            yield path, None


def offences(root, path, layer):
    src = root / "src"
    support = root / "tests" / "support"
    is_test = path.name.endswith("_test.cpp")
    shown = path.relative_to(root)
    if layer is not None and (path.parent == src or layer not in LAYERS):
        yield "%s:1: lies in no layer (%s)" % (shown, ", ".join(LAYERS))
        return
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        kind, header = match.groups()
        where = "%s:%d:" % (shown, number)
        if kind == "<":
            allowed = OS_HEADERS_ALLOWED.get(layer)
            if (OS_HEADERS.search(header) and not is_test and layer not in (None, "platform")
                    and not (allowed and allowed.search(header))):
                yield "%s %s may not include <%s>" % (where, layer, header)
            continue
        if (src / header).is_file():
            target = pathlib.PurePosixPath(header).parts[0]
            if layer is None or target == layer or target in LAYERS[layer]:
                continue
            if is_test and target in TEST_EXTRA:
                continue
            yield "%s %s may not include %s" % (where, layer, header)
        elif "/" not in header and (support / header).is_file():
            if not is_test:
                yield "%s %s may not include %s (test support)" % (where, layer or "this file", header)
        elif layer is None and (path.parent / header).is_file():
            continue  # the target's own helpers beside it
        else:
            yield "%s %s does not exist under src/ or tests/support" % (where, header)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the tree to check (default: this checkout)")
    root = parser.parse_args().root.resolve()
    checked = 0
    found = []
    for path, layer in sources(root):
        checked += 1
        found += offences(root, path, layer)
    for line in found:
        print(line)
    sys.stdout.flush()  # the offences before the summary, also through one pipe
    if found:
        print("layers: %d files checked, %d offences" % (checked, len(found)), file=sys.stderr)
        return 1
    print("layers: %d files checked, no offence" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
