#!/usr/bin/env bash
# Finds the external tools the build and the test legs use, in one place, and
# prints them as NAME=value lines (the value empty when the tool is missing):
#
#   WINE64          Wine's 64-bit loader (Debian package wine64)
#   WINESERVER      the wineserver beside it
#   WINE_PRELOADER  the preloader beside it, through which it starts each program
#                   (Debian package wine64-preloader)
#   MINGW_CXX       the MinGW-w64 C++ cross compiler, posix thread model
#   MINGW_CC        its C compiler
#   MINGW_RC        its resource compiler
#   CLANG_CXX       clang++ with its libFuzzer runtime (clang 14 and libclang-rt-14-dev)
#   AARCH64_CXX     the arm64 Linux cross compiler (g++-aarch64-linux-gnu)
#   QEMU_AARCH64    qemu's arm64 user-mode emulator (qemu-user)
#
#   scripts/find-tools.sh [NAME ...]     only the named ones
#   eval "$(scripts/find-tools.sh)"      in a script
#
# A variable of the same name already set in the environment to an
# executable file wins over the lookup. Printed values are shell-quoted.
set -euo pipefail

names=(WINE64 WINESERVER WINE_PRELOADER MINGW_CXX MINGW_CC MINGW_RC CLANG_CXX AARCH64_CXX QEMU_AARCH64)
# Debian keeps Wine's loader off PATH; other layouts put it here.
wine_dirs=(/usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine /usr/libexec/wine)
mingw=x86_64-w64-mingw32
# The fuzz runtime ships per clang version; 14 is the one the packages pin.
clang_version=14

first_executable() {  # candidate paths or command names; prints the first that runs
  local candidate path
  for candidate in "$@"; do
    [ -n "$candidate" ] || continue
    if [[ $candidate == */* ]]; then
      path=$candidate
    else
      path=$(command -v "$candidate" 2>/dev/null) || continue
    fi
    if [ -f "$path" ] && [ -x "$path" ]; then
      printf '%s\n' "$path"
      return 0
    fi
  done
  return 0
}

clang_with_fuzzer() {
  local cxx runtime
  for cxx in "clang++-$clang_version" clang++; do
    cxx=$(first_executable "$cxx")
    [ -n "$cxx" ] || continue
    runtime=$("$cxx" -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
    if [ -f "$runtime" ]; then
      printf '%s\n' "$cxx"
      return 0
    fi
  done
  return 0
}

find_tool() {  # name
  case "$1" in
    WINE64) first_executable "${wine_dirs[@]/%//wine64}" wine64 ;;
    WINESERVER)
      local loader
      loader=$(resolve WINE64)
      first_executable ${loader:+"$(dirname "$loader")/wineserver" "$(dirname "$loader")/wineserver64"} \
        "${wine_dirs[@]/%//wineserver}" "${wine_dirs[@]/%//wineserver64}" wineserver
      ;;
    WINE_PRELOADER)
      # The loader looks for it beside itself only, named after its own name.
      local loader
      loader=$(resolve WINE64)
      if [ -n "$loader" ]; then
        case "$(basename "$loader")" in
          *64) first_executable "$(dirname "$loader")/wine64-preloader" ;;
          *) first_executable "$(dirname "$loader")/wine-preloader" ;;
        esac
      fi
      ;;
    MINGW_CXX) first_executable "$mingw-g++-posix" "$mingw-g++" ;;
    MINGW_CC) first_executable "$mingw-gcc-posix" "$mingw-gcc" ;;
    MINGW_RC) first_executable "$mingw-windres" ;;
    CLANG_CXX) clang_with_fuzzer ;;
    AARCH64_CXX) first_executable aarch64-linux-gnu-g++ ;;
    QEMU_AARCH64) first_executable qemu-aarch64 qemu-aarch64-static ;;
  esac
}

resolve() {  # name: the environment's choice, else the lookup
  local preset=${!1:-}
  if [ -n "$preset" ] && [ -f "$preset" ] && [ -x "$preset" ]; then
    printf '%s\n' "$preset"
  else
    find_tool "$1"
  fi
}

[ "$#" -gt 0 ] || set -- "${names[@]}"
for name in "$@"; do
  case " ${names[*]} " in
    *" $name "*) ;;
    *) echo "find-tools: unknown name $name (known: ${names[*]})" >&2; exit 2 ;;
  esac
  value=$(resolve "$name")
  if [ -n "$value" ]; then printf '%s=%q\n' "$name" "$value"; else printf '%s=\n' "$name"; fi
done
