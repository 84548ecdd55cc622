#!/usr/bin/env python3
"""End-to-end tests of the built modmanifest-verify program.

Each case writes a mod's manifest with the built modmanifest, changes the tree
or the manifest, runs the verifier and compares its exit status, standard
output and standard error byte for byte.

    run_verify_e2e.py --exe WRITER --verify VERIFIER [--runner WINE_RUN] --platform windows|posix [--library]

With --library, both are the programs rebuilt over the C interface
(tests/library_programs); see run_e2e.PROGRAM_ONLY.
"""
import argparse
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_e2e as base  # noqa: E402
from run_e2e import execute, give_to_nobody, host, sep  # noqa: E402
from trees import Link, build, pattern  # noqa: E402

OPTS = None  # parsed command line, set in main()
LAYOUT = {
    "mod.ini": b"[mod]\nname=v\n",
    "readme.txt": b"read me\n",
    "Data": {"big.bin": pattern(70000, 1), "deep": {"x.txt": b"x" * 10, "y.txt": b""}},
}


def windows():
    return OPTS.platform == "windows"


def eol():
    """The verifier's line end: the platform's own."""
    return b"\r\n" if windows() else b"\n"


def lines(*texts):
    return b"".join((t if isinstance(t, bytes) else t.encode()) + eol() for t in texts)


def manual_text():
    """The verifier's manual page as its words read: the macros' words joined
    as they print (bold and italic alternating without a space), the escapes
    undone, all on one line."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "modmanifest-verify.1.in")
    words = []
    with open(page, encoding="utf-8") as f:
        for line in f:
            macro, _, rest = line.rstrip("\n").partition(" ")
            if not macro.startswith("."):
                words.append(line.strip())
                continue
            args = [quoted or plain for quoted, plain in re.findall(r'"([^"]*)"|(\S+)', rest)]
            if macro in (".B", ".I"):
                words.append(" ".join(args))
            elif len(macro) == 3 and set(macro[1:]) <= set("BIR"):
                words.append("".join(args))
    text = " ".join(words)
    for escape, plain in (("\\-", "-"), ("\\e", "\\"), ("\\&", ""), ("\\(dq", '"'), ("\\fR", "")):
        text = text.replace(escape, plain)
    return text


def summary(shown, checked, changed=0, missing=0, extra=0, unreadable=0):
    text = "%s: %d %s checked, %d changed, %d missing, %d extra, %d unreadable" % (
        shown, checked, "file" if checked == 1 else "files", changed, missing, extra, unreadable)
    if changed + missing + extra + unreadable == 0:
        text += "; OK"
    return text


class VerifyE2E(base.TreeCase):
    def command(self, exe, args):
        return ([OPTS.runner] if OPTS.runner else []) + [exe] + list(args)

    def mod(self, name="m", layout=LAYOUT):
        """A mod tree with its manifest just written by the writer."""
        root = self.tree(name, layout)
        status, out, err = execute(self.command(OPTS.exe, [host(root)]), cwd=self.tmp)
        self.assertEqual((status, out, err), (0, b"", b""), "the writer must succeed")
        return root

    def verify(self, *args, unprivileged=False, timeout=120):
        cmd = self.command(OPTS.verify, args)
        if unprivileged:
            cmd = base.unprivileged_command(self, cmd, self.tmp)
        return execute(cmd, cwd=self.tmp, timeout=timeout)

    def assertDocumented(self, message):
        """The message is in the manual page, a variable part at its end
        (a quoted option, a line number) as the page names it."""
        stem = re.sub(r"('[^']*'|\d+\))$", "", message)
        self.assertTrue(stem in manual_text(), "the manual page does not list %r" % stem)

    def manifest_of(self, root):
        return os.path.join(root, "mod.manifest")

    def write_manifest(self, root, data):
        with open(self.manifest_of(root), "wb") as f:
            f.write(data)

    def read_manifest(self, root):
        with open(self.manifest_of(root), "rb") as f:
            return f.read()

    # -- trees that match

    def test_a_freshly_written_tree_verifies(self):
        m = self.mod()
        self.assertEqual(self.verify(host(m)), (0, b"", lines(summary(host(m), 5))))
        self.assertEqual(self.verify("--quiet", host(m)), (0, b"", b""))
        # Relative names are shown as given.
        self.assertEqual(self.verify("--", "m"), (0, b"", lines(summary("m", 5))))

    def test_the_other_platforms_order_verifies(self):
        m = self.mod()
        written = self.read_manifest(m).split(b"\r\n")[:-1]
        for order in (sorted(written), sorted(written, key=bytes.upper), list(reversed(written))):
            self.write_manifest(m, b"".join(line + b"\r\n" for line in order))
            self.assertEqual(self.verify("--quiet", host(m)), (0, b"", b""))

    def test_an_empty_tree_verifies(self):
        m = self.mod(layout={"mod.ini": b""})
        os.remove(os.path.join(m, "mod.ini"))
        os.mkdir(os.path.join(m, "mod.ini"))  # an entry named mod.ini, not listed
        self.write_manifest(m, b"")
        self.assertEqual(self.verify(host(m)), (0, b"", lines(summary(host(m), 0))))

    def test_many_files_fit_the_descriptors_of_one(self):
        if windows():
            self.skipTest("a descriptor limit is set the POSIX way")
        one_layout, many_layout = base.many_files_deep_down()
        one, many = self.mod("one", one_layout), self.mod("many", many_layout)

        def check(root, nofile):
            return execute(self.command(OPTS.verify, [root]), cwd=self.tmp, nofile=nofile)
        lowest = base.lowest_descriptor_limit(lambda n: check(one, n) == (0, b"", lines(summary(one, 2))))
        # Once readable files were unreadable, more of them open at once.
        self.assertEqual(check(many, lowest), (0, b"", lines(summary(many, 16))), "descriptor limit %d" % lowest)

    def test_hundreds_of_findings_behind_a_long_file(self):
        m = self.mod("m", base.behind_a_long_file())
        self.assertEqual(self.verify(host(m)), (0, b"", lines(summary(host(m), 602))))
        # Each small file one byte longer: a finding made without a read,
        # many waiting for the long file's digest, in the walk's order.
        small = [line.split(b"\t")[0].decode() for line in self.read_manifest(m).split(b"\r\n")
                 if line.startswith(b"d")]
        for path in small:
            with open(os.path.join(m, path.replace("\\", os.sep)), "ab") as f:
                f.write(b"+")
        self.assertEqual(self.verify(host(m)), (1, lines(*("changed\t%s\t%s" % (host(m), path) for path in small)),
                                                lines(summary(host(m), 602, changed=600))))

    def test_nested_mods_verify_when_the_inner_one_is_written_first(self):
        # The inner manifest is a file of the outer tree: written after the
        # outer one, it is no longer the file that one lists.
        outer = self.tree("outer", {"mod.ini": b"o", "inner": {"mod.ini": b"i", "a.txt": b"a"}})
        inner = os.path.join(outer, "inner")
        listed = "inner\\mod.manifest"

        def write_and_verify(*order):
            status, out, err = execute(self.command(OPTS.exe, [host(d) for d in order]), cwd=self.tmp)
            self.assertEqual((status, out, err), (0, b"", b""), "the writer must succeed")
            return self.verify("--quiet", host(inner)), self.verify(host(outer))

        cases = [
            ("outer first, the inner manifest new", (outer, inner), lambda: None,
             (1, lines("extra\t%s\t%s" % (host(outer), listed)), lines(summary(host(outer), 4, extra=1)))),
            ("inner first", (inner, outer), lambda: None, (0, b"", lines(summary(host(outer), 4)))),
            ("outer first, the inner tree changed", (outer, inner), lambda: build(inner, {"b.txt": b"b"}),
             (1, lines("changed\t%s\t%s" % (host(outer), listed)), lines(summary(host(outer), 5, changed=1)))),
            ("inner first again", (inner, outer), lambda: None, (0, b"", lines(summary(host(outer), 5)))),
        ]
        for name, order, change, outer_result in cases:
            with self.subTest(name):
                change()
                inner_result, got = write_and_verify(*order)
                self.assertEqual(inner_result, (0, b"", b""))
                self.assertEqual(got, outer_result)

    # -- trees that differ

    def test_each_change_is_found(self):
        def one_byte(m):
            with open(os.path.join(m, "Data", "big.bin"), "r+b") as f:
                f.seek(40000)
                f.write(b"\0")

        def truncated(m):
            with open(os.path.join(m, "Data", "big.bin"), "r+b") as f:
                f.truncate(65536)

        def replaced_by_folder(m):
            os.remove(os.path.join(m, "readme.txt"))
            build(os.path.join(m, "readme.txt"), {"inner": b"i"})

        def case_changed(m):
            os.rename(os.path.join(m, "Data", "deep", "x.txt"), os.path.join(m, "Data", "deep", "X.txt"))

        cases = [
            ("one byte", one_byte, ["changed\tDIR\tData\\big.bin"], (5, 1, 0, 0)),
            ("truncated", truncated, ["changed\tDIR\tData\\big.bin"], (5, 1, 0, 0)),
            ("added", lambda m: build(m, {"Data": {"new": b""}}), ["extra\tDIR\tData\\new"], (6, 0, 0, 1)),
            ("removed", lambda m: os.remove(os.path.join(m, "Data", "deep", "y.txt")),
             ["missing\tDIR\tData\\deep\\y.txt"], (5, 0, 1, 0)),
            ("replaced by a folder", replaced_by_folder,
             ["extra\tDIR\treadme.txt\\inner", "missing\tDIR\treadme.txt"], (6, 0, 1, 1)),
            ("letter case", case_changed,
             [] if windows() else ["extra\tDIR\tData\\deep\\X.txt", "missing\tDIR\tData\\deep\\x.txt"],
             (5, 0, 0, 0) if windows() else (6, 0, 1, 1)),
        ]
        if not windows():
            cases.append(("unprintable name", lambda m: build(m, {"a\x01\x7f": b""}),
                          ["extra\tDIR\ta\\x01\\x7f"], (6, 0, 0, 1)))
        # Line splitters would cut the finding in two; a C1 control acts on a terminal.
        cases.append(("line separator", lambda m: build(m, {"a\u2028b\u0085c\u009b": b""}),
                      ["extra\tDIR\ta\\xe2\\x80\\xa8b\\xc2\\x85c\\xc2\\x9b"], (6, 0, 0, 1)))
        for name, change, findings, (checked, changed, missing, extra) in cases:
            with self.subTest(name):
                m = self.mod(name.replace(" ", "_"))
                change(m)
                status, out, err = self.verify(host(m))
                # Findings come in the walk's order, then the missing ones.
                got = sorted(out.split(eol())[:-1]) if out else []
                self.assertEqual(got, sorted(f.replace("DIR", host(m)).encode() for f in findings))
                self.assertTrue(out == b"" or out.endswith(eol()))
                self.assertEqual(err, lines(summary(host(m), checked, changed, missing, extra)))
                self.assertEqual(status, 1 if findings else 0)

    def test_findings_for_scripts(self):
        m = self.mod()
        with open(os.path.join(m, "readme.txt"), "wb") as f:
            f.write(b"READ ME\n")
        odd = "caf\u00e9 \u2014 x" if windows() else "a\x01b\x9bc"
        build(m, {"Data": {odd: b""}})
        # The README's own awk line: the third field is the path and nothing more.
        status, out, _ = self.verify("--quiet", host(m))
        self.assertEqual(status, 1)
        changed = [line.split(b"\t")[2] for line in out.split(eol())[:-1] if line.startswith(b"changed\t")]
        self.assertEqual(changed, [b"readme.txt"])
        # -z: each finding ended by a NUL, the name's own bytes (escaped without it).
        status, out, err = self.verify("-z", host(m))
        self.assertEqual((status, err), (1, lines(summary(host(m), 6, changed=1, extra=1))))
        findings = out.split(b"\0")
        self.assertEqual(findings[-1], b"")
        self.assertEqual(sorted(findings[:-1]), sorted(
            b"%s\t%s\t%s" % (kind, host(m).encode(), path) for kind, path in
            ((b"changed", b"readme.txt"), (b"extra", b"Data\\" + odd.encode("utf-8", "surrogateescape")))))

    def test_lines_in_other_letter_case(self):
        m = self.mod(layout={"mod.ini": b"", "zeta.txt": b"z", "\u00e9t\u00e9.txt": b"e",
                             "Data": {"Omega.txt": b"o"}})
        renamed = {"zeta.txt": "Zeta.txt", "\u00e9t\u00e9.txt": "\u00c9t\u00e9.txt",
                   "Data\\Omega.txt": "DATA\\omega.TXT"}
        text = self.read_manifest(m).decode("utf-8")
        for old, new in renamed.items():
            text = text.replace(old + "\t", new + "\t")
        self.write_manifest(m, text.encode("utf-8"))
        status, out, err = self.verify(host(m))
        if windows():
            # Names compare as the system compares them: each file matches
            # the line of its name in other letter case, ASCII or not.
            self.assertEqual((status, out, err), (0, b"", lines(summary(host(m), 4))))
        else:
            self.assertEqual(status, 1)
            self.assertEqual(sorted(out.split(eol())[:-1]), sorted(
                ("%s\t%s\t%s" % (kind, host(m), path)).encode()
                for old, new in renamed.items() for kind, path in (("extra", old), ("missing", new))))

    def test_the_first_line_alone_may_not_begin_with_a_byte_order_mark(self):
        bom = "\ufeffx"
        # The only file: its line would open the manifest, where a reader
        # takes U+FEFF for a byte-order mark.
        alone = self.tree("alone", {"mod.ini": {}, bom: b"x"})
        status, out, err = execute(self.command(OPTS.exe, [host(alone)]), cwd=self.tmp)
        self.assertEqual((status, out), (1, b""))
        # The writer's own messages end in CR LF everywhere.
        self.assertEqual(err, base.lines("%s%s%s: the name cannot be written into a manifest line"
                                         " (it begins with a byte-order mark)" % (host(alone), sep(), bom)))
        self.assertEqual(self.read_manifest(alone), b"")
        # Anywhere else it is a character of the name (once refused wherever
        # it stood): written, and verified.
        for attempt in range(20):
            layout = {"mod.ini": b"", bom: b"x", "f%d" % attempt: b"f"}
            root = build(os.path.join(self.tmp, "later%d" % attempt), layout)
            if base.listing(root)[0] != bom:
                break
        else:
            self.fail("the listing always puts %r first" % bom)
        root = self.mod("later%d" % attempt, layout)
        written = self.read_manifest(root)
        self.assertEqual(written, base.expected_manifest(root))
        self.assertIn(b"\r\n" + bom.encode() + b"\t1\t", written)
        self.assertEqual(self.verify(host(root)), (0, b"", lines(summary(host(root), 3))))
        # Only at the manifest's very start does the verifier refuse it.
        at = written.index(b"\r\n" + bom.encode()) + 2
        end = written.index(b"\r\n", at) + 2
        self.write_manifest(root, written[at:end] + written[:at] + written[end:])
        self.assertEqual(self.verify(host(root)), (2, b"", lines(
            "%s%smod.manifest:1: the path begins with a byte-order mark" % (host(root), sep()))))

    # -- what cannot be checked

    def test_malformed_manifests_are_refused_with_the_line(self):
        good = b"mod.ini\t0\t" + b"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
        cases = [
            (good + b"\r\n" + good, 2, "the last line does not end in CR LF"),
            (good + b"\n", 1, "the line does not end in CR LF"),
            (good + b"\r\n\r\n", 2, "the line is empty"),
            (b"\xff" + good + b"\r\n", 1, "the line is not valid UTF-8"),
            (good.replace(b"\t0\t", b"\t00\t") + b"\r\n", 1,
             "the size is not a decimal number of 64 bits without leading zeros"),
            (good.replace(b"e3b0", b"E3B0") + b"\r\n", 1, "the digest is not 64 lowercase hexadecimal digits"),
            (good.replace(b"mod.ini", b"..\\mod.ini") + b"\r\n", 1,
             "the path has an empty, \".\" or \"..\" component"),
            (good.replace(b"mod.ini", b"C:\\mod.ini") + b"\r\n", 1, "the path is not relative (it names a drive)"),
            (b"\xef\xbb\xbf" + good + b"\r\n", 1, "the path begins with a byte-order mark"),
            (good.replace(b"mod.ini", b"mod\0ini") + b"\r\n", 1, "the path holds a NUL byte"),
            (good.replace(b"mod.ini", b"mod.manifest") + b"\r\n", 1,
             "the path is reserved (mod.manifest or mod.version)"),
            (good + b"\r\n" + good.replace(b"mod.ini", b"mod.version") + b"\r\n", 2,
             "the path is reserved (mod.manifest or mod.version)"),
            # Only the same bytes are listed twice: MOD.INI beside mod.ini is not, on either platform.
            (good + b"\r\n" + good.replace(b"mod.ini", b"MOD.INI") + b"\r\n" + good + b"\r\n",
             3, "the path is listed twice (first on line 1)"),
        ]
        m = self.mod()
        for data, line, what in cases:
            with self.subTest(what):
                self.write_manifest(m, data)
                self.assertEqual(self.verify(host(m)),
                                 (2, b"", lines("%s%smod.manifest:%d: %s" % (host(m), sep(), line, what))))
                self.assertDocumented(what)

    def test_what_the_writer_writes_verifies_whatever_the_names(self):
        # Names that differ in letter case only, or fold alike (k and U+212A
        # KELVIN SIGN), are two files to Wine on a Linux folder too; ':' and
        # U+FEFF below the top are plain characters of a name, and so are
        # dots that make no "." or ".." name.
        # Names whose dots at the end the plain path drops are opened as found.
        layout = {"mod.ini": b"", "k": b"k", "\u212a": b"kelvin", "..data": b"d", "Mod.Version": b"V",
                  "...": b"three",
                  "Data": {"a.txt": b"a", "A.txt": b"A", "C:x": b"c", "\ufeffx": b"bom", "mod.version": b"v",
                           "..data": b"dd", "a..b": b"ab", "...": b"sub three"}}
        m = self.mod(layout=layout)
        written = self.read_manifest(m)
        self.assertEqual(written, base.expected_manifest(m))
        for path in ("..data", "Data\\..data", "Data\\a..b", "...", "Data\\...", "Mod.Version"):
            self.assertIn(b"\n" + path.encode() + b"\t", b"\n" + written)
        self.assertEqual(self.verify(host(m)), (0, b"", lines(summary(host(m), written.count(b"\n")))))
        # A name at the top that a reader would take for a drive fails the
        # writer for that file: it gets no line.
        if not windows():  # Wine shows no ':' in a name
            root = self.tree("top", {"mod.ini": b"", "C:x": b"x"})
            status, out, err = execute(self.command(OPTS.exe, [host(root)]), cwd=self.tmp)
            self.assertEqual((status, out), (1, b""))
            self.assertEqual(err, base.lines("%s/C:x: the name cannot be written into a manifest line"
                                             " (it names a drive)" % root))

    def test_names_the_system_would_rewrite_are_checked_as_found(self):
        # The manifest as the writer on Linux writes it; each tree its own
        # run, bounded. Once the plain path reached another file: x. checked
        # against x (and a change to it not seen), d.\g missing with d.\f
        # extra, e. "Path not found.", mod.manifest. changed (the manifest
        # itself read), aux and com1 a hang, nul.txt changed, con unreadable.
        cases = [
            ("trailing dot", {"x": b"AAAA", "x.": b"BBBB"}, "x."),
            ("trailing blank", {"y": b"AAAA", "y ": b"BBBB"}, "y "),
            ("folder with a trailing dot", {"d": {"f": b"f"}, "d.": {"g": b"g"}}, "d.\\g"),
            ("lone folder with a trailing dot", {"e.": {"h": b"h"}}, "e.\\h"),
            ("beside the manifest", {"mod.manifest.": b""}, None),
        ] + [("device name " + name, {name: b"8 bytes!"}, name) for name in ("aux", "com1", "nul.txt", "con")]
        for i, (what, layout, changed) in enumerate(cases):
            with self.subTest(what):
                m = self.tree("m%d" % i, dict({"mod.ini": b"i"}, **layout))
                self.write_manifest(m, base.expected_manifest(m))
                count = self.read_manifest(m).count(b"\n")
                # The device form of the argument ("\\.\Z:\...") drops trailing
                # dots and blanks as the plain form does: once x. was checked against x.
                for shown in (host(m),) + (("\\\\.\\" + host(m),) if windows() else ()):
                    self.assertEqual(self.verify(shown, timeout=60), (0, b"", lines(summary(shown, count))))
                if changed is None:
                    continue
                # The same size, other bytes.
                path = os.path.join(m, *changed.split("\\"))
                with open(path, "r+b") as f:
                    first = f.read(1)
                    f.seek(0)
                    f.write(b"#" if first != b"#" else b"+")
                self.assertEqual(self.verify(host(m), timeout=60), (1, lines("changed\t%s\t%s" % (host(m), changed)),
                                                                    lines(summary(host(m), count, changed=1))))

    def test_a_found_name_holding_a_separator_is_unreadable(self):
        if not windows():
            self.skipTest("a Linux name holds no '/'; a '\\' in one is refused by the path's rule")
        # Wine passes a Linux name through as it is. Once the file a\b beside
        # folder a holding b was checked against that b's line, and folder
        # q\r was listed as q's r.
        layout = {"mod.ini": b"i", "a": {"b": b"inner"}, "a\\b": b"outer", "q\\r": {"s": b"s"}, "q": {"r": {}},
                  "x": b"AAAA", "x.": b"BBBB", "d": {"f": b"f"}, "d.": {"g": b"g"}}
        layout.update({name: b"8 bytes!" for name in ("aux", "com1", "nul.txt", "con")})
        m = self.tree("m", layout)
        # Every line but those of the two names, as the writer on Linux lists them.
        manifest = b"".join(line for full, line in base.trees.manifest_lines(m, listing=base.listing)
                            if os.path.basename(os.path.dirname(full)) != "q\\r" and
                            os.path.basename(full) != "a\\b")
        self.write_manifest(m, manifest)
        status, out, err = self.verify(host(m), timeout=60)
        refusal = ": the name cannot be written into a manifest line (it holds a tab, a line break or a backslash)"
        self.assertEqual((status, out), (2, lines("unreadable\t%s\ta\\b" % host(m), "unreadable\t%s\tq\\r" % host(m))))
        # The refused file a\b is among the files checked; the refused folder q\r is not.
        self.assertEqual(err, lines(host(m) + "\\a\\b" + refusal, host(m) + "\\q\\r" + refusal,
                                    summary(host(m), manifest.count(b"\n") + 1, unreadable=2)))

    def test_a_found_name_that_starts_with_a_separator_is_unreadable_in_its_folder(self):
        if not windows():
            self.skipTest("a Linux name holds no '/'; a '\\' in one is refused by the path's rule")
        # Once its path was taken from the root of the drive: the finding
        # named a file outside the mod (..\..\in).
        m = self.tree("m", {"mod.ini": b"i", "s": {"\\in": b"x"}})
        self.write_manifest(m, b"mod.ini\t1\t" + hashlib.sha256(b"i").hexdigest().encode() + b"\r\n")
        refusal = ": the name cannot be written into a manifest line (it holds a tab, a line break or a backslash)"
        self.assertEqual(self.verify(host(m), timeout=60),
                         (2, lines("unreadable\t%s\ts\\in" % host(m)),
                          lines(host(m) + "\\s\\\\in" + refusal, summary(host(m), 2, unreadable=1))))

    def test_a_top_level_mod_version_in_other_letter_case_is_listed(self):
        # Only "mod.version" itself is the version file. Once MOD.VERSION's
        # line, written on Linux, was refused on Windows ("the path is
        # reserved", status 2), and the Windows manifest left the file out.
        m = self.tree("m", {"mod.ini": b"i", "MOD.VERSION": b"upper", "mod.version": b"1.0"})
        expected = base.expected_manifest(m)
        self.assertIn(b"MOD.VERSION\t5\t", expected)
        self.write_manifest(m, expected)
        self.assertEqual(self.verify(host(m)), (0, b"", lines(summary(host(m), 2))))
        written = self.mod("w", {"mod.ini": b"i", "MOD.VERSION": b"upper", "mod.version": b"1.0"})
        self.assertEqual(self.read_manifest(written), expected)

    def test_usage(self):
        status, out, err = self.verify("--help")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: modmanifest-verify [--quiet] [-z] [--] DIR..." + eol()), out)
        self.assertEqual(out.count(b"\n"), out.count(eol()))
        self.assertNotIn(b"\r", out.replace(eol(), b""))
        status, out, err = self.verify("--version")
        self.assertEqual((status, err), (0, b""))
        self.assertRegex(out, rb"^modmanifest-verify \d+\.\d+\.\d+" + re.escape(eol()) + rb"$")
        m = self.mod()
        for args, message in ((["--bogus", host(m)], "unrecognized option '--bogus'"),
                              (["-q", host(m)], "invalid option '-q'"),
                              ([], "missing directory operand"),
                              (["--quiet", "--"], "missing directory operand")):
            with self.subTest(args):
                self.assertEqual(self.verify(*args), (2, b"", lines(
                    "modmanifest-verify: " + message,
                    "Try 'modmanifest-verify --help' for more information.")))
                self.assertDocumented("modmanifest-verify: " + message)
        self.assertDocumented("Try 'modmanifest-verify --help' for more information.")

    def test_a_bad_directory_is_named_and_the_others_still_checked(self):
        m = self.mod()
        os.remove(os.path.join(m, "readme.txt"))
        plain = self.mod("plain", {"mod.ini": b""})
        os.remove(os.path.join(plain, "mod.ini"))
        bare = self.mod("bare", {"mod.ini": b""})
        os.remove(os.path.join(bare, "mod.manifest"))
        absent = os.path.join(self.tmp, "absent")
        file = os.path.join(m, "readme.txt.not")
        with open(file, "wb"):
            pass
        status, out, err = self.verify("--quiet", host(absent), host(plain), host(bare), host(file), host(m))
        self.assertEqual(status, 2)
        self.assertEqual(out, lines("extra\t%s\treadme.txt.not" % host(m), "missing\t%s\treadme.txt" % host(m)))
        no_such = "No such file or directory" if not windows() else None
        got = err.split(eol())
        self.assertEqual(len(got), 5, err)
        self.assertTrue(got[0].startswith(host(absent).encode() + b": "), err)
        if no_such:
            self.assertEqual(got[0], ("%s: %s" % (host(absent), no_such)).encode())
        self.assertEqual(got[1], ("%s: not a mod directory (it holds no mod.ini)" % host(plain)).encode())
        self.assertEqual(got[2], ("%s%smod.manifest: cannot be read (No such file or directory)"
                                  % (host(bare), sep())).encode())
        self.assertEqual(got[3], ("%s: not a directory" % host(file)).encode())
        for message in (": not a directory", ": not a mod directory (it holds no mod.ini)", ": cannot be read ("):
            self.assertDocumented(message)

    def test_arguments_not_utf8_are_escaped_in_every_message(self):
        if windows():
            self.skipTest("Windows arguments are UTF-16 and arrive as valid UTF-8")
        m = self.mod(os.fsdecode(b"m\xc3\xa9\xff"), {"mod.ini": b"", "a": b"a"})
        os.remove(os.path.join(m, "a"))
        plain = self.mod(os.fsdecode(b"plain\xff"), {"mod.ini": b""})
        os.remove(os.path.join(plain, "mod.ini"))
        bare = self.mod(os.fsdecode(b"bare\xff"), {"mod.ini": b""})
        os.remove(os.path.join(bare, "mod.manifest"))
        with open(os.path.join(self.tmp, os.fsdecode(b"file\xff")), "wb"):
            pass
        names = [os.fsdecode(n) for n in
                 (b"absent\xff", b"plain\xff", b"bare\xff", b"file\xff", b"m\xc3\xa9\xff")]
        # Each as given, but for the byte that is not UTF-8 (the 'é' is).
        shown = "m\u00e9\\xff"
        self.assertEqual(self.verify(*names), (2, lines("missing\t%s\ta" % shown), lines(
            "absent\\xff: No such file or directory",
            "plain\\xff: not a mod directory (it holds no mod.ini)",
            "bare\\xff/mod.manifest: cannot be read (No such file or directory)",
            "file\\xff: not a directory",
            summary(shown, 2, missing=1))))
        # -z gives the finding its own bytes; the summary is still for people.
        self.assertEqual(self.verify("-z", names[-1]),
                         (1, b"missing\tm\xc3\xa9\xff\ta\0", lines(summary(shown, 2, missing=1))))
        if OPTS.library:
            return  # the rest is the program's command line
        self.assertEqual(self.verify(os.fsdecode(b"--q\xff"), names[-1]), (2, b"", lines(
            "modmanifest-verify: unrecognized option '--q\\xff'",
            "Try 'modmanifest-verify --help' for more information.")))

    def test_unreadable_files_and_folders(self):
        if windows():
            self.skipTest("permissions are a Linux matter here")
        self.tree("locked", {"inner": {"q": b"q"}})
        into_locked = Link("../../locked/inner")
        m = self.mod(layout=dict(LAYOUT, shut={"inside.txt": b"i"}, first={"a": b"a"},
                                 # A file listed through a link into the folder: its line is
                                 # the link's own, at the unreadable path, not below it.
                                 flnk=Link("../locked/inner/q"),
                                 # A link that cannot be followed, alone and among files.
                                 lone={"lnk": into_locked},
                                 mixed={"f1": b"1", "f2": b"2", "lnk": into_locked, "f3": b"3"},
                                 # Read but not searched: nothing in it can be asked.
                                 ro={"a": b"a", "inner": {"b": b"b"}}))
        with open(os.path.join(m, "Data", "deep", "x.txt"), "wb") as f:
            f.write(b"y" * 10)
        give_to_nobody(self.tmp)
        os.chmod(os.path.join(m, "readme.txt"), 0o000)
        os.chmod(os.path.join(m, "shut"), 0o000)
        os.chmod(os.path.join(m, "first"), 0o300)  # entered, not listed
        os.chmod(os.path.join(m, "ro"), 0o644)
        os.chmod(os.path.join(self.tmp, "locked"), 0o000)
        status, out, err = self.verify(host(m), unprivileged=True)
        self.assertEqual(status, 2)
        # Each exactly once, and nothing below them missing (once thousands
        # of lines, a file read fine named unreadable, a link that is there missing).
        unreadable = ("readme.txt", "shut", "first", "lone\\lnk", "mixed\\lnk", "ro", "flnk")
        self.assertEqual(sorted(out.split(eol())[:-1]), sorted(
            ("%s\t%s\t%s" % (kind, host(m), path)).encode()
            for kind, path in [("changed", "Data\\deep\\x.txt")] + [("unreadable", u) for u in unreadable]))
        self.assertEqual(sorted(err.split(eol())[:-1]), sorted(line.encode() for line in (
            "%s/first: Permission denied" % m,
            "%s/readme.txt: cannot be read (Permission denied)" % m,
            "%s/shut: Permission denied" % m,
            "%s/lone/lnk: Permission denied" % m,
            "%s/mixed/lnk: Permission denied" % m,
            "%s/ro: Permission denied" % m,
            "%s/flnk: Permission denied" % m,
            # readme.txt, found on disk, is checked though it cannot be read.
            summary(m, 8, changed=1, unreadable=7))))

    def test_dot_dot_after_a_link_is_where_the_system_takes_it(self):
        if windows():
            self.skipTest("Windows resolves \"..\" in the text itself")
        real = self.mod(os.path.join("a", "real"), {"mod.ini": b"a", "f": b"f", "inner": {"g": b"g"}})
        b = self.mod("b", {"mod.ini": b"b", "x": b"x"})
        os.symlink("../a/real/inner", os.path.join(b, "lnk"))
        # Once a/real was checked against b's manifest.
        status, out, err = execute(self.command(OPTS.verify, ["lnk/.."]), cwd=b)
        self.assertEqual((status, out, err), (0, b"", lines(summary("lnk/..", 3))))
        os.remove(os.path.join(real, "f"))
        status, out, _ = execute(self.command(OPTS.verify, ["--quiet", "lnk/.."]), cwd=b)
        self.assertEqual((status, out), (1, lines("missing\tlnk/..\tf")))
        # The manifest read is named as the argument spells it (once as
        # b's own "mod.manifest").
        self.write_manifest(real, b"x\r\n")
        status, out, err = execute(self.command(OPTS.verify, ["lnk/.."]), cwd=b)
        self.assertEqual((status, out, err), (2, b"", lines(
            "lnk/../mod.manifest:1: the line does not hold a path, a size and a digest separated by two tabs")))

    def test_what_marks_a_mod_is_the_writers_rule(self):
        if windows():
            self.skipTest("links and access rights are Linux matters here")
        dangling = self.tree("dangling", {"mod.ini": Link("nowhere")})
        with open(os.path.join(dangling, "mod.manifest"), "wb"):
            pass  # what the writer leaves: it cannot read the link
        shut = self.mod("shut", {"mod.ini": b"s"})
        give_to_nobody(self.tmp)
        os.chmod(shut, 0o600)
        # Once "not a mod directory (it holds no mod.ini)" for both.
        status, out, err = self.verify(host(dangling), host(shut), unprivileged=True)
        self.assertEqual(status, 2)
        self.assertEqual(out, lines("extra\t%s\tmod.ini" % dangling))
        self.assertEqual(err, lines(summary(dangling, 1, extra=1), "%s/mod.ini: Permission denied" % shut))

    def test_a_standard_stream_closed_at_start(self):
        if windows():
            self.skipTest("a descriptor closed for Wine is no standard stream the program sees closed")
        m = self.mod()
        changed = self.mod("changed")
        os.remove(os.path.join(changed, "readme.txt"))

        def run(closed, *args):
            return execute(self.command(OPTS.verify, args), cwd=self.tmp, closed=closed)
        # Output that cannot be written stops the run: status 2, the later
        # trees unchecked. (Once it vanished: status 1, changed's finding made.)
        self.assertEqual(run((2,), m, changed), (2, b"", b""))
        self.assertEqual(run((1,), changed, m), (2, b"", lines(
            "modmanifest-verify: standard output: cannot be written (Bad file descriptor)")))
        # Where nothing is to be written there, nothing fails.
        self.assertEqual(run((2,), "--quiet", m), (0, b"", b""))

    def test_a_link_to_the_mods_own_manifest_is_refused_by_both_programs(self):
        m = self.tree("self", {"mod.ini": b"", "sub": {"self": Link("../mod.manifest")}})
        refused = "%s: the file is the mod's own manifest" % host(os.path.join(m, "sub", "self"))
        # Once the writer read its own half-written lines, exit 0.
        status, out, err = execute(self.command(OPTS.exe, [host(m)]), cwd=self.tmp)
        self.assertEqual((status, out, err), (1, b"", refused.encode() + b"\r\n"))
        self.assertNotIn(b"self", self.read_manifest(m))
        # A line for it, as an earlier writer gave: unreadable, every time.
        empty = b"\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\r\n"
        listed = b"mod.ini" + empty + b"sub\\self" + empty
        self.write_manifest(m, listed)
        status, out, err = self.verify(host(m))
        self.assertEqual((status, out), (2, ("unreadable\t%s\tsub\\self" % host(m)).encode() + eol()))
        self.assertEqual(err, lines(refused, summary(host(m), 2, unreadable=1)))
        self.assertIn("the file is the mod's own manifest", manual_text())

    def test_a_file_takes_the_line_of_its_own_spelling_first(self):
        # Wine shows a Linux folder's names as they are: both spellings there.
        m = self.mod(layout={"mod.ini": b"", "a.txt": b"alpha"})
        with open(os.path.join(m, "A.txt"), "wb") as f:
            f.write(b"other content")
        # Once (Windows) "changed A.txt; extra a.txt" when the walk met A.txt first.
        status, out, err = self.verify(host(m))
        self.assertEqual((status, out), (1, ("extra\t%s\tA.txt" % host(m)).encode() + eol()))
        self.assertEqual(err, lines(summary(host(m), 3, extra=1)))

    def test_a_listed_fifo_counts_among_the_files_checked(self):
        if windows():
            self.skipTest("Wine has no FIFOs")
        m = self.mod(layout={"mod.ini": b"", "pipe": b"p"})
        os.remove(os.path.join(m, "pipe"))
        os.mkfifo(os.path.join(m, "pipe"))
        status, out, err = self.verify(host(m))
        # Found on disk, so checked: once "1 file checked" beside it.
        self.assertEqual((status, out), (2, ("unreadable\t%s\tpipe" % m).encode() + eol()))
        self.assertEqual(err, lines("%s/pipe: cannot be read (Operation not permitted)" % m,
                                    summary(m, 2, unreadable=1)))

    def test_a_manifest_rewritten_during_the_check_gives_no_verdict(self):
        if windows() or OPTS.runner:
            self.skipTest("the race is made by a shim preloaded into a program of the host's own kind")
        import shims
        import subprocess
        m = self.mod(layout={"mod.ini": b"", "a": b"a"})
        changed = "%s: the manifest changed while it was checked" % self.manifest_of(m)
        # A whole line added while it was read was checked too: once "missing
        # z", exit 1; then "missing z" printed before the verdict that it stood
        # for nothing. A torn one was the manifest's fault ("...:3: ...").
        for what, added in (("whole line", "z\t1\t%s\r\n" % ("0" * 64)), ("torn line", "z\t1")):
            with self.subTest(what):
                self.write_manifest(m, base.expected_manifest(m))
                env = shims.grow_after_read(self.tmp, self.manifest_of(m), added)
                if env is None:
                    self.skipTest("no C compiler for the shim")
                done = subprocess.run(self.command(OPTS.verify, [m]), cwd=self.tmp, env=dict(os.environ, **env),
                                      capture_output=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (2, b"", lines(changed)))
        self.assertDocumented("the manifest changed while it was checked")

    def test_an_unopenable_file_with_a_time_out_of_range_gives_the_opens_failure(self):
        if windows():
            self.skipTest("the time stamps of the Windows leg come through Wine")
        import shutil
        import tempfile
        where = tempfile.mkdtemp(prefix="mm-e2e-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
        if where is None:
            self.skipTest("no /dev/shm")
        self.addCleanup(shutil.rmtree, where)
        # Listed by its type, or (a link) with its status: the same failure.
        typed = build(os.path.join(where, "typed"), {"mod.ini": b"", "far": b"f"})
        linked = build(os.path.join(where, "linked"), {"mod.ini": b"", "lnk": Link("../far")})
        build(where, {"far": b"f"})
        try:
            os.utime(os.path.join(typed, "far"), ns=(0, 860201606886 * 10 ** 9))
            # The link's own status is the one listed.
            os.utime(os.path.join(linked, "lnk"), ns=(0, 860201606886 * 10 ** 9), follow_symlinks=False)
        except OSError as error:
            self.skipTest("/dev/shm cannot store the time: %s" % error)
        give_to_nobody(where)
        os.chmod(os.path.join(typed, "far"), 0)
        os.chmod(os.path.join(where, "far"), 0)
        cmd = base.unprivileged_command(self, self.command(OPTS.exe, [typed, linked]), where)
        status, _, err = execute(cmd, cwd=where)
        # Once the link gave the time's message.
        self.assertEqual((status, err), (1, b"".join(line.encode() + b"\r\n" for line in (
            "Cannot open file `%s/far' in mode `rb' (Permission denied)" % typed,
            "Cannot open file `%s/lnk' in mode `rb' (Permission denied)" % linked))))

    def test_two_wins_over_one(self):
        m = self.mod()
        os.remove(os.path.join(m, "readme.txt"))
        broken = self.mod("broken")
        self.write_manifest(broken, b"x")
        status, out, _ = self.verify("--quiet", host(m), host(broken))
        self.assertEqual((status, out), (2, lines("missing\t%s\treadme.txt" % host(m))))
        status, _, _ = self.verify("--quiet", host(m), host(self.mod("fine")))
        self.assertEqual(status, 1)


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--verify", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--platform", choices=("windows", "posix"), required=True)
    parser.add_argument("--library", action="store_true")
    OPTS, rest = parser.parse_known_args()
    OPTS.exe = os.path.abspath(OPTS.exe)
    OPTS.verify = os.path.abspath(OPTS.verify)
    if OPTS.platform == "windows" and not OPTS.runner:
        parser.error("--runner is needed on the Windows leg")
    if OPTS.runner:
        OPTS.runner = os.path.abspath(OPTS.runner)
    base.OPTS = OPTS  # the shared helpers read the same options
    return base.run_suite(VerifyE2E, rest, "verify e2e")


if __name__ == "__main__":
    sys.exit(main())
