#!/usr/bin/env bash
# Builds the C# binding with Mono's mcs: Modmanifest.dll, its tests
# (Tests.exe) and the verdict printer (Verdict.exe), into OUT (default
# bindings/dotnet/build). Two builds of one source give the same bytes.
#     bindings/dotnet/build.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/build}
mkdir -p "$out"
flags=(-optimize+ -warnaserror+ -nologo)
mcs "${flags[@]}" -target:library -out:"$out/Modmanifest.dll" "$here"/src/*.cs
mcs "${flags[@]}" -out:"$out/Tests.exe" -r:"$out/Modmanifest.dll" -r:System.Core.dll "$here/tests/Tests.cs"
mcs "${flags[@]}" -out:"$out/Verdict.exe" -r:"$out/Modmanifest.dll" -r:System.Core.dll "$here/verdict/Verdict.cs"
python3 "$here/deterministic_mvid.py" "$out/Modmanifest.dll" "$out/Tests.exe" "$out/Verdict.exe"
