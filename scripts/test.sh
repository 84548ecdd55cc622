#!/usr/bin/env bash
# Runs the whole test suite: first the checks of the tree (layers, the
# vocabulary's spellings, format, the generated lowercase table), then the Linux leg (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer), the fault suite and the Python binding on the
# release build, the library's threads under ThreadSanitizer, the arm64 leg,
# the fuzz targets, and the Windows leg (cross-built with MinGW-w64, run under
# Wine), the Node.js and C# bindings and the same verdict from every
# binding, and last the packages.
#
# It sets itself up: the Debian packages of scripts/packages.txt that are
# missing are installed when it runs as root, and named otherwise (it then
# stops before building). Outside CI a tool that is still missing skips its
# leg with a notice; with CI=true that is a failure.
#
# Each leg runs on its own: its first failing step ends it, the legs after it
# still run, and the script ends with one line per leg (passed, FAILED or
# skipped) and "N passed, N failed"; its status is 1 when a leg failed.
#
# Every step runs under a timeout; with the default fuzz time they add up to
# 5220 s, below the 5250 s that .ci/run sets around this script (CI stops a run
# at 5400 s). A longer step needs another one shortened. MM_JOBS sets the
# build's parallelism (default: all processors), MM_FUZZ_SECONDS the time per
# fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

export MM_JOBS=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
jobs=$MM_JOBS
fuzz_seconds=${MM_FUZZ_SECONDS:-60}
ci=${CI:-false}
[ "$ci" = true ] && export MM_WERROR=ON

. scripts/lib.sh

leg_setup() {
  mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' scripts/packages.txt)
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "note: no dpkg-query: not a Debian system; assuming the tools of scripts/packages.txt are there"
    return 0
  fi
  absent=()
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || absent+=("$package")
  done
  if [ "${#absent[@]}" -eq 0 ]; then
    echo "all ${#packages[@]} installed"
  elif [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${absent[*]}"
    export DEBIAN_FRONTEND=noninteractive
    timeout 120 apt-get update -qq
    timeout 300 apt-get install -y -qq "${absent[@]}" >/dev/null
  else
    echo "error: missing Debian packages; install them and run this again:" >&2
    echo "    apt-get install ${absent[*]}" >&2
    return 1
  fi
}

leg_checks() {
  # 15 s each, so the budget above still holds.
  timeout 15 python3 tools/check_layers.py
  timeout 15 python3 tools/check_layers_test.py
  timeout 15 python3 tools/check_vocabulary.py
  timeout 30 scripts/check-format.sh
  timeout 30 python3 tools/generate_lowercase_table.py --check
}

leg_linux() {
  timeout 60 cmake --preset dev >/dev/null
  timeout 300 cmake --build --preset dev -j "$jobs"
  run_ctest 300 dev -j "$jobs" --timeout 300
}

leg_faults() {
  timeout 60 cmake --preset release >/dev/null
  timeout 180 cmake --build --preset release -j "$jobs"
  # The Python binding too: on the library as it ships, where the dev leg has
  # it on the sanitized one.
  run_ctest 300 release -R '^(faults|python-bindings$)' -j "$jobs" --timeout 300
}

leg_threads() {
  timeout 30 cmake --preset tsan >/dev/null
  timeout 200 cmake --build --preset tsan -j "$jobs" --target mm_unit_tests modmanifest_first_calls
  # The library's calls, on threads at once among them: any race ends the run with a report.
  TSAN_OPTIONS=halt_on_error=1 timeout 30 build/tsan/tests/mm_unit_tests --gtest_filter='Library*'
  # The first two calls of fresh processes, at once: what the library sets up
  # on first use, which the tests above find set up by an earlier test.
  TSAN_OPTIONS=halt_on_error=1 timeout 30 python3 tests/threads/run_first_calls.py \
    --exe build/tsan/modmanifest_first_calls --runs 5
}

leg_arm64() {
  timeout 540 scripts/test-arm64.sh
}

leg_fuzzing() {
  if [ -z "${CXX:-$CLANG_CXX}" ]; then
    skip_or_fail "fuzzing" "no clang++ with its fuzzer runtime (Debian packages clang and libclang-rt-14-dev)"
    return 0
  fi
  # Four targets, each bounded by run.sh, and the build before them.
  CXX=${CXX:-$CLANG_CXX} timeout $((4 * (fuzz_seconds + 70) + 100)) fuzz/run.sh "$fuzz_seconds"
}

windows_build=build/windows
windows_prefix="$PWD/$windows_build/wineprefix"
stop_wine() {
  if [ -n "${WINESERVER:-}" ] && [ -d "$windows_prefix" ]; then
    WINEPREFIX=$windows_prefix timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
}

leg_windows() {
  local missing=""
  [ -n "$MINGW_CXX" ] || missing="the MinGW-w64 cross compiler (Debian package g++-mingw-w64-x86-64-posix)"
  [ -n "$WINE64" ] && [ -n "$WINESERVER" ] \
    || missing="${missing:+$missing and }Wine's 64-bit loader and its server (Debian package wine64)"
  # Without it the loader's heap lands now and then on an address Windows
  # keeps for itself, and that start fails at once.
  [ -z "$WINE64" ] || [ -n "$WINE_PRELOADER" ] \
    || missing="${missing:+$missing and }Wine's preloader (Debian package wine64-preloader)"
  if [ -n "$missing" ]; then
    skip_or_fail "the Windows leg" "missing $missing"
    echo "    Install it (as root: apt-get install g++-mingw-w64-x86-64-posix wine64 wine64-preloader) and run this again."
    return 0
  fi

  timeout 60 cmake --preset windows >/dev/null
  timeout 300 cmake --build --preset windows -j "$jobs"

  export WINEPREFIX=$windows_prefix WINEDEBUG=-all LC_ALL=C.UTF-8 LANG=C.UTF-8
  say "Windows leg: starting Wine (prefix $windows_build/wineprefix)"
  mkdir -p "$WINEPREFIX"
  # The server stays up for the package checks; the script stops it at its end.
  timeout 20 "$WINESERVER" -p
  # Wine's helper processes inherit the first program's streams and would hold
  # a capturing pipe open: start them with all three on /dev/null.
  timeout 120 "$windows_build/wine-run" "$windows_build/tests/mm_unit_tests.exe" --gtest_list_tests \
    </dev/null >/dev/null 2>&1

  say "Windows leg: test under Wine"
  run_ctest 360 windows -j "$jobs" --timeout 360
}

leg_packages() {
  timeout 660 scripts/test-packages.sh
}

leg_bindings() {
  timeout 240 scripts/test-node.sh
  if [ -x scripts/test-dotnet.sh ]; then
    timeout 120 scripts/test-dotnet.sh
  else
    skip_or_fail "the C# binding" "no scripts/test-dotnet.sh"
  fi
  # The release build's programs and library, the C printer among them.
  timeout 45 cmake --build --preset release -j "$jobs" --target modmanifest_verdict >/dev/null
  timeout 90 python3 tests/bindings/same_verdict.py
}

verdicts=()
passed=0 failed=0 skipped=0
leg() {  # function, name in the verdict, heading; sets leg_status
  local notes started=$SECONDS took
  notes=$(mktemp)
  say "$3"
  # A subshell of its own: errexit ends the leg, not the run.
  set +e
  (
    set -e
    export MM_SKIP_NOTES=$notes
    "leg_$1"
  )
  leg_status=$?
  set -e
  took="$((SECONDS - started)) s"
  if [ "$leg_status" -ne 0 ]; then
    verdicts+=("FAILED   $2 (status $leg_status, $took)")
    failed=$((failed + 1))
  elif [ -s "$notes" ]; then
    verdicts+=("skipped  $2: $(paste -sd '#' "$notes" | sed 's/#/; /g')")
    skipped=$((skipped + 1))
  else
    verdicts+=("passed   $2 ($took)")
    passed=$((passed + 1))
  fi
  rm -f "$notes"
}

verdict() {
  say "Verdict"
  printf '%s\n' "${verdicts[@]}"
  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed ($skipped skipped)"
  else
    echo "$passed passed, $failed failed"
  fi
  exit $((failed > 0))
}

trap stop_wine EXIT

leg setup "setup" "Setup: the Debian packages of scripts/packages.txt"
if [ "$leg_status" -ne 0 ]; then
  verdicts+=("not run  the other legs: they need the packages")
  verdict
fi
tools=$(scripts/find-tools.sh)
eval "$tools"

leg checks "checks" "Checks: layers (and the layer check's own test), the vocabulary, format, the generated lowercase table"
leg linux "Linux (dev)" "Linux leg: build and test (preset dev: Debug, AddressSanitizer, UndefinedBehaviorSanitizer)"
leg faults "Linux faults (release)" "Linux leg: Release build, the fault suite, valgrind and the Python binding (preset release)"
leg threads "threads (tsan)" "Threads: the library's calls at once under ThreadSanitizer (preset tsan)"
leg arm64 "arm64 (qemu-user)" "arm64 leg: cross-built, tested under qemu-user"
leg fuzzing "fuzzing" "Fuzzing: $fuzz_seconds s per target"
leg windows "Windows (Wine)" "Windows leg: cross-built with MinGW-w64, tested under Wine"
leg bindings "bindings (Node.js, C#)" "Bindings: Node.js and C# built and tested, then the same verdict from the program, C, Python, Node.js and C#"
leg packages "packages" "Packages: reproducible builds, the installed .debs and the library built against them, the manual pages, lintian, the .zip under Wine"
verdict
