#!/usr/bin/env bash
# Checks the packages as a user gets them: builds them twice, the second time
# from scratch in a copy of the tree at another path (they must be
# byte-identical), holds each .deb to the files it must ship, installs the
# amd64 .debs (and the Python module's) into a scratch root and runs the
# installed programs and the installed Python module on the sample mod, renders the manual pages with every groff warning on, asks
# lintian about the .debs, holds the library's symbols file to the library,
# builds the library's C test against the installed -dev package (through
# pkg-config and through find_package) and runs it on the installed library,
# runs the arm64 .deb's program under qemu (the same manifest as on x86-64)
# and the library's C test against the arm64 packages, and the .zip's .exe,
# and the C test against the .zip's DLL, under Wine; and the C# package's
# assembly on the installed library.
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
need pkg-config pkgconf
need cc gcc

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

# The files of each package: the programs' package as it always was, the
# library and what a build against it reads in packages of their own.
version=$(dpkg-deb -f build/packages/modmanifest_*_amd64.deb Version)
# The library's package and SONAME carry its major version.
library_package=libmodmanifest${version%%.*}
soname=libmodmanifest.so.${version%%.*}
library_page=""
if [ -e docs/modmanifest.3.in ] || [ -e docs/modmanifest.3 ]; then library_page=usr/share/man/man3/modmanifest.3.gz; fi
check_files() {  # package, architecture, multiarch triplet
  local deb="build/packages/$1_${version}_$2.deb" doc="usr/share/doc/$1" lib="usr/lib/$3" expected
  [ -f "$deb" ] || fail "no $deb"
  case $1 in
    modmanifest) expected="usr/bin/modmanifest usr/bin/modmanifest-verify
      usr/share/man/man1/modmanifest.1.gz usr/share/man/man1/modmanifest-verify.1.gz" ;;
    "$library_package") expected="$lib/$soname $lib/libmodmanifest.so.$version" ;;
    libmodmanifest-dev) expected="usr/include/modmanifest.h $lib/libmodmanifest.so $lib/pkgconfig/modmanifest.pc
      $lib/cmake/modmanifest/modmanifest-config.cmake $lib/cmake/modmanifest/modmanifest-config-version.cmake
      $lib/cmake/modmanifest/modmanifest-targets.cmake $lib/cmake/modmanifest/modmanifest-targets-release.cmake
      $library_page" ;;
    python3-modmanifest) expected="usr/lib/python3/dist-packages/modmanifest/__init__.py
      usr/lib/python3/dist-packages/modmanifest/_native.py usr/lib/python3/dist-packages/modmanifest/_version.py" ;;
  esac
  # shellcheck disable=SC2086 # the expected paths are words
  diff <(printf '%s\n' $expected "$doc/changelog.gz" "$doc/copyright" | sort) \
       <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./||' -e '/\/$/d' -e '/^$/d' | sort) >"$scratch/files.diff" \
    || fail "$(basename "$deb") ships other files than it should (< missing, > not expected): $(cat "$scratch/files.diff")"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arm64_built=false
if ls build/packages/*_arm64.deb >/dev/null 2>&1; then arm64_built=true; fi
for package in modmanifest "$library_package" libmodmanifest-dev; do
  check_files "$package" amd64 "$multiarch"
  if [ "$arm64_built" = true ]; then check_files "$package" arm64 aarch64-linux-gnu; fi
done
# The Python module is the same on every architecture: one package, built once.
check_files python3-modmanifest all "$multiarch"
[ "$(ls build/packages/*_all.deb | wc -l)" = 1 ] || fail "other packages for all architectures: $(ls build/packages/*_all.deb)"
echo "each package ships its own files"

for deb in build/packages/*_amd64.deb build/packages/*_all.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
cp -r examples/sample-mod "$scratch/mod"
"$scratch/root/usr/bin/modmanifest" "$scratch/mod"
build/release/modmanifest examples/sample-mod
cmp "$scratch/mod/mod.manifest" examples/sample-mod/mod.manifest \
  || sort_check=$(diff <(sort "$scratch/mod/mod.manifest") <(sort examples/sample-mod/mod.manifest)) \
  || fail "the installed program wrote another manifest: $sort_check"
echo "installed .deb writes the sample's manifest"
"$scratch/root/usr/bin/modmanifest-verify" --quiet "$scratch/mod" || fail "the installed verifier rejects the sample"
echo "installed .deb verifies the sample"

# The Python module as installed, finding the installed library by its name
# alone: it writes the program's manifest and verifies it.
cp -r examples/sample-mod "$scratch/python-mod"
python_out=$(cd "$scratch" && env -u MODMANIFEST_LIBRARY PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$scratch/root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$scratch/root/usr/lib/$multiarch" \
  timeout 60 python3 -c '
import sys, modmanifest
loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libmodmanifest" in line]
print(modmanifest.__file__, loaded[0], modmanifest.version())
written = modmanifest.write_manifest(sys.argv[1])
checked = modmanifest.verify(sys.argv[1])
print(written.status.name, checked.status.name, checked.counts.checked)' "$scratch/python-mod" 2>&1) \
  || fail "the installed Python module failed: $python_out"
[ "$python_out" = "$scratch/root/usr/lib/python3/dist-packages/modmanifest/__init__.py \
$scratch/root/usr/lib/$multiarch/libmodmanifest.so.$version $version
OK OK $(wc -l <examples/sample-mod/mod.manifest)" ] \
  || fail "the installed Python module did not use the installed files, or said other things: $python_out"
cmp <(sort "$scratch/python-mod/mod.manifest") <(sort examples/sample-mod/mod.manifest) \
  || fail "the installed Python module wrote another manifest than the program"
echo "the installed Python module imports, loads the installed library, writes and verifies the sample"

while IFS= read -r -d '' page; do
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1 || true)
  [ -z "$warnings" ] || fail "groff warns about the manual page $(basename "$page" .gz): $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >/dev/null
done < <(find "$scratch/root/usr/share/man" -name '*.gz' -print0)
echo "manual pages render without warnings"

for d in build/packages/*.deb; do
  lintian_out=$(lintian --fail-on error,warning --suppress-tags-from-file .ci/lintian-accepted "$d" 2>&1) \
    || fail "lintian ($(basename "$d")): $lintian_out"
  echo "lintian ($(basename "$d")): clean${lintian_out:+ ($lintian_out)}"
done

# The symbols file says what dpkg-gensymbols reads from the library itself.
libdir="$scratch/root/usr/lib/$multiarch"
mkdir "$scratch/symbols"
dpkg-deb --ctrl-tarfile build/packages/"$library_package"_"$version"_amd64.deb | tar -xO ./symbols >"$scratch/symbols/shipped"
(cd "$scratch/symbols" && timeout 60 dpkg-gensymbols -q -p"$library_package" -v"$version" -P"$scratch/root" \
   -e"$libdir/libmodmanifest.so.$version" -Ishipped -Oread -c4 >report 2>&1) \
  || fail "the symbols file is not the library's: $(cat "$scratch/symbols/report")"
echo "the symbols file lists what the library exports"

# The C test of every function, as a launcher builds it against the installed
# -dev package and runs it on the installed library; it must pass every check.
run_c_test() {  # what, executable, and run_c_test.py's further arguments
  local what=$1 exe=$2
  shift 2
  timeout 330 python3 tests/c/run_c_test.py --exe "$exe" "$@" >"$scratch/c-test.out" 2>&1 \
    || fail "the C test $what failed: $(cat "$scratch/c-test.out")"
  grep -qE '^[0-9]+ passed, 0 failed' "$scratch/c-test.out" \
    || fail "the C test $what did not pass every check: $(cat "$scratch/c-test.out")"
  echo "the C test $what: $(tail -n 1 "$scratch/c-test.out" | tr -d '\r')"
}
uses_installed_library() {  # executable
  # The whole listing first, then the match: a reader that stops at its match
  # leaves ldd writing to a closed pipe, which pipefail counts as no match.
  local listing
  listing=$(LD_LIBRARY_PATH=$libdir ldd "$1" 2>&1) || fail "ldd cannot list $1: $listing"
  [[ $listing == *"$soname => $libdir/$soname "* ]] \
    || fail "$1 does not load the installed library: $listing"
}
pkg_config_flags() {  # root of an install, its library folder: what pkg-config gives to build against it
  local flags
  flags=$(PKG_CONFIG_SYSROOT_DIR="$1" PKG_CONFIG_LIBDIR="$2/pkgconfig" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
          PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs modmanifest) \
    || fail "pkg-config finds no modmanifest in the -dev package installed in $1"
  [[ $flags == *"-I$1/usr/include"* && $flags == *"-L$2 "* ]] \
    || fail "pkg-config names other folders than the installed ones: $flags"
  echo "$flags"
}
c_flags=(-std=c99 -pedantic -Wall -Wextra -Werror)
pc_flags=$(pkg_config_flags "$scratch/root" "$libdir")
# shellcheck disable=SC2086 # pkg-config's flags are words
timeout 60 cc "${c_flags[@]}" tests/c/modmanifest_c_test.c $pc_flags -o "$scratch/c-test-pkg-config"
uses_installed_library "$scratch/c-test-pkg-config"
LD_LIBRARY_PATH=$libdir run_c_test "built through pkg-config" "$scratch/c-test-pkg-config"

timeout 60 cmake -S tests/consumer -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/root/usr" >"$scratch/consumer.out" 2>&1 \
  || fail "find_package(modmanifest) failed on the installed -dev package: $(cat "$scratch/consumer.out")"
found=$(sed -n 's/^modmanifest_DIR:PATH=//p' "$scratch/consumer/CMakeCache.txt")
[ "$found" = "$libdir/cmake/modmanifest" ] || fail "find_package(modmanifest) found $found, not the installed package"
timeout 120 cmake --build "$scratch/consumer" >"$scratch/consumer.out" 2>&1 \
  || fail "the C test does not build through find_package(modmanifest): $(cat "$scratch/consumer.out")"
uses_installed_library "$scratch/consumer/modmanifest_c_test"
LD_LIBRARY_PATH=$libdir run_c_test "built through find_package" "$scratch/consumer/modmanifest_c_test"

if [ "$arm64_built" = true ] && [ -x build/linux-arm64/qemu-run ]; then
  for deb in build/packages/*_arm64.deb; do dpkg-deb -x "$deb" "$scratch/arm64-root"; done
  cp -r examples/sample-mod "$scratch/arm64-mod"
  timeout 300 build/linux-arm64/qemu-run "$scratch/arm64-root/usr/bin/modmanifest" "$scratch/arm64-mod" \
    >"$scratch/arm64.out" 2>&1 || fail "the arm64 .deb's program failed: $(cat "$scratch/arm64.out")"
  [ ! -s "$scratch/arm64.out" ] || fail "the arm64 .deb's program wrote: $(cat "$scratch/arm64.out")"
  cmp <(sort "$scratch/arm64-mod/mod.manifest") <(sort examples/sample-mod/mod.manifest) \
    || fail "the arm64 .deb's program wrote another manifest than the x86-64 one"
  echo "installed arm64 .deb writes the sample's manifest under qemu, as x86-64 does"
  # The arm64 library and its -dev package, as a cross build uses them; the
  # runner's loader searches the sysroot, the program's run path the packages.
  arm64_libdir="$scratch/arm64-root/usr/lib/aarch64-linux-gnu"
  arm64_flags=$(pkg_config_flags "$scratch/arm64-root" "$arm64_libdir")
  # shellcheck disable=SC2086 # pkg-config's flags are words
  timeout 60 aarch64-linux-gnu-gcc "${c_flags[@]}" tests/c/modmanifest_c_test.c $arm64_flags \
    -Wl,-rpath,"$arm64_libdir" -o "$scratch/c-test-arm64"
  MM_QEMU_TIMEOUT=300 run_c_test "against the arm64 packages under qemu" "$scratch/c-test-arm64" \
    --runner build/linux-arm64/qemu-run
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
  # The library as a Windows program links it: the header and the import
  # library of the .zip, the program beside the .zip's DLL.
  eval "$(scripts/find-tools.sh MINGW_CC)"
  [ -n "$MINGW_CC" ] || fail "no MinGW-w64 C compiler (Debian package gcc-mingw-w64-x86-64-posix) to build the C test"
  for f in bin/modmanifest.dll lib/libmodmanifest.dll.a lib/modmanifest.def include/modmanifest.h \
           doc/modmanifest.3.txt; do
    [ -f "$scratch/zip/$f" ] || fail "the .zip has no $f"
  done
  # The manual as text: the page rendered whole, every function in it.
  for name in $(sed -e 's/#.*//' src/lib/modmanifest.symbols | awk '{print $1}'); do
    grep -q "$name" "$scratch/zip/doc/modmanifest.3.txt" || fail "the .zip's manual does not name $name"
  done
  grep -q "^SEE ALSO" <(tr -d '\r' <"$scratch/zip/doc/modmanifest.3.txt") || fail "the .zip's manual is cut short"
  # The .def lists what the DLL exports, as the header declares it.
  timeout 60 python3 tools/check_symbols.py --library "$scratch/zip/bin/modmanifest.dll" \
    --def "$scratch/zip/lib/modmanifest.def" >"$scratch/def.out" 2>&1 || fail "the .zip's .def is not the DLL's exports: $(cat "$scratch/def.out")"
  echo "the .zip holds the library's manual as text and a .def of its exports"
  timeout 60 "$MINGW_CC" "${c_flags[@]}" -I"$scratch/zip/include" tests/c/modmanifest_c_test.c \
    -L"$scratch/zip/lib" -lmodmanifest -o "$scratch/zip/bin/modmanifest_c_test.exe"
  MM_WINE_TIMEOUT=300 run_c_test "against the .zip's DLL under Wine" "$scratch/zip/bin/modmanifest_c_test.exe" \
    --runner build/windows/wine-run --platform windows
elif [ "$ci" = true ]; then
  fail "no Windows .zip or no Wine runner to check it with"
fi

# The C# package: the files it holds, and its assembly, found by the verdict
# printer, checking the sample on the installed library as the system finds it.
nupkg=$(ls build/packages/*.nupkg 2>/dev/null || true)
if [ -n "$nupkg" ] && command -v mono >/dev/null 2>&1; then
  unzip -q "$nupkg" -d "$scratch/nupkg"
  diff <(printf '%s\n' '[Content_Types].xml' Modmanifest.nuspec lib/net45/Modmanifest.dll | LC_ALL=C sort) \
       <(cd "$scratch/nupkg" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/nupkg.diff" \
    || fail "the C# package holds other files than it should (< missing, > not expected): $(cat "$scratch/nupkg.diff")"
  cp build/dotnet/Verdict.exe "$scratch/nupkg/lib/net45/"
  verdict=$(env -u MODMANIFEST_LIBRARY LD_LIBRARY_PATH="$libdir" timeout 60 \
    mono "$scratch/nupkg/lib/net45/Verdict.exe" "$scratch/mod" 2>&1) \
    || fail "the C# package's assembly failed: $verdict"
  case "$verdict" in
    '{"status": "MM_OK", "exit": 0,'*) ;;
    *) fail "the C# package's assembly does not pass the sample: $verdict" ;;
  esac
  echo "the C# package's assembly verifies the sample on the installed library"
elif [ "$ci" = true ]; then
  fail "no C# package or no mono to check it with"
fi
