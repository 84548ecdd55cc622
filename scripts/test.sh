#!/usr/bin/env bash
# Runs the whole test suite: first the checks of the tree (layers, format, the
# generated lowercase table), then the Linux leg (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer), the fault suite, the fuzz targets, and the
# Windows leg (cross-built with MinGW-w64, run under Wine), and last the
# packages.
#
# It sets itself up: the Debian packages of scripts/packages.txt that are
# missing are installed when it runs as root, and named otherwise (it then
# stops before building). Outside CI a tool that is still missing skips its
# leg with a notice; with CI=true that is a failure.
#
# Every step runs under a timeout; with the default fuzz time they add up to
# 5240 s, below the 5250 s that .ci/run sets around this script (CI stops a run
# at 5400 s). A longer step needs another one shortened. MM_JOBS sets the build's parallelism (default: all
# processors), MM_FUZZ_SECONDS the time per fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

export MM_JOBS=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
jobs=$MM_JOBS
fuzz_seconds=${MM_FUZZ_SECONDS:-60}
ci=${CI:-false}
[ "$ci" = true ] && export MM_WERROR=ON

. scripts/lib.sh

say "Setup: the Debian packages of scripts/packages.txt"
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' scripts/packages.txt)
if command -v dpkg-query >/dev/null 2>&1; then
  absent=()
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || absent+=("$package")
  done
  if [ "${#absent[@]}" -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "installing: ${absent[*]}"
      export DEBIAN_FRONTEND=noninteractive
      timeout 120 apt-get update -qq
      timeout 420 apt-get install -y -qq "${absent[@]}" >/dev/null
    else
      echo "error: missing Debian packages; install them and run this again:" >&2
      echo "    apt-get install ${absent[*]}" >&2
      exit 1
    fi
  else
    echo "all ${#packages[@]} installed"
  fi
else
  echo "note: no dpkg-query: not a Debian system; assuming the tools of scripts/packages.txt are there"
fi
tools=$(scripts/find-tools.sh)
eval "$tools"

say "Checks: layers (and the layer check's own test), format, the generated lowercase table"
# 15 s each, so the budget above still holds.
timeout 15 python3 tools/check_layers.py
timeout 15 python3 tools/check_layers_test.py
timeout 60 scripts/check-format.sh
timeout 30 python3 tools/generate_lowercase_table.py --check

say "Linux leg: configure, build and test (preset dev)"
timeout 60 cmake --preset dev >/dev/null
timeout 300 cmake --build --preset dev -j "$jobs"
timeout 420 ctest --preset dev -j "$jobs" --timeout 420

say "Linux leg: Release build, the fault suite and valgrind (preset release)"
timeout 60 cmake --preset release >/dev/null
timeout 180 cmake --build --preset release -j "$jobs"
timeout 420 ctest --preset release -R '^faults' -j "$jobs" --timeout 420

say "arm64 leg: cross-built, tested under qemu-user"
timeout 720 scripts/test-arm64.sh

if [ -n "${CXX:-$CLANG_CXX}" ]; then
  say "Fuzzing: $fuzz_seconds s per target"
  # Four targets, each bounded by run.sh, and the build before them.
  CXX=${CXX:-$CLANG_CXX} timeout $((4 * (fuzz_seconds + 70) + 100)) fuzz/run.sh "$fuzz_seconds"
else
  skip_or_fail "fuzzing" "no clang++ with its fuzzer runtime (Debian packages clang and libclang-rt-14-dev)"
fi

missing=""
[ -n "$MINGW_CXX" ] || missing="the MinGW-w64 cross compiler (Debian package g++-mingw-w64-x86-64-posix)"
[ -n "$WINE64" ] && [ -n "$WINESERVER" ] \
  || missing="${missing:+$missing and }Wine's 64-bit loader and its server (Debian package wine64)"
if [ -n "$missing" ]; then
  skip_or_fail "the Windows leg" "missing $missing"
  echo "    Install it (as root: apt-get install g++-mingw-w64-x86-64-posix wine64) and run this again."
  exit 0
fi

say "Windows leg: cross-build (preset windows)"
timeout 60 cmake --preset windows >/dev/null
timeout 300 cmake --build --preset windows -j "$jobs"

build=build/windows
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8 LANG=C.UTF-8
stop_wine() { timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

say "Windows leg: starting Wine (prefix $build/wineprefix)"
mkdir -p "$WINEPREFIX"
timeout 30 "$WINESERVER" -p
# Wine's helper processes inherit the first program's streams and would hold
# a capturing pipe open: start them with all three on /dev/null.
timeout 120 "$build/wine-run" "$build/tests/mm_unit_tests.exe" --gtest_list_tests \
  </dev/null >/dev/null 2>&1

say "Windows leg: test under Wine"
timeout 480 ctest --preset windows -j "$jobs" --timeout 480

say "Packages: reproducible builds, the installed .deb, the manual page, lintian, the .zip under Wine"
timeout 780 scripts/test-packages.sh
