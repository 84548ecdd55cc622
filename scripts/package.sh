#!/usr/bin/env bash
# Builds the packages: the Debian packages (preset release: the programs,
# the library, and the library's -dev package) and, where the MinGW-w64 cross
# compiler is installed, the Windows .zip (preset windows); where the
# aarch64-linux-gnu one is, the arm64 .debs (preset linux-arm64); where
# Mono's mcs is, the C# binding as a NuGet package; where npm is, the
# Node.js binding's tarball.
# Time stamps come from the last commit, so two builds of one commit give
# byte-identical packages. They land in build/packages/. MM_JOBS sets the
# build's parallelism (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
umask 022
jobs=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
out=build/packages
mkdir -p "$out"

package() {  # preset
  # The packages need no tests: built wherever GoogleTest is found, skipped where not.
  cmake --preset "$1" -DMM_TESTS=AUTO >/dev/null
  cmake --build --preset "$1" -j "$jobs" --target modmanifest
  cmake --build --preset "$1" -j "$jobs"
  rm -rf "build/$1/packages"
  (cd "build/$1" && cpack -B "$PWD/packages" >/dev/null)
  find "build/$1/packages" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) -exec cp {} "$out/" \;
}

package release
tools=$(scripts/find-tools.sh MINGW_CXX)
eval "$tools"
if [ -n "$MINGW_CXX" ]; then
  package windows
else
  echo "note: no MinGW-w64 cross compiler: the Windows .zip was not built" >&2
fi
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
  package linux-arm64
else
  echo "note: no aarch64-linux-gnu cross compiler: the arm64 .deb was not built" >&2
fi
# The C# binding's assembly, as a NuGet package.
if command -v mcs >/dev/null 2>&1; then
  bindings/dotnet/build.sh build/dotnet >/dev/null
  python3 bindings/dotnet/pack.py build/dotnet/Modmanifest.dll "$out" >/dev/null
else
  echo "note: no mcs (Debian package mono-mcs): the C# package was not built" >&2
fi
# The Node.js binding's npm tarball: its sources and node-addon-api, built
# by `npm install` against the installed library. npm gives every entry one
# fixed time, so two packs of one tree are the same bytes.
if command -v npm >/dev/null 2>&1; then
  (cd bindings/node && timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=warn >/dev/null \
     && timeout 120 npm pack --loglevel=warn --pack-destination "$OLDPWD/$out" >/dev/null)
else
  echo "note: no npm: the Node.js tarball was not built" >&2
fi
ls -l "$out"
