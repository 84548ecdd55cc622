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

say() { printf '\n==> %s\n' "$*"; }

missing=""
need() {  # command or file, Debian package
  if ! command -v "$1" >/dev/null 2>&1 && [ ! -e "$1" ]; then
    missing="${missing:+$missing, }$1 (Debian package $2)"
  fi
}
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 libc6-arm64-cross
need qemu-aarch64 qemu-user
if [ -n "$missing" ]; then
  if [ "$ci" = true ]; then
    echo "error: the arm64 leg cannot run: missing $missing" >&2
    exit 1
  fi
  say "SKIPPED the arm64 leg: missing $missing."
  echo "    Install them (as root: apt-get install g++-aarch64-linux-gnu qemu-user) and run this again."
  exit 0
fi

build=build/linux-arm64

say "arm64 leg: cross-build (preset linux-arm64)"
cmake --preset linux-arm64 >/dev/null
cmake --build --preset linux-arm64 -j "$jobs"

# Without the SHA-2 instructions the ARMv8 cases would be skipped and the leg
# would prove nothing about that compression: both it and the portable one
# must run, not be skipped.
say "arm64 leg: qemu-aarch64 -cpu max runs the SHA-2 instructions"
check=$(timeout 300 "$build/qemu-run" "$build/tests/mm_unit_tests" \
  --gtest_filter='Sha256Choice.*:*/ARMv8SHA2:*/portable' 2>&1) \
  || { printf '%s\n' "$check" >&2; echo "error: the digest tests failed under qemu" >&2; exit 1; }
if grep -q '^\[  SKIPPED \]' <<<"$check" || ! grep -q '^\[  PASSED  \] [1-9]' <<<"$check"; then
  printf '%s\n' "$check" >&2
  echo "error: qemu-aarch64 -cpu max did not run both SHA-256 compressions" >&2
  exit 1
fi
grep '^\[  PASSED  \]' <<<"$check"

say "arm64 leg: test under qemu-user"
timeout 2400 ctest --preset linux-arm64 -j "$jobs" --timeout 900
