#!/usr/bin/env bash
# Checks the packages as a user gets them: builds them twice (they must be
# byte-identical), installs the .deb into a scratch root and runs the installed
# program on the sample mod, renders the manual page with every groff warning
# on, asks lintian about the .deb, and runs the .zip's .exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
ci=${CI:-false}

fail() { echo "package check failed: $*" >&2; exit 1; }
need() {  # command, package
  command -v "$1" >/dev/null 2>&1 && return 0
  [ "$ci" = true ] && fail "missing $1 (Debian package $2)"
  echo "SKIPPED the package checks: missing $1 (Debian package $2)"
  exit 0
}
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need lintian lintian
need groff groff
need unzip unzip

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

scripts/package.sh >/dev/null
mkdir "$scratch/first"
cp build/packages/* "$scratch/first/"
touch -d @0 build/packages/*   # a second build must not depend on the first
scripts/package.sh >/dev/null
for f in "$scratch"/first/*; do
  cmp -s "$f" "build/packages/$(basename "$f")" || fail "$(basename "$f") differs between two builds"
done
echo "packages reproducible: $(cd build/packages && ls | tr '\n' ' ')"

deb=$(ls build/packages/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
cp -r examples/sample-mod "$scratch/mod"
"$scratch/root/usr/bin/modmanifest" "$scratch/mod"
build/release/modmanifest examples/sample-mod
cmp "$scratch/mod/mod.manifest" examples/sample-mod/mod.manifest \
  || sort_check=$(diff <(sort "$scratch/mod/mod.manifest") <(sort examples/sample-mod/mod.manifest)) \
  || fail "the installed program wrote another manifest: $sort_check"
echo "installed .deb writes the sample's manifest"
"$scratch/root/usr/bin/modmanifest-verify" --quiet "$scratch/mod" || fail "the installed verifier rejects the sample"
echo "installed .deb verifies the sample"

for page in modmanifest modmanifest-verify; do
  warnings=$(zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1 || true)
  [ -z "$warnings" ] || fail "groff warns about the manual page $page.1: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/$page.1.gz" >/dev/null
done
echo "manual pages render without warnings"

lintian_out=$(lintian --fail-on error,warning --suppress-tags-from-file .ci/lintian-accepted "$deb" 2>&1) \
  || fail "lintian: $lintian_out"
echo "lintian: clean${lintian_out:+ ($lintian_out)}"

zip=$(ls build/packages/*.zip 2>/dev/null || true)
if [ -n "$zip" ] && [ -x build/windows/wine-run ]; then
  unzip -q "$zip" -d "$scratch/zip"
  cp -r examples/sample-mod "$scratch/winmod"
  exe=$(find "$scratch/zip" -name modmanifest.exe)
  timeout 300 build/windows/wine-run "$exe" "$scratch/winmod" >"$scratch/wine.out" 2>&1 \
    || fail "the .zip's modmanifest.exe failed: $(cat "$scratch/wine.out")"
  diff <(sort "$scratch/winmod/mod.manifest") <(sort examples/sample-mod/mod.manifest) >/dev/null \
    || fail "the .zip's .exe wrote another manifest"
  echo "the .zip's modmanifest.exe writes the sample's manifest under Wine"
  timeout 300 build/windows/wine-run "$(find "$scratch/zip" -name modmanifest-verify.exe)" --quiet "$scratch/winmod" \
    >"$scratch/wine.out" 2>&1 || fail "the .zip's modmanifest-verify.exe failed: $(cat "$scratch/wine.out")"
  echo "the .zip's modmanifest-verify.exe verifies it"
elif [ "$ci" = true ]; then
  fail "no Windows .zip or no Wine runner to check it with"
fi
