#!/usr/bin/env bash
# A plain clone, with no ../shared beside it, as a user makes one: configured
# with the tests, it leaves out the EditorConfig core tests, and has no
# interpreter for vornik.exe; the closing lines of scripts/test.sh name both,
# and how to get them. The clone is of the committed tree.
#   tests/install/plain_clone_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d)
suite=install
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"
trap 'rm -rf "$work"' EXIT
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "$suite plain clone: $source_dir is not a git checkout; skipped"
  exit 77
fi
git clone -q "$source_dir" "$work/box/clone" || exit 1
cd "$work/box/clone" || exit 1
expect "plain clone: no ../shared" no "$([ -e ../shared ] && echo yes || echo no)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEN_BUILD_TESTS=ON >"$work/configure" 2>&1
expect "plain clone: configured" 0 "$?"
scripts/test-gaps.sh build build-win >"$work/gaps"
expect "plain clone: test.sh's closing lines" \
  "not run: editorconfig.core_tests, the official EditorConfig core tests: no $work/box/clone/../shared/third_party/editorconfig-core-test-895b3a6.tar.gz; put the release there (or configure with -DEDITORCONFIG_CORE_TESTS_TARBALL=FILE) and run scripts/test.sh again
not run: vornik.exe under Wine (tests/wine/vornik.sh, and the ZIP's vornik.exe, regina.dll and demo.cmd in tests/wine/package.sh): no Regina for Windows; put regina-3.9.6.tar.gz in ../shared/third_party (or set REGINA_WINDOWS_DIR to a Regina for Windows folder) and run scripts/test.sh again" \
  "$(cat "$work/gaps")"
expect "scripts/test.sh prints them last" 1 "$(tail -n 6 scripts/test.sh | grep -c 'scripts/test-gaps.sh')"
finish "plain clone"
