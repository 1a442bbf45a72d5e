#!/usr/bin/env bash
# Cross-builds the Regina REXX interpreter for 64-bit Windows from its source
# release, into a folder laid out as a Regina for Windows installation:
#   regina.dll  regutil.dll  include/rexxsaa.h  lib/libregina.dll.a
# with the licences the two DLLs come under, COPYING-LIB (the interpreter's
# LGPL) and MPL-1.0.txt (the utility package's), and build-note.txt, which
# says how they were built. vornik.exe builds against that folder
# (-DREGINA_WINDOWS_DIR=...) and runs with its two DLLs beside it; the Windows
# ZIP carries them with their licences and the note.
#   scripts/build-regina-windows.sh [TARBALL [FOLDER]]
# TARBALL defaults to ../shared/third_party/regina-3.9.6.tar.gz beside the
# project, FOLDER to build-regina-win. The release is unpacked and patched in
# FOLDER/src; none of its files enters the project. A folder that already holds
# a build of the same tarball is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarball=${1:-$root/../shared/third_party/regina-3.9.6.tar.gz}
out=${2:-$root/build-regina-win}
cc=x86_64-w64-mingw32-gcc

if [ ! -f "$tarball" ]; then
  echo "build-regina-windows.sh: no Regina source release at $tarball" >&2
  exit 1
fi
tarball=$(realpath "$tarball")
mkdir -p "$out"
out=$(realpath "$out")
stamp="$(sha256sum "$tarball" | cut -d' ' -f1) $(sha256sum "$0" | cut -d' ' -f1)"
if [ -f "$out/regina.dll" ] && [ -f "$out/regutil.dll" ] && [ -f "$out/.built-from" ] &&
   [ "$(cat "$out/.built-from")" == "$stamp" ]; then
  exit 0
fi
rm -rf "$out/src" "$out/obj" "$out/.built-from"
mkdir -p "$out/src" "$out/obj/regina" "$out/obj/regutil" "$out/include" "$out/lib"
tar -xzf "$tarball" -C "$out/src" --strip-components=1
src=$out/src
obj=$out/obj

# Four fixes this cross compiler needs, made to the unpacked copy only:
# - interprt.c uses min(), which nothing declares under MinGW;
# - misc.c would take the clock_gettime() branch, since MinGW's time.h defines
#   CLOCK_PROCESS_CPUTIME_ID (that needs libwinpthread); the GetProcessTimes
#   branch is meant for Windows and wants uint64_t;
# - os_win.c lacks <io.h>, so _get_osfhandle() would be taken to return int
#   and cut 64-bit handles short;
# - rexx.c puts the standard streams into binary mode for the Windows
#   compilers it names, but not for MinGW: SAY writes CR LF itself, which a
#   text-mode stream turns into CR CR LF.
sed -i '1i #ifndef min\n#define min(a, b) ((a) < (b) ? (a) : (b))\n#endif' "$src/interprt.c"
sed -i -e '1i #include <stdint.h>' \
  -e 's/^#if defined(CLOCK_PROCESS_CPUTIME_ID)$/#if defined(CLOCK_PROCESS_CPUTIME_ID) \&\& !defined(_WIN32)/' \
  "$src/misc.c"
grep -q 'defined(CLOCK_PROCESS_CPUTIME_ID) && !defined(_WIN32)' "$src/misc.c"
sed -i '1i #include <io.h>\n#include <direct.h>' "$src/os_win.c"
sed -i -e 's/^#if defined(DJGPP) || defined(__EMX__) || defined(_MSC_VER)/& || defined(__MINGW32__)/' \
  -e 's/^#if defined(__EMX__) || (defined(_MSC_VER) \&\& !defined(__WINS__))/& || defined(__MINGW32__)/' \
  "$src/rexx.c"
[ "$(grep -c '^#if defined.*|| defined(__MINGW32__)' "$src/rexx.c")" -eq 2 ]

# The version strings, from the release's own regina.ver.
ver() { sed -n "s/^$1=//p" "$src/regina.ver"; }
quoted() { local v; v=$(ver "$1"); v=${v#\"}; v=${v%\"}; printf '"%s"' "$v"; }
flags=(-O2 -I"$src" -DDYNAMIC -D__REGINA_DLL -DREGINA_BITS=64 -mthreads -funsigned-char -w
       -DREGINA_VERSION_DATE="$(quoted VER_DATE)" -DREGINA_VERSION_MAJOR="$(quoted VER_MAJOR)"
       -DREGINA_VERSION_MINOR="$(quoted VER_MINOR)" -DREGINA_VERSION_RELEASE="$(quoted VER_RELEASE)"
       -DREGINA_VERSION_SUPP="$(quoted VER_SUPP)")
files=(funcs builtin error variable extstack rexxbif interprt debug dbgfuncs memory parsing files
       misc unxfuncs arxfuncs cmsfuncs os2funcs shell rexxext stack tracing interp cmath convert
       strengs library strmath signals macros envir expr instore yaccsrc lexsrc wrappers options
       os_win os_other rexx client rexxsaa mt_win64 mygetopt)
jobs=$(nproc)
for file in "${files[@]}"; do
  extra=()
  [ "$file" == rexx ] && extra=(-DRXLIB)
  [ "$file" == yaccsrc ] && extra=(-DYYMAXDEPTH=10000)
  printf '%s\0' "$cc ${flags[*]@Q} ${extra[*]} -c ${src@Q}/$file.c -o ${obj@Q}/regina/$file.o"
done | xargs -0 -n 1 -P "$jobs" sh -c 'eval "$1"' compile

# GNU ld takes the export list only in its plain form.
{
  echo "LIBRARY regina.dll"
  echo "EXPORTS"
  tr -d '\r' <"$src/regina_w64_dll.def" | sed -n 's/^EXPORTS[[:space:]]\+\([A-Za-z0-9_]\+\).*/\1/p'
} >"$obj/regina.def"
$cc -shared -o "$out/regina.dll" "$obj"/regina/*.o "$obj/regina.def" -mthreads \
  -Wl,--out-implib,"$out/lib/libregina.dll.a" -static-libgcc -lws2_32 -ladvapi32

# The utility package REXXUTIL, which the interpreter loads as regutil.dll.
util_files=(regfilesys regini regmacrospace regscreen regsem regutil rxsupport random regstem
            regwin regunicode regcrypt regtrig)
for file in "${util_files[@]}"; do
  printf '%s\0' "$cc -O2 -w -I${src@Q} -I${src@Q}/regutil -DDYNAMIC -DNOT_LIKE_IBM -DMAPVIEWOFFILE -mthreads -c ${src@Q}/regutil/$file.c -o ${obj@Q}/regutil/$file.o"
done | xargs -0 -n 1 -P "$jobs" sh -c 'eval "$1"' compile
$cc -shared -o "$out/regutil.dll" "$obj"/regutil/*.o -L"$out/lib" -lregina -mthreads \
  -static-libgcc -luser32 -ladvapi32

cp "$src/rexxsaa.h" "$out/include/rexxsaa.h"
cp "$src/COPYING-LIB" "$out/COPYING-LIB"
cp "$src/regutil/MPL-1.0.txt" "$out/MPL-1.0.txt"
# What the Windows ZIP says of this build beside the licences, which ask that
# changes to the library be stated.
cat >"$out/build-note.txt" <<'EOF'
They were cross-built from that release with MinGW-w64 by
scripts/build-regina-windows.sh of the talven and vornik sources, which
changes four places of the unpacked release for that compiler: interprt.c
gets a definition of min(); misc.c includes <stdint.h> and takes its Windows
branch for the processor time; os_win.c includes <io.h> and <direct.h>;
rexx.c puts the standard streams into binary mode under MinGW, as it does
for the other Windows compilers.
EOF
rm -rf "$obj"
echo "$stamp" >"$out/.built-from"
