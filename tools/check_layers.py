#!/usr/bin/env python3
"""Checks every include in src/ and tests/support against the folders' CMake files.

Each folder src/X is one layer, the library mm_X its CMakeLists.txt defines. A
file of layer X may include its own layer's headers and those of the layers
X's targets name in target_link_libraries: directly, not through another layer,
so each CMake file says all that its folder uses. Nor may it reach any other
layer's header through the project headers it includes and those they include
in turn: a header that hands its users a layer they do not link is named with
the path of includes that leads there. The graph must be acyclic. Unit tests
(*_test.cpp) may in addition include the test support in tests/support and the
platform seam (the double needs it). tests/support serves the tests of every
layer: it may use any layer, and a test reaches through it only what the
test's own layer may. fuzz/*.cpp and bench/*.cpp may include any layer and any
header.

In angle brackets, outside src/platform: the C++ standard library's headers,
and the ones a folder's CMake file declares for its code with
set_property(TARGET mm_X PROPERTY MM_SYSTEM_HEADERS ...), and for its unit
tests with MM_TEST_SYSTEM_HEADERS. Unit tests and tests/support are built with
GoogleTest and may include its headers.

docs/architecture.md embeds the graph as --graph prints it, between two marker
lines; the check fails when that copy is stale, and --write-docs refreshes it.

    check_layers.py [--root DIR] [--graph | --write-docs]

Prints one line per offence and exits 1, or prints a summary and exits 0.
"""
import argparse
import dataclasses
import pathlib
import re
import sys

SEAM = "platform"
SUPPORT = "tests/support"
# The library's public interface, include/modmanifest.h, is its layer's own.
INTERFACE = "include"
INTERFACE_LAYER = "lib"
# The highest layer the test support may use; what a test reaches through it
# is held to the test's own layer.
SUPPORT_BASE = "app"
TEST_FRAMEWORK = ("gtest/", "gmock/")
# C++20's library headers and its C compatibility headers; no <stdio.h> forms,
# which would let any header of the C library or the system in.
STANDARD_HEADERS = frozenset("""
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
    condition_variable coroutine deque exception execution filesystem format forward_list fstream
    functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
    locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
    ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
    stop_token streambuf string string_view strstream syncstream system_error thread tuple type_traits
    typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
    cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())
DOCS = "docs/architecture.md"
GRAPH_BEGIN = "<!-- layer graph: printed by tools/check_layers.py --graph -->"
GRAPH_END = "<!-- end of layer graph -->"

INCLUDE_LINE = re.compile(r"^\s*#\s*include(?:_next)?\b")
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp", ".cpp", ".cc", ".cxx")
CMAKE_TOKEN = re.compile(r'#[^\n]*|"(?:\\.|[^"\\])*"|[()]|[^\s()#"]+|\s+')
CMAKE_NAME = re.compile(r"[A-Za-z_]\w*")


@dataclasses.dataclass
class Layer:
    """A folder of src/ as its CMake file states it."""
    cmake: str  # its CMakeLists.txt, as shown in offences
    uses: dict = dataclasses.field(default_factory=dict)  # layer: line of the link
    headers: set = dataclasses.field(default_factory=set)
    test_headers: set = dataclasses.field(default_factory=set)


def cmake_commands(path):
    """(command in lower case, [(line, argument)]) of each call in a CMake file."""
    text = path.read_text(encoding="utf-8", errors="replace")
    line = 1
    word = None  # the name before a "(" that opens a call
    call = None
    depth = 0
    for token in CMAKE_TOKEN.findall(text):
        at = line
        line += token.count("\n")
        if token.isspace() or token.startswith("#"):
            continue
        if call is None:
            if token == "(" and word is not None:
                call, depth = (word.lower(), []), 1
            word = token if CMAKE_NAME.fullmatch(token) else None
        elif token == "(":
            depth += 1
        elif token == ")":
            depth -= 1
            if depth == 0:
                yield call
                call = word = None
        else:
            call[1].append((at, token[1:-1] if token.startswith('"') else token))


def read_layers(root):
    """{layer: Layer} as src/*/CMakeLists.txt state them."""
    commands = {}
    owners = {}  # target: the folder whose CMake file defines it
    for cmake in sorted((root / "src").glob("*/CMakeLists.txt")):
        folder = cmake.parent.name
        commands[folder] = list(cmake_commands(cmake))
        for command, arguments in commands[folder]:
            if command in ("add_library", "add_executable") and arguments:
                owners[arguments[0][1]] = folder
    layers = {folder: Layer("src/%s/CMakeLists.txt" % folder)
              for folder in commands if owners.get("mm_" + folder) == folder}
    for folder, layer in layers.items():
        for command, arguments in commands[folder]:
            names = [name for _, name in arguments]
            if command == "target_link_libraries" and names and owners.get(names[0]) == folder:
                for at, name in arguments[1:]:
                    used = owners.get(name)  # None for mm_warnings, system libraries, keywords
                    if used in layers and used != folder:
                        layer.uses.setdefault(used, at)
            elif command == "set_property" and names[:1] == ["TARGET"] and "PROPERTY" in names[:-1]:
                named = names.index("PROPERTY")
                declared = {"MM_SYSTEM_HEADERS": layer.headers,
                            "MM_TEST_SYSTEM_HEADERS": layer.test_headers}.get(names[named + 1])
                if declared is not None and any(owners.get(name) == folder for name in names[1:named]):
                    declared.update(header for value in names[named + 2:]
                                    for header in value.split(";") if header)
    return layers


def cycles(layers):
    """(layer, used, cycle) for each link that closes a cycle, walking from the top."""
    state = {}
    found = []

    def walk(path):
        layer = path[-1]
        state[layer] = "open"
        for used in sorted(layers[layer].uses):
            if state.get(used) == "open":
                found.append((layer, used, [layer] + path[path.index(used):]))
            elif used not in state:
                walk(path + [used])
        state[layer] = "done"

    for layer in sorted(layers):
        if layer not in state:
            walk([layer])
    return found


def support_uses(layers):
    base = layers.get(SUPPORT_BASE)
    return ({SUPPORT_BASE, SEAM} | set(base.uses if base else ())) & set(layers)


def graph_text(layers):
    """One line per layer, the highest first; then the test support's."""
    heights = {}

    def height(layer):
        if layer not in heights:
            heights[layer] = 0  # where a cycle comes back
            heights[layer] = max((height(used) + 1 for used in layers[layer].uses), default=0)
        return heights[layer]

    order = sorted(layers, key=lambda layer: (-height(layer), layer))
    lines = ["%s -> %s" % (layer, ", ".join(sorted(layers[layer].uses)) or "nothing") for layer in order]
    lines.append("%s -> %s" % (SUPPORT, ", ".join(sorted(support_uses(layers))) or "nothing"))
    return "\n".join(lines) + "\n"


def sources(root):
    """(path, layer: a folder of src/, SUPPORT, or None for code that may include any layer)."""
    for path in sorted((root / "src").rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path, path.relative_to(root / "src").parts[0]
    for path in sorted((root / "tests" / "support").rglob("*")):
        if path.is_file() and path.suffix in (".h", ".cpp"):
            yield path, SUPPORT
    for folder in ("fuzz", "bench"):
        for path in sorted((root / folder).glob("*.cpp")):
            yield path, None


def system_header_refusal(layers, layer, is_test, header):
    """Why the file may not include <header>, or None if it may."""
    if layer in (None, SEAM) or header in STANDARD_HEADERS:
        return None
    if (is_test or layer == SUPPORT) and header.startswith(TEST_FRAMEWORK):
        return None
    if layer == SUPPORT:
        return "only the standard library's and GoogleTest's headers"
    declared = layers[layer].headers | (layers[layer].test_headers if is_test else set())
    if header in declared:
        return None
    properties = "MM_SYSTEM_HEADERS or MM_TEST_SYSTEM_HEADERS" if is_test else "MM_SYSTEM_HEADERS"
    return "no standard header, nor in %s's %s" % (layers[layer].cmake, properties)


def reach_of(layers, path, layer):
    """The layers whose headers a file of `layer` may include; None for any."""
    if layer is None:
        return None
    if layer == SUPPORT:
        return support_uses(layers)
    return {layer, *layers[layer].uses, *((SEAM,) if path.name.endswith("_test.cpp") else ())}


class Includes:
    """The project headers each file includes, read once: (line, as spelled, path)."""

    def __init__(self, root):
        self.src = root / "src"
        self.support = root / "tests" / "support"
        self.read = {}

    def __call__(self, path):
        if path not in self.read:
            found = []
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(2)
                if (self.src / header).is_file():
                    found.append((number, header, self.src / header))
                elif match.group(1) == '"' and "/" not in header and (self.support / header).is_file():
                    found.append((number, header, self.support / header))
            self.read[path] = found
        return self.read[path]

    def layer_of(self, path):
        return SUPPORT if path.parent == self.support else path.relative_to(self.src).parts[0]


def reach_offences(root, layers, includes, path, layer):
    """Each layer a file reaches, through an include of another layer's header
    or the test support, that its own may not use: named once an include line,
    by the shortest path of includes. What it reaches through its own layer's
    headers is theirs to answer for."""
    reach = reach_of(layers, path, layer)
    if reach is None or layer not in layers:
        return
    shown = path.relative_to(root).as_posix()
    for number, spelled, header in includes(path):
        first = includes.layer_of(header)
        if first == layer or (first != SUPPORT and first not in reach):
            continue  # its own layer's, or an include refused already
        paths = {header: [spelled]}
        queue = [header]
        leaked = {}  # layer: the path of includes that first reaches it
        for current in queue:
            for _, inner_spelled, inner in includes(current):
                if inner in paths:
                    continue
                paths[inner] = paths[current] + [inner_spelled]
                queue.append(inner)
                used = includes.layer_of(inner)
                if used in layers and used not in reach and used not in leaked:
                    leaked[used] = paths[inner]
        for used, chain in sorted(leaked.items()):
            yield "%s:%d: %s reaches %s through %s: %s links no mm_%s" % (
                shown, number, layer, chain[-1], " -> ".join(chain), layers[layer].cmake, used)


def include_offences(root, layers, path, layer):
    src = root / "src"
    support = root / "tests" / "support"
    interface = root / INTERFACE
    is_test = path.name.endswith("_test.cpp")
    shown = path.relative_to(root).as_posix()
    if layer not in (None, SUPPORT) and (path.parent == src or layer not in layers):
        yield "%s:1: lies in no layer (%s)" % (shown, ", ".join(sorted(layers)))
        return
    reach = reach_of(layers, path, layer)
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    for number, line in enumerate(lines, 1):
        if not INCLUDE_LINE.match(line):
            continue
        where = "%s:%d:" % (shown, number)
        match = INCLUDE.match(line)
        if not match:
            yield "%s an include this check cannot follow: %s" % (where, line.strip())
            continue
        kind, header = match.groups()
        # The layers' folder is on the include path: <fs/file.h> is the layer's own.
        if kind == "<" and not (src / header).is_file():
            refusal = system_header_refusal(layers, layer, is_test, header)
            if refusal:
                yield "%s %s may not include <%s>: %s" % (where, layer, header, refusal)
            continue
        if (src / header).is_file():
            target = pathlib.PurePosixPath(header).parts[0]
            if layer is None or target in reach:
                continue
            if layer == SUPPORT:
                yield "%s %s may not include %s: it may use %s" % (
                    where, layer, header, ", ".join(sorted(reach)))
            else:
                yield "%s %s may not include %s: %s links no mm_%s" % (
                    where, layer, header, layers[layer].cmake, target)
        elif kind == '"' and "/" not in header and (interface / header).is_file():
            if layer is not None and INTERFACE_LAYER not in reach:
                yield "%s %s may not include %s: %s links no mm_%s" % (
                    where, layer, header, layers[layer].cmake, INTERFACE_LAYER)
        elif "/" not in header and (support / header).is_file():
            if not is_test and layer != SUPPORT:
                yield "%s %s may not include %s (test support)" % (where, layer or "this file", header)
        elif layer is None and (path.parent / header).is_file():
            continue  # the target's own helpers beside it
        else:
            yield "%s %s does not exist under src/, include/ or tests/support" % (where, header)


def cycle_offences(layers):
    for layer, used, cycle in cycles(layers):
        yield "%s:%d: %s links mm_%s, which makes a cycle: %s" % (
            layers[layer].cmake, layers[layer].uses[used], layer, used, " -> ".join(cycle))


def graph_block(lines):
    """The slice of lines between the markers, or None."""
    if GRAPH_BEGIN in lines:
        begin = lines.index(GRAPH_BEGIN) + 1
        if GRAPH_END in lines[begin:]:
            return slice(begin, lines.index(GRAPH_END, begin))
    return None


def fenced(graph):
    return ["```"] + graph.splitlines() + ["```"]


def docs_offences(root, graph):
    docs = root / DOCS
    lines = docs.read_text(encoding="utf-8").split("\n") if docs.is_file() else []
    block = graph_block(lines)
    if block is None:
        yield "%s:1: no layer graph between the lines %s and %s" % (DOCS, GRAPH_BEGIN, GRAPH_END)
    elif lines[block] != fenced(graph):
        yield "%s:%d: the layer graph differs from what tools/check_layers.py --graph prints; " \
              "refresh it with --write-docs" % (DOCS, block.start + 1)


def write_docs(root, graph):
    """Puts the graph between the markers; False if they are not there."""
    docs = root / DOCS
    lines = docs.read_text(encoding="utf-8").split("\n") if docs.is_file() else []
    block = graph_block(lines)
    if block is None:
        return False
    lines[block] = fenced(graph)
    docs.write_text("\n".join(lines), encoding="utf-8", newline="\n")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the tree to check (default: this checkout)")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--graph", action="store_true", help="print the layer graph and exit")
    action.add_argument("--write-docs", action="store_true",
                        help="refresh the graph in %s, then check" % DOCS)
    arguments = parser.parse_args()
    root = arguments.root.resolve()
    layers = read_layers(root)
    graph = graph_text(layers)
    if arguments.graph:
        sys.stdout.write(graph)
        return 0
    if arguments.write_docs and not write_docs(root, graph):
        print("error: %s has no lines %s and %s to write the graph between" % (DOCS, GRAPH_BEGIN, GRAPH_END),
              file=sys.stderr)
        return 1
    checked = 0
    found = list(cycle_offences(layers))
    includes = Includes(root)
    for path, layer in sources(root):
        checked += 1
        found += include_offences(root, layers, path, layer)
        found += reach_offences(root, layers, includes, path, layer)
    found += docs_offences(root, graph)
    for line in found:
        print(line)
    sys.stdout.flush()  # the offences before the summary, also through one pipe
    if found:
        counted = "offence" if len(found) == 1 else "offences"
        print("layers: %d files checked, %d %s" % (checked, len(found), counted), file=sys.stderr)
        return 1
    print("layers: %d files checked, %d layers, no offence" % (checked, len(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
