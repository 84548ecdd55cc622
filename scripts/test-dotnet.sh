#!/usr/bin/env bash
# The C# binding's tests: the library built (preset release) unless
# MODMANIFEST_LIBRARY names one, the binding built with Mono's mcs into
# bindings/dotnet/build, and its tests run under Mono on that library; then the
# README's example, compiled and run on the sample mod.
# Outside CI a missing mcs or mono skips them with a notice; with CI=true that
# is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
. scripts/lib.sh

missing=""
command -v mcs >/dev/null 2>&1 || missing="Mono's C# compiler (Debian package mono-mcs)"
command -v mono >/dev/null 2>&1 || missing="${missing:+$missing and }Mono (Debian package mono-runtime)"
if [ -n "$missing" ]; then
  skip_or_fail "the C# binding's tests" "missing $missing"
  exit 0
fi

project=$(sed -n 's/^set(MM_PROJECT_VERSION \(.*\))$/\1/p' cmake/version.cmake)
assembly=$(sed -n 's/^\[assembly: AssemblyInformationalVersion("\(.*\)")\]$/\1/p' bindings/dotnet/src/AssemblyInfo.cs)
if [ "$project" != "$assembly" ] || ! grep -q "^\[assembly: AssemblyVersion(\"$project.0\")\]$" bindings/dotnet/src/AssemblyInfo.cs; then
  echo "error: the assembly's version ($assembly) is not the project's ($project, cmake/version.cmake)" >&2
  exit 1
fi

if [ -z "${MODMANIFEST_LIBRARY:-}" ]; then
  say "C#: the library (preset release)"
  timeout 60 cmake --preset release >/dev/null
  timeout 300 cmake --build --preset release -j "$jobs" --target mm_shared
  export MODMANIFEST_LIBRARY=$PWD/build/release/libmodmanifest.so.$(sed -n 's/^#define MM_VERSION_MAJOR //p' include/modmanifest.h)
fi

say "C#: build (mcs)"
timeout 120 bindings/dotnet/build.sh

say "C#: tests (mono, on $MODMANIFEST_LIBRARY)"
timeout 300 mono --debug bindings/dotnet/build/Tests.exe

say "C#: the README's example"
example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
timeout 10 python3 bindings/dotnet/tests/readme_example.py README.md "$example/check.cs"
timeout 60 mcs -nologo -warnaserror+ -out:"$example/check.exe" -r:bindings/dotnet/build/Modmanifest.dll "$example/check.cs"
cp bindings/dotnet/build/Modmanifest.dll "$example/"
mkdir -p "$example/mods"
cp -r examples/sample-mod "$example/mods/alpha"
(cd "$example" && timeout 60 mono check.exe) >"$example/output"
grep -q '^Ok 0 ' "$example/output" || { cat "$example/output" >&2; echo "error: the README's example did not pass the sample mod" >&2; exit 1; }
