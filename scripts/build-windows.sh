#!/usr/bin/env bash
# Cross-builds the Windows programs into ./build-win with MinGW-w64:
# talven.exe and vek.exe always; vornik.exe (with regina.dll and regutil.dll
# beside it) when a Regina for Windows folder is at hand: REGINA_WINDOWS_DIR,
# else the one scripts/build-regina-windows.sh makes from the source release
# in ../shared/third_party when that is present.
# talven.exe needs nothing beyond the compiler: it reads .editorconfig files
# through its own resolver. Without an interpreter it says on standard error
# what it leaves out, and so does the package target.
set -euo pipefail
cd "$(dirname "$0")/.."
regina=${REGINA_WINDOWS_DIR:-}
if [ -z "$regina" ] && [ -f ../shared/third_party/regina-3.9.6.tar.gz ]; then
  scripts/build-regina-windows.sh
  regina=$PWD/build-regina-win
fi
# TALVEN_WARNINGS_AS_ERRORS=1 (as CI sets it) makes every warning an error.
warnings=()
[ "${TALVEN_WARNINGS_AS_ERRORS:-}" = 1 ] && warnings=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if [ -z "$regina" ]; then
  # Said where it is seen, not in the configure output sent away below.
  echo "build-windows: no Regina for Windows (REGINA_WINDOWS_DIR is empty and" \
    "../shared/third_party/regina-3.9.6.tar.gz is not there): vornik.exe, regina.dll," \
    "regutil.dll, demo.cmd and the demo's sample lists are left out; talven.exe and vek.exe" \
    "are built" >&2
fi
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DREGINA_WINDOWS_DIR="$regina" "${warnings[@]}" >/dev/null
cmake --build build-win -j "$(nproc)"

# GCC for 64-bit Windows may move AVX registers to and from the stack with
# aligned instructions, although Windows aligns the stack to 16 bytes only: a
# fault at random on Windows, never under Wine. Debian's cross compiler emits
# unaligned moves there instead; a build from another one that does not is
# refused here rather than shipped.
for program in build-win/*.exe; do
  aligned=$(x86_64-w64-mingw32-objdump -d "$program" |
    grep -E 'vmov(dqa|dqa32|dqa64|aps|apd)[[:space:]]' | grep -E '%[yz]mm' |
    grep -E '\(%r[sb]p' | head -3 || true)
  if [ -n "$aligned" ]; then
    echo "build-windows: $program moves AVX registers to or from the stack with aligned instructions:" >&2
    echo "$aligned" >&2
    exit 1
  fi
done
