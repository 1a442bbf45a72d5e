#!/usr/bin/env bash
# Configures and builds into ./build (or the folder in BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# TALVEN_WARNINGS_AS_ERRORS=1 (as CI sets it) makes every warning an error.
warnings=()
[ "${TALVEN_WARNINGS_AS_ERRORS:-}" = 1 ] && warnings=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${warnings[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
