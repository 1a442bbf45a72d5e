#!/usr/bin/env bash
# Cross-builds the EditorConfig library and the PCRE2 it matches globs with
# for 64-bit Windows, both static, from their source releases, into
#   include/editorconfig/*.h  include/pcre2.h
#   lib/libeditorconfig_static.a  lib/libpcre2-8.a
#   editorconfig-LICENSE.txt  pcre2-LICENCE.txt
# talven.exe links the two archives in (-DEDITORCONFIG_WINDOWS_DIR=...), so
# it needs no DLL of theirs; the Windows ZIP carries the two licence texts.
# The EditorConfig one gathers every notice its binary must reproduce: the
# library's own, inih's, utarray's, and the BSD routines misc.c brings in
# where MinGW lacks them (strndup).
#   scripts/build-editorconfig-windows.sh [THIRD_PARTY [FOLDER]]
# THIRD_PARTY defaults to ../shared/third_party beside the project, FOLDER to
# build-editorconfig-win. The releases are unpacked and built in FOLDER/work,
# which goes afterwards; none of their files enters the project. A folder that
# already holds a build of the same tarballs is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
third_party=${1:-$root/../shared/third_party}
out=${2:-$root/build-editorconfig-win}
pcre2_tarball=$third_party/pcre2-10.42.tar.gz
editorconfig_tarball=$third_party/editorconfig-core-c-0.12.6.tar.gz

for tarball in "$pcre2_tarball" "$editorconfig_tarball"; do
  if [ ! -f "$tarball" ]; then
    echo "build-editorconfig-windows.sh: no source release at $tarball" >&2
    exit 1
  fi
done
mkdir -p "$out"
out=$(realpath "$out")
stamp="$(cat "$pcre2_tarball" "$editorconfig_tarball" "$0" | sha256sum | cut -d' ' -f1)"
if [ -f "$out/lib/libeditorconfig_static.a" ] && [ -f "$out/lib/libpcre2-8.a" ] &&
   [ -f "$out/.built-from" ] && [ "$(cat "$out/.built-from")" == "$stamp" ]; then
  exit 0
fi
rm -rf "$out/work" "$out/include" "$out/lib" "$out"/*.txt "$out/.built-from"
mkdir -p "$out/work/pcre2" "$out/work/editorconfig"
tar -xzf "$pcre2_tarball" -C "$out/work/pcre2" --strip-components=1
tar -xzf "$editorconfig_tarball" -C "$out/work/editorconfig" --strip-components=1
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
prefix=$out/work/install
# A step's output is shown only when it fails.
quietly() {
  local log
  log=$("$@" 2>&1) || { echo "$log" >&2; return 1; }
}

# PCRE2: the 8-bit library only, no JIT, no grep or tests.
quietly cmake -S "$out/work/pcre2" -B "$out/work/pcre2-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
quietly cmake --build "$out/work/pcre2-build" -j "$jobs"
quietly cmake --install "$out/work/pcre2-build"

# EditorConfig. Its FindPCRE2.cmake searches the toolchain's root alone, so
# the two paths are given; and it sets PCRE2_LIBRARY from the _RELEASE one,
# so that is the one to give.
quietly cmake -S "$out/work/editorconfig" -B "$out/work/editorconfig-build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_DOCUMENTATION=OFF \
  -DPCRE2_INCLUDE_DIR="$prefix/include" -DPCRE2_LIBRARY_RELEASE="$prefix/lib/libpcre2-8.a" \
  -DPCRE2_STATIC=ON
quietly cmake --build "$out/work/editorconfig-build" --target editorconfig_static -j "$jobs"
mkdir -p "$out/include/editorconfig" "$out/lib"
cp "$prefix/include/pcre2.h" "$out/include/"
cp "$out/work/editorconfig/include/editorconfig/"*.h "$out/include/editorconfig/"
cp "$prefix/lib/libpcre2-8.a" "$out/work/editorconfig-build/lib/libeditorconfig_static.a" \
  "$out/lib/"

# The licences. A C comment block is taken whole from its first line to the
# line that closes it.
comment_blocks() {  # file pattern: the comment blocks of file that hold pattern
  awk -v pattern="$2" '
    /^\/\*/ { block = ""; inside = 1 }
    inside { block = block $0 "\n" }
    inside && /\*\// { if (block ~ pattern) printf "%s\n", block; inside = 0 }' "$1"
}
lib=$out/work/editorconfig/src/lib
{
  cat "$out/work/editorconfig/LICENSE"
  printf '\n\nsrc/lib/ini.c and src/lib/ini.h (inih):\n\n'
  comment_blocks "$lib/ini.c" 'Brush Technology'
  printf '\nsrc/lib/utarray.h:\n\n'
  comment_blocks "$lib/utarray.h" 'Troy D. Hanson'
  printf '\nsrc/lib/misc.c, the routines it takes from FreeBSD and NetBSD:\n\n'
  comment_blocks "$lib/misc.c" 'Regents of the University of California'
} >"$out/editorconfig-LICENSE.txt"
for notice in 'Brush Technology' 'Troy D. Hanson' 'strndup function from NetBSD'; do
  grep -q "$notice" "$out/editorconfig-LICENSE.txt" || {
    echo "build-editorconfig-windows.sh: no notice with \"$notice\" found in the release" >&2
    exit 1
  }
done
cp "$out/work/pcre2/LICENCE" "$out/pcre2-LICENCE.txt"

rm -rf "$out/work"
echo "$stamp" >"$out/.built-from"
