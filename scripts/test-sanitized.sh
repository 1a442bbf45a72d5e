#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (or the folder in BUILD_DIR) and
# runs every test there. Any report stops the program that made it, so the
# test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests --package  # the suite builds and checks the Debian package too
export BUILD_DIR=${BUILD_DIR:-build-asan}
scripts/build.sh -DTALVEN_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Leaks in libraries of the system's that are theirs to fix, each explained there;
# the list of those used is not printed, since tests compare standard error.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
