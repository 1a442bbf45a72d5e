#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native build
# under CTest, then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
scripts/build-windows.sh
tests/wine/run.sh build-win/talven.exe
