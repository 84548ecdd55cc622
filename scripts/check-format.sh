#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from the tree's
# one format (.clang-format). Needs Debian's clang-format 14: other versions
# format some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "error: clang-format is missing (Debian package clang-format)" >&2
  exit 1
fi
version=$(clang-format --version)
case "$version" in
  *"version 14."*) ;;
  *) echo "error: the format is Debian's clang-format 14; this is: $version" >&2; exit 1 ;;
esac

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc')
bad=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files checked, all formatted"
