#!/usr/bin/env python3
"""Packs the C# assembly as a NuGet package, byte for byte the same from one
commit (its time stamps from SOURCE_DATE_EPOCH).
    pack.py ASSEMBLY OUT_DIR    -> OUT_DIR/Modmanifest.VERSION.nupkg
The native library is not inside: it comes from libmodmanifest1 (Linux) or
the Windows .zip.
"""
import os
import re
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

NUSPEC = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>Modmanifest</id>
    <version>{version}</version>
    <authors>modmanifest</authors>
    <license type="expression">MIT</license>
    <description>Writes and verifies mod manifests (relative path, size, SHA-256 of every file of a mod) through libmodmanifest {major}.x, which must be installed: libmodmanifest{major} on Debian, modmanifest.dll from the Windows .zip.</description>
    <tags>mod manifest sha256 launcher</tags>
  </metadata>
</package>
"""

CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
</Types>
"""


def version():
    with open(os.path.join(HERE, "src", "AssemblyInfo.cs"), encoding="utf-8") as f:
        return re.search(r'AssemblyInformationalVersion\("([^"]+)"\)', f.read()).group(1)


def main(assembly, out):
    stamp = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)  # a zip's time begins in 1980
    date = time.gmtime(stamp)[:6]
    v = version()
    files = [
        ("[Content_Types].xml", CONTENT_TYPES.encode()),
        ("Modmanifest.nuspec", NUSPEC.format(version=v, major=v.split(".")[0]).encode()),
        # mcs builds against the .NET Framework 4.5 profile.
        ("lib/net45/Modmanifest.dll", open(assembly, "rb").read()),
    ]
    path = os.path.join(out, "Modmanifest.%s.nupkg" % v)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name, data in files:
            info = zipfile.ZipInfo(name, date)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, data)
    print(path)


if __name__ == "__main__":
    main(*sys.argv[1:])
