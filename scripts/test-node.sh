#!/usr/bin/env bash
# The Node.js binding (bindings/node): its npm packages from its lock file
# (npm ci), its addon built against the library installed into a scratch
# prefix from the release build, its tests (node --test), its TypeScript
# declarations checked on a small consumer (tsc --noEmit); then its npm
# tarball installed offline into a fresh folder, built there against the
# library's packages alone (the runtime and the -dev .deb, unpacked into a
# scratch root) and its example run on the sample mod. MM_JOBS sets the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
jobs=${MM_JOBS:-$(nproc 2>/dev/null || echo 2)}
fail() { echo "Node.js binding check failed: $*" >&2; exit 1; }
need() {  # command, package
  command -v "$1" >/dev/null 2>&1 && return 0
  skip_or_fail "the Node.js binding" "missing $1 (Debian package $2)"
  exit 0
}
need node nodejs
need npm nodejs
need dpkg-deb dpkg
[ -f /usr/include/node/node_api.h ] || { skip_or_fail "the Node.js binding" "no /usr/include/node (Debian package nodejs)"; exit 0; }

# The package's version is the project's.
project=$(sed -n 's/^set(MM_PROJECT_VERSION \(.*\))$/\1/p' cmake/version.cmake)
package=$(node -p "require('./bindings/node/package.json').version")
[ "$project" = "$package" ] || fail "bindings/node/package.json is at $package, the project at $project"

root=$PWD
node_dir=$root/bindings/node
out=$root/build/node
rm -rf "$out"
mkdir -p "$out"

say "Node.js: the library (preset release), installed into $out/prefix"
timeout 60 cmake --preset release >/dev/null
timeout 300 cmake --build --preset release -j "$jobs" >/dev/null
for component in library development; do
  timeout 60 cmake --install build/release --prefix "$out/prefix" --component "$component" >/dev/null
done

say "Node.js: npm ci, the addon, node --test, tsc --noEmit"
(cd "$node_dir" && timeout 300 npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
(cd "$node_dir" && CMAKE_PREFIX_PATH="$out/prefix" MM_JOBS=$jobs timeout 300 node build.js >"$out/build.log" 2>&1) \
  || fail "the addon does not build: $(cat "$out/build.log")"
# Eight calls at once in the tests: a pool thread for each.
(cd "$node_dir" && UV_THREADPOOL_SIZE=8 timeout 300 node --test test/)
(cd "$node_dir" && timeout 120 node_modules/.bin/tsc -p test/types/tsconfig.json)
echo "the declarations check on the consumer"

say "Node.js: npm pack, installed into a fresh folder against the packages"
(cd "$node_dir" && timeout 120 npm pack --pack-destination "$out" >"$out/pack.log" 2>&1) \
  || fail "npm pack: $(cat "$out/pack.log")"
tarball=$(ls "$out"/modmanifest-*.tgz)
# The packages of the library, from the release build as scripts/package.sh makes them.
(cd build/release && timeout 120 cpack -G DEB -B "$out/debs" >/dev/null)
for deb in "$out"/debs/libmodmanifest[0-9]*_amd64.deb "$out"/debs/libmodmanifest-dev_*_amd64.deb; do
  [ -f "$deb" ] || fail "no library package $deb"
  dpkg-deb -x "$deb" "$out/root"
done
fresh=$out/fresh
mkdir -p "$fresh"
cp -r examples/sample-mod "$out/sample-mod"
echo '{"name": "launcher", "version": "1.0.0", "private": true}' >"$fresh/package.json"
# Offline: node-addon-api comes inside the tarball, nothing is fetched.
(cd "$fresh" && CMAKE_PREFIX_PATH="$out/root/usr" MM_JOBS=$jobs \
   timeout 300 npm install --offline --no-audit --no-fund "$tarball" >"$out/install.log" 2>&1) \
  || fail "the tarball does not install in a fresh folder: $(cat "$out/install.log")"
grep -q "$out/root/usr/lib" <(ldd "$fresh/node_modules/modmanifest/build/modmanifest.node") \
  || fail "the installed addon does not load the packaged library: $(ldd "$fresh/node_modules/modmanifest/build/modmanifest.node")"
(cd "$fresh" && timeout 60 node node_modules/modmanifest/example.js "$out/sample-mod" >"$out/example.out" 2>&1) \
  || fail "the example failed: $(cat "$out/example.out")"
grep -q '^MM_OK' "$out/example.out" || fail "the example did not verify the sample: $(cat "$out/example.out")"
cat "$out/example.out"
echo "the tarball installs offline, builds against the packaged library and its example runs"
