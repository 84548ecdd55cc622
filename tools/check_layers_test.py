#!/usr/bin/env python3
"""Tests tools/check_layers.py: on small trees that carry this checkout's CMake
files and a few sources, one offence added to each, and on this checkout.

    check_layers_test.py
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parent.parent
CHECK = REPO / "tools" / "check_layers.py"

# A file of each kind the check tells apart, each within its rules; they lean
# on this checkout's links and declarations (app uses fs, fs uses platform, the
# digest declares <cpuid.h>, fs's tests <sys/stat.h>). No header of app's
# reaches platform's: fs/stream_record.h, which does, is included by none.
SOURCES = {
    "src/text/utf.h": "#pragma once\n#include <string_view>\n",
    "src/path/path.cpp": '#include "text/utf.h"\n',
    "src/digest/sha256_select.cpp": "#include <cpuid.h>\n",
    "src/platform/platform.h": "#pragma once\n#include <unistd.h>\n",
    "src/fs/file.h": "#pragma once\n#include <cstdio>\n",
    "src/fs/stream_record.h": '#pragma once\n#include "platform/platform.h"\n',
    "src/fs/file.cpp": '#include "fs/file.h"\n\n#include "platform/platform.h"\n',
    "src/fs/file_test.cpp": '#include "fs/file.h"\n\n#include <gtest/gtest.h>\n#include <sys/stat.h>\n\n'
                            '#include "temp_dir.h"\n',
    "src/app/driver.h": '#pragma once\n#include "fs/file.h"\n',
    "src/app/driver_test.cpp": '#include "app/driver.h"\n\n#include "platform/platform.h"\n'
                               '#include "temp_dir.h"\n',
    "tests/support/temp_dir.h": '#pragma once\n#include <gtest/gtest.h>\n\n#include "fs/file.h"\n'
                                '#include "platform_double.h"\n',
    "tests/support/platform_double.h": '#pragma once\n#include "platform/platform.h"\n',
    "fuzz/path_fuzz.cpp": '#include <iconv.h>\n\n#include "app/driver.h"\n',
}

# (what is wrong, the file a line is added to, the line, the offence it gives;
# False where the docs are left as they were before the line came).
CASES = [
    ("a layer includes a higher one", "src/path/path.cpp", '#include "fs/file.h"',
     r"src/path/path\.cpp:2: path may not include fs/file\.h: .*", True),
    ("a layer includes one that only a layer it uses links", "src/app/driver.h",
     '#include "platform/platform.h"',
     r"src/app/driver\.h:3: app may not include platform/platform\.h: .*", True),
    ("a POSIX header outside the seam", "src/fs/file.cpp", "#include <pthread.h>",
     r"src/fs/file\.cpp:4: fs may not include <pthread\.h>: .*", True),
    ("a system header in the top layer", "src/app/driver.h", "#include <dlfcn.h>",
     r"src/app/driver\.h:3: app may not include <dlfcn\.h>: .*", True),
    ("a C header in its <stdio.h> form", "src/path/path.cpp", "#include <stdio.h>",
     r"src/path/path\.cpp:2: path may not include <stdio\.h>: .*", True),
    ("the seam includes a layer above it in angle brackets", "src/platform/platform.h",
     "#include <fs/file.h>",
     r"src/platform/platform\.h:3: platform may not include fs/file\.h: .*", True),
    ("an include by a macro", "src/path/path.cpp", "#include PATH_HEADER",
     r"src/path/path\.cpp:2: an include this check cannot follow: #include PATH_HEADER", True),
    ("a header declared for the tests, in the code", "src/fs/file.cpp", "#include <sys/stat.h>",
     r"src/fs/file\.cpp:4: fs may not include <sys/stat\.h>: .*", True),
    ("a header hands its users a layer they do not link", "src/fs/file.h", '#include "fs/stream_record.h"',
     r"src/app/driver\.h:2: app reaches platform/platform\.h through "
     r"fs/file\.h -> fs/stream_record\.h -> platform/platform\.h: src/app/CMakeLists\.txt links no mm_platform",
     True),
    ("a test reaches a layer above its own through the test support", "tests/support/temp_dir.h",
     '#include "app/driver.h"',
     r"src/fs/file_test\.cpp:6: fs reaches app/driver\.h through temp_dir\.h -> app/driver\.h: "
     r"src/fs/CMakeLists\.txt links no mm_app", True),
    ("a folder links upward", "src/text/CMakeLists.txt", "target_link_libraries(mm_text PRIVATE mm_fs)",
     r"src/text/CMakeLists\.txt:\d+: text links mm_fs, which makes a cycle: text -> fs -> .*text", True),
    ("the graph in the docs is stale", "src/digest/CMakeLists.txt",
     "target_link_libraries(mm_digest PRIVATE mm_failure)",
     r"docs/architecture\.md:\d+: the layer graph differs .*", False),
]


def run(*arguments):
    return subprocess.run([sys.executable, str(CHECK), *arguments],
                          capture_output=True, text=True, timeout=30)


def build_tree(root, path, line, refresh_docs):
    """This checkout's CMake files and SOURCES, the docs written, then `line` added to `path`."""
    for cmake in REPO.glob("src/*/CMakeLists.txt"):
        target = root / cmake.relative_to(REPO)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cmake, target)
    for name, text in SOURCES.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")
    docs = root / "docs" / "architecture.md"
    docs.parent.mkdir()
    docs.write_text("## Layers\n\n<!-- layer graph: printed by tools/check_layers.py --graph -->\n"
                    "<!-- end of layer graph -->\n", encoding="utf-8")
    written = run("--root", str(root), "--write-docs")
    assert written.returncode == 0, written.stdout + written.stderr
    with open(root / path, "a", encoding="utf-8") as changed:
        changed.write(line + "\n")
    if refresh_docs:
        run("--root", str(root), "--write-docs")


class CheckLayers(unittest.TestCase):
    def test_each_offence_is_named_once(self):
        for what, path, line, offence, refresh_docs in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as scratch:
                build_tree(pathlib.Path(scratch), path, line, refresh_docs)
                result = run("--root", scratch)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRegex(result.stdout, r"\A%s\n\Z" % offence)
                self.assertRegex(result.stderr, r"\Alayers: \d+ files checked, 1 offence\n\Z")

    def test_this_checkout_passes(self):
        result = run()
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertRegex(result.stdout, r"\Alayers: \d+ files checked, \d+ layers, no offence\n\Z")


if __name__ == "__main__":
    unittest.main()
