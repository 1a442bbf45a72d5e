#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native build
# under CTest, then the Windows build under Wine (vornik.exe with a Regina
# built from its source release when that is at hand). At the end it says,
# one line each, which groups it could not run here and how to get them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests --package --windows
scripts/build.sh -DTALVEN_BUILD_TESTS=ON  # on again where scripts/demo.sh configured without them
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
scripts/build-windows.sh   # the interpreter too, where ../shared/third_party has it
tests/wine/run.sh build-win/talven.exe
tests/wine/editorconfig.sh build-win
tests/wine/vornik.sh build-win
tests/wine/package.sh build-win
gaps=$(scripts/test-gaps.sh "${BUILD_DIR:-build}" build-win)
if [ -n "$gaps" ]; then
  echo
  echo "scripts/test.sh: every test run passed, but some groups could not run here:"
  echo "$gaps"
fi
