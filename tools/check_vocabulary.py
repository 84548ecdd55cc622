#!/usr/bin/env python3
"""Holds every spelling of the tool's words to their one declaration.

src/app/vocabulary.h declares the statuses of the library's calls, the kinds
of finding and of failure, and the exit statuses of both programs, each with
its value and name. This check reads those tables and finds the same words,
in the same order and with the same values, in:

- include/modmanifest.h: the enumerations mm_status, mm_finding_kind and
  mm_error_kind;
- docs/modmanifest.3.in: the lists of its STATUS and ERROR KINDS sections and
  the enumerations its TYPES section shows;
- docs/modmanifest.1.in and docs/modmanifest-verify.1.in: their EXIT STATUS
  lists;
- bindings/python/modmanifest/__init__.py: the classes FindingKind and
  ErrorKind, and Status unless the binding takes its names from the library
  at import (an IntEnum named "Status" made there), which then holds them;
- bindings/dotnet/src/Types.cs: the C# enums Status, FindingKind and
  ErrorKind, each name in PascalCase (MM_NOT_A_MOD: NotAMod);
- bindings/node: the names of the kinds of failure its addon gives
  (src/events.cpp, by value) and the types Status and ErrorCode of its
  declarations (index.d.ts).

    check_vocabulary.py [--root DIR]

Prints one line per offence and exits 1, or prints a summary and exits 0.
"""
import argparse
import pathlib
import re
import sys

VOCABULARY = "src/app/vocabulary.h"
ERROR_KIND = "src/failure/error_kind.h"
HEADER = "include/modmanifest.h"
PAGE = "docs/modmanifest.3.in"
WRITER_PAGE = "docs/modmanifest.1.in"
VERIFIER_PAGE = "docs/modmanifest-verify.1.in"
PYTHON = "bindings/python/modmanifest/__init__.py"
NODE_ADDON = "bindings/node/src/events.cpp"
NODE_TYPES = "bindings/node/index.d.ts"
DOTNET = "bindings/dotnet/src/Types.cs"

# Each table of the vocabulary, the C enumeration that spells it, and the
# Python class with the prefix its names drop.
TABLES = (
    ("statusWords", "mm_status", "Status", "MM_"),
    ("findingWords", "mm_finding_kind", "FindingKind", "MM_"),
    ("errorKindWords", "mm_error_kind", "ErrorKind", "MM_ERROR_"),
)


def strip_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", "", text, flags=re.S)


def enumerators(body):
    """[(name, value)] of an enumeration's body, values counted on where implicit."""
    found = []
    value = -1
    for item in body.split(","):
        item = item.strip()
        if not item:
            continue
        name, _, given = item.partition("=")
        value = int(given.strip(), 0) if given.strip() else value + 1
        found.append((name.strip(), value))
    return found


def cpp_constants(text):
    """{'Enumeration::member' or 'space::name': value} of the C++ declarations."""
    constants = {}
    for name, body in re.findall(r"enum class (\w+)\s*(?::\s*\w+\s*)?\{(.*?)\};", text, re.S):
        for member, value in enumerators(body):
            constants["%s::%s" % (name, member)] = value
    for space, body in re.findall(r"namespace (\w+) \{([^{}]*)\}", text):
        for name, value in re.findall(r"inline constexpr int (\w+) = (-?\d+);", body):
            constants["%s::%s" % (space, name)] = int(value)
    return constants


def vocabulary(root):
    """{table: [(value, name)]} as vocabulary.h declares them."""
    text = strip_comments((root / VOCABULARY).read_text(encoding="utf-8"))
    constants = cpp_constants(text + strip_comments((root / ERROR_KIND).read_text(encoding="utf-8")))
    tables = {}
    for table, body in re.findall(r"inline constexpr Word (\w+)\[\] = \{(.*?)\n\};", text, re.S):
        rows = []
        for value, name in re.findall(r'\{\s*([^,{}]+?),\s*"([^"]*)",', body):
            value = value.strip()
            of = re.fullmatch(r"of\((\w+::\w+)\)", value)
            key = of.group(1) if of else value
            rows.append((constants[key] if key in constants else int(key), name))
        tables[table] = rows
    return tables


def c_enumerations(text):
    """{enumeration: [(name, value)]} of a text's typedef enums."""
    return {name: enumerators(body)
            for name, body in re.findall(r"typedef enum (\w+)\s*\{(.*?)\}\s*\w+;", strip_comments(text), re.S)}


def page_section(text, title):
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(title), text, re.S | re.M)
    return match.group(1) if match else None


def page_list(section):
    """The terms of a section's .TP list, in order."""
    return re.findall(r"^\.TP\n\.B (\S+)", section, re.M)


def python_classes(text):
    """{class: [(name, value)]} of the enum classes of the binding."""
    classes = {}
    for name, body in re.findall(r"^class (\w+)\(enum\.\w+\):\n((?:    .*\n|\n)*)", text, re.M):
        classes[name] = [(member, int(value)) for member, value in re.findall(r"^    (\w+) = (-?\d+)$", body, re.M)]
    return classes


def ts_union(text, name):
    """The string literals of a TypeScript union type, in order."""
    match = re.search(r"export type %s =(.*?);" % name, text, re.S)
    return re.findall(r"'([^']*)'", match.group(1)) if match else None


def node_offences(root, words):
    """The Node.js binding's spellings."""
    addon = strip_comments((root / NODE_ADDON).read_text(encoding="utf-8"))
    match = re.search(r"errorKindName\(int kind\) noexcept \{.*?names\{(.*?)\};", addon, re.S)
    kinds = [name for _, name in words.get("errorKindWords", [])]
    named = re.findall(r'"([^"]*)"', match.group(1)) if match else None
    if named != kinds or [value for value, _ in words.get("errorKindWords", [])] != list(range(len(kinds))):
        yield "%s: errorKindName names %s, not %s by value" % (NODE_ADDON, named, kinds)
    types = (root / NODE_TYPES).read_text(encoding="utf-8")
    statuses = [name for _, name in words.get("statusWords", [])]
    if ts_union(types, "Status") != statuses:
        yield "%s: type Status is %s, not %s" % (NODE_TYPES, ts_union(types, "Status"), statuses)
    codes = ts_union(types, "ErrorCode") or []
    for kind in kinds[1:]:
        if kind not in codes:
            yield "%s: type ErrorCode lacks %s" % (NODE_TYPES, kind)
    for code in codes:
        if code not in kinds and code not in statuses:
            yield "%s: type ErrorCode has %s, which is no kind of failure or status" % (NODE_TYPES, code)


def csharp_enums(text):
    """{enum: [(name, value)]} of the public enums of a C# file."""
    return {name: enumerators(body)
            for name, body in re.findall(r"public enum (\w+)\s*\{(.*?)\}", strip_comments(text), re.S)}


def pascal_case(name):
    return "".join(word.capitalize() for word in name.split("_"))


def offences(root):
    words = vocabulary(root)
    header = c_enumerations((root / HEADER).read_text(encoding="utf-8"))
    page = (root / PAGE).read_text(encoding="utf-8")
    page_types = c_enumerations(page_section(page, "TYPES") or "")
    python_text = (root / PYTHON).read_text(encoding="utf-8")
    python = python_classes(python_text)
    from_library = re.search(r'enum\.IntEnum\("Status", ', python_text) is not None
    dotnet = csharp_enums((root / DOTNET).read_text(encoding="utf-8"))
    for table, enumeration, python_class, prefix in TABLES:
        wanted = [(name, value) for value, name in words.get(table, [])]
        if not wanted:
            yield "%s: no table %s" % (VOCABULARY, table)
            continue
        if header.get(enumeration) != wanted:
            yield "%s: enum %s is %s, not %s as %s says" % (HEADER, enumeration, header.get(enumeration), wanted,
                                                          table)
        if enumeration in page_types and page_types[enumeration] != wanted:
            yield "%s: TYPES shows enum %s as %s, not %s" % (PAGE, enumeration, page_types[enumeration], wanted)
        # Names the binding reads from the library at import are the header's own.
        if not (python_class == "Status" and python_class not in python and from_library):
            spelt = [(prefix + name, value) for name, value in python.get(python_class, [])]
            if spelt != wanted:
                yield "%s: class %s is %s, not %s" % (PYTHON, python_class, spelt, wanted)
        spelt = dotnet.get(python_class)
        if spelt != [(pascal_case(name[len(prefix):]), value) for name, value in wanted]:
            yield "%s: enum %s is %s, not %s" % (DOTNET, python_class, spelt, wanted)
    for title, table in (("STATUS", "statusWords"), ("ERROR KINDS", "errorKindWords")):
        section = page_section(page, title)
        names = [name for _, name in words.get(table, [])]
        if section is None:
            yield "%s: no section %s" % (PAGE, title)
        elif page_list(section) != names:
            yield "%s: %s lists %s, not %s" % (PAGE, title, page_list(section), names)
    yield from node_offences(root, words)
    if "mm_error_kind" not in page_types:
        yield "%s: TYPES shows no enum mm_error_kind" % PAGE
    for path, table in ((WRITER_PAGE, "writerExitWords"), (VERIFIER_PAGE, "verifierExitWords")):
        section = page_section((root / path).read_text(encoding="utf-8"), "EXIT STATUS")
        values = [str(value) for value, _ in words.get(table, [])]
        if section is None:
            yield "%s: no section EXIT STATUS" % path
        elif page_list(section) != values:
            yield "%s: EXIT STATUS lists %s, not %s" % (path, page_list(section), values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the tree to check (default: this checkout)")
    root = parser.parse_args().root.resolve()
    found = list(offences(root))
    for line in found:
        print(line)
    if found:
        print("vocabulary: %d offence%s" % (len(found), "" if len(found) == 1 else "s"), file=sys.stderr)
        return 1
    print("vocabulary: %d tables, each spelt alike everywhere" % (len(TABLES) + 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
