#!/usr/bin/env bash
# The Windows ZIP as a user unpacks it: the expected files in one folder, the
# manual pages as CR LF text, and, with the interpreter's DLLs put beside it,
# a vornik.exe that runs its stored program under Wine.
#   tests/wine/package.sh path/to/build-win
set -uo pipefail

build=$(realpath "$1")
# shellcheck source=tests/wine/lib.sh
source "$(dirname "$0")/lib.sh"

cmake --build "$build" --target package >/dev/null || { echo "package: cpack failed"; exit 1; }
zip=$(find "$build" -maxdepth 1 -name 'talven-vornik-*-win64.zip' | head -1)
(cd "$work" && cmake -E tar xf "$zip")
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'talven-vornik-*')
expected="LICENSE README.md talven.exe vek.exe"
[ -f "$build/vornik.exe" ] && expected="LICENSE README.md manual/vornik.txt talven.exe vek.exe vornik.exe"
expected="$expected manual/talven.txt manual/vek.txt"
expect "package: files" "$(printf '%s\n' $expected | sort | xargs)" \
  "$(cd "$top" && find . -type f -printf '%P\n' | sort | xargs)"
expect "package: manual page as CR LF text" "TALVEN(1)" "$(head -c 9 "$top/manual/talven.txt")"
expect "package: manual lines end in CR LF" "0" "$(grep -c $'[^\r]$' "$top/manual/talven.txt")"

if [ -f "$build/vornik.exe" ] && [ -f "$build/regina.dll" ]; then
  cp "$build/regina.dll" "$build/regutil.dll" "$top/"
  case_dir=$top
  prelude=''
  run_line 'vornik.exe ?'
  expect "package: vornik.exe exit code" 8 "$code"
  expect_bytes "package: vornik.exe runs its applet" 'USAGE: <object>,<file1>,<file2>,{display=YES|no}\r\n' "$out"
fi

finish package
