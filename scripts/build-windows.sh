#!/usr/bin/env bash
# Cross-builds the Windows programs into ./build-win with MinGW-w64:
# talven.exe and vek.exe always; vornik.exe (with regina.dll and regutil.dll
# beside it) when a Regina for Windows folder is at hand: REGINA_WINDOWS_DIR,
# else the one scripts/build-regina-windows.sh makes from the source release
# in ../shared/third_party when that is present.
set -euo pipefail
cd "$(dirname "$0")/.."
regina=${REGINA_WINDOWS_DIR:-}
if [ -z "$regina" ] && [ -f ../shared/third_party/regina-3.9.6.tar.gz ]; then
  scripts/build-regina-windows.sh
  regina=$PWD/build-regina-win
fi
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DREGINA_WINDOWS_DIR="$regina" >/dev/null
cmake --build build-win -j "$(nproc)"
