#!/usr/bin/env bash
# Checks the packages as a user gets them: builds them twice, the second time
# from scratch in a copy of the tree at another path (they must be
# byte-identical), installs the .deb into a scratch root and runs the installed
# program on the sample mod, renders the manual page with every groff warning
# on, asks lintian about the .debs, runs the arm64 .deb's program under qemu
# (the same manifest as on x86-64) and the .zip's .exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
ci=${CI:-false}

. scripts/lib.sh
fail() { echo "package check failed: $*" >&2; exit 1; }
need() {  # command, package
  command -v "$1" >/dev/null 2>&1 && return 0
  skip_or_fail "the package checks" "missing $1 (Debian package $2)"
  exit 0
}
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need lintian lintian
need groff groff
need unzip unzip

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Both builds take their time stamps from this commit; the copy has no history.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
rm -rf build/packages
scripts/package.sh >/dev/null
# The files a build sees (tracked and new ones, as they are now; no build
# output), rebuilt from nothing at another path: no path, time or leftover of
# the first build may reach the packages.
copy="$scratch/copy"
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard \
  | while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done \
  | tar --null -T - -cf - | tar -xf - -C "$copy"
(cd "$copy" && scripts/package.sh >/dev/null)
for f in build/packages/*; do
  name=$(basename "$f")
  [ -f "$copy/build/packages/$name" ] || fail "$name was built only once"
  if ! cmp "$f" "$copy/build/packages/$name" >/dev/null; then
    mkdir -p build/irreproducible
    cp "$copy/build/packages/$name" build/irreproducible/
    fail "$name differs between two builds; the other one is build/irreproducible/$name"
  fi
done
echo "packages reproducible: $(cd build/packages && ls | tr '\n' ' ')"

deb=$(ls build/packages/*_amd64.deb)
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

for d in build/packages/*.deb; do
  lintian_out=$(lintian --fail-on error,warning --suppress-tags-from-file .ci/lintian-accepted "$d" 2>&1) \
    || fail "lintian ($(basename "$d")): $lintian_out"
  echo "lintian ($(basename "$d")): clean${lintian_out:+ ($lintian_out)}"
done

arm64_deb=$(ls build/packages/*_arm64.deb 2>/dev/null || true)
if [ -n "$arm64_deb" ] && [ -x build/linux-arm64/qemu-run ]; then
  dpkg-deb -x "$arm64_deb" "$scratch/arm64-root"
  cp -r examples/sample-mod "$scratch/arm64-mod"
  timeout 300 build/linux-arm64/qemu-run "$scratch/arm64-root/usr/bin/modmanifest" "$scratch/arm64-mod" \
    >"$scratch/arm64.out" 2>&1 || fail "the arm64 .deb's program failed: $(cat "$scratch/arm64.out")"
  [ ! -s "$scratch/arm64.out" ] || fail "the arm64 .deb's program wrote: $(cat "$scratch/arm64.out")"
  cmp <(sort "$scratch/arm64-mod/mod.manifest") <(sort examples/sample-mod/mod.manifest) \
    || fail "the arm64 .deb's program wrote another manifest than the x86-64 one"
  echo "installed arm64 .deb writes the sample's manifest under qemu, as x86-64 does"
elif [ "$ci" = true ]; then
  fail "no arm64 .deb or no qemu runner to check it with"
fi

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
