#!/usr/bin/env bash
# The Linux leg on 64-bit ARM: cross-built with Debian's aarch64-linux-gnu
# toolchain (preset linux-arm64), the unit tests and the end-to-end suite run
# under qemu-user. Outside CI a missing cross compiler or qemu skips the leg
# with a notice; with CI=true it is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
ci=${CI:-false}
[ "$ci" = true ] && export MM_WERROR=ON

. scripts/lib.sh
eval "$(scripts/find-tools.sh AARCH64_CXX QEMU_AARCH64)"

missing=""
[ -n "$AARCH64_CXX" ] || missing="the arm64 cross compiler (Debian package g++-aarch64-linux-gnu)"
[ -e /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 ] \
  || missing="${missing:+$missing, }the arm64 C library (Debian package libc6-arm64-cross)"
[ -n "$QEMU_AARCH64" ] || missing="${missing:+$missing, }qemu-aarch64 (Debian package qemu-user)"
if [ -n "$missing" ]; then
  skip_or_fail "the arm64 leg" "missing $missing"
  echo "    Install them (as root: apt-get install g++-aarch64-linux-gnu qemu-user) and run this again."
  exit 0
fi

build=build/linux-arm64

say "arm64 leg: cross-build (preset linux-arm64)"
timeout 45 cmake --preset linux-arm64 >/dev/null
timeout 270 cmake --build --preset linux-arm64 -j "$jobs"

# Without the SHA-2 instructions the ARMv8 cases would be skipped and the leg
# would prove nothing about that compression: both it and the portable one
# must run, not be skipped, and the choice (Sha256Choice) must find that it
# gives the known answers and take it.
say "arm64 leg: qemu-aarch64 -cpu max runs the SHA-2 instructions"
check=$(timeout 60 "$build/qemu-run" "$build/tests/mm_unit_tests" \
  --gtest_filter='Sha256Choice.*:*/ARMv8SHA2:*/portable' 2>&1) \
  || { printf '%s\n' "$check" >&2; echo "error: the digest tests failed under qemu" >&2; exit 1; }
if grep -q '^\[  SKIPPED \]' <<<"$check" || ! grep -q '^\[  PASSED  \] [1-9]' <<<"$check"; then
  printf '%s\n' "$check" >&2
  echo "error: qemu-aarch64 -cpu max did not run both SHA-256 compressions" >&2
  exit 1
fi
grep '^\[  PASSED  \]' <<<"$check"

say "arm64 leg: test under qemu-user"
run_ctest 300 linux-arm64 -j "$jobs" --timeout 300
