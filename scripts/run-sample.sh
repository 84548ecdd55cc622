#!/usr/bin/env bash
# Builds the tool (preset release) and writes the sample mod's manifest, then shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target modmanifest
status=0
build/release/modmanifest examples/sample-mod || status=$?
echo "--- examples/sample-mod/mod.manifest (exit status $status)"
cat examples/sample-mod/mod.manifest
exit "$status"
