#!/usr/bin/env bash
# Says, one line each, which groups of tests a run of scripts/test.sh could
# not run here and how to get them; nothing where every group ran. A plain
# clone, without ../shared beside it, lacks the EditorConfig core tests and
# the Regina source release that vornik.exe is built with.
#   scripts/test-gaps.sh BUILD_DIR WINDOWS_BUILD_DIR
set -uo pipefail
build=$1
build_win=$2
if ! ctest --test-dir "$build" -N -R '^editorconfig\.core_tests$' 2>/dev/null |
  grep -q 'Total Tests: 1$'; then
  tarball=$(sed -n 's/^EDITORCONFIG_CORE_TESTS_TARBALL:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
  echo "not run: editorconfig.core_tests, the official EditorConfig core tests: no" \
    "${tarball:-EditorConfig core test release}; put the release there (or configure with" \
    "-DEDITORCONFIG_CORE_TESTS_TARBALL=FILE) and run scripts/test.sh again"
fi
if [ ! -f "$build_win/vornik.exe" ] || [ ! -f "$build_win/regina.dll" ]; then
  echo "not run: vornik.exe under Wine (tests/wine/vornik.sh, and the ZIP's vornik.exe," \
    "regina.dll and demo.cmd in tests/wine/package.sh): no Regina for Windows; put" \
    "regina-3.9.6.tar.gz in ../shared/third_party (or set REGINA_WINDOWS_DIR to a Regina" \
    "for Windows folder) and run scripts/test.sh again"
fi
