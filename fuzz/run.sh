#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time,
# starting from the seeds in fuzz/corpus/<target>/. Exits non-zero on any
# finding (crash, sanitizer report, failed property, timeout, memory limit).
#
#   fuzz/run.sh [SECONDS_PER_TARGET]        default 60
#
# MM_FUZZ_BUILD names the build directory (default build/fuzz), CXX the
# compiler (default: the clang++ that scripts/find-tools.sh finds with its
# fuzzer runtime). Findings are kept in <build>/findings/, each target's log
# in <build>/fuzz_<target>.log. MM_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${MM_FUZZ_BUILD:-build/fuzz}
targets="path utf sha256 manifest_reader"

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  tools=$(scripts/find-tools.sh CLANG_CXX)
  eval "$tools"
  cxx=$CLANG_CXX
fi
if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null 2>&1; then
  echo "error: no clang++ with its fuzzer runtime (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# New inputs go to a scratch corpus; the committed seeds are only read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

status=0
for target in $targets; do
  mkdir -p "$work/$target"
  log="$build/fuzz_$target.log"
  # Each target runs silent for its time: say which one is running.
  echo "$target: fuzzing for $seconds s ..."
  set +e
  timeout --kill-after=10 $((seconds + 60)) "$build/fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/$target" "fuzz/corpus/$target" >"$log" 2>&1
  rc=$?
  set -e
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$rc" -ne 0 ]; then
    echo "FINDING in $target (status $rc); log $log, inputs in $findings/"
    tail -n 40 "$log"
    status=1
  else
    echo "$target: ${executions:-?} executions in $seconds s, no finding"
  fi
done
exit $status
