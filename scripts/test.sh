#!/usr/bin/env bash
# Runs the whole test suite: the Linux leg (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and the Windows leg (cross-built with MinGW-w64,
# run under Wine). Outside CI a missing cross toolchain or Wine skips the
# Windows leg with a notice; with CI=true it is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
ci=${CI:-false}
[ "$ci" = true ] && export MM_WERROR=ON

say() { printf '\n==> %s\n' "$*"; }

say "Linux leg: configure, build and test (preset dev)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
timeout 1800 ctest --preset dev -j "$jobs" --timeout 900

say "Linux leg: Release build, the fault suite and valgrind (preset release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
timeout 2400 ctest --preset release -R '^faults' --timeout 1800

timeout 3600 scripts/test-arm64.sh

if command -v clang++ >/dev/null 2>&1; then
  say "Fuzzing: ${MM_FUZZ_SECONDS:-60} s per target"
  timeout 1800 fuzz/run.sh "${MM_FUZZ_SECONDS:-60}"
elif [ "$ci" = true ]; then
  echo "error: clang++ is missing: the fuzz targets cannot run" >&2
  exit 1
else
  say "SKIPPED fuzzing: clang++ is missing (Debian packages clang and libclang-rt-14-dev)."
fi

missing=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing="the MinGW-w64 cross compiler (Debian package g++-mingw-w64-x86-64-posix)"
wine64=""
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 "$(command -v wine64 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine64=$candidate; break; fi
done
[ -n "$wine64" ] || missing="${missing:+$missing and }Wine's 64-bit loader wine64 (Debian package wine64)"
if [ -n "$missing" ]; then
  if [ "$ci" = true ]; then
    echo "error: the Windows leg cannot run: missing $missing" >&2
    exit 1
  fi
  say "SKIPPED the Windows leg: missing $missing."
  echo "    Install it (as root: apt-get install g++-mingw-w64-x86-64-posix wine64) and run this again."
  exit 0
fi

say "Windows leg: cross-build (preset windows)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

build=build/windows
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8 LANG=C.UTF-8
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
stop_wine() { timeout 60 "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

say "Windows leg: starting Wine (prefix $build/wineprefix)"
mkdir -p "$WINEPREFIX"
timeout 60 "$wineserver" -p
# Wine's helper processes inherit the first program's streams and would hold
# a capturing pipe open: start them with all three on /dev/null.
timeout 300 "$build/wine-run" "$build/tests/mm_unit_tests.exe" --gtest_list_tests \
  </dev/null >/dev/null 2>&1

say "Windows leg: test under Wine"
timeout 2400 ctest --preset windows -j "$jobs" --timeout 900

say "Packages: reproducible builds, the installed .deb, the manual page, lintian, the .zip under Wine"
timeout 1800 scripts/test-packages.sh
