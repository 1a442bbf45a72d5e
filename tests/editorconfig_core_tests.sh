#!/usr/bin/env bash
# Runs the EditorConfig core test suite (unpacked in SOURCE) against COMMAND,
# in the build folder BUILD: every case must pass. Also the way to check the
# harness against the reference command:
#   tests/editorconfig_core_tests.sh SOURCE /tmp/suite-reference /usr/bin/editorconfig
#   tests/editorconfig_core_tests.sh SOURCE BUILD COMMAND
#
# The suite runs from a copy in BUILD in which each ';' of an expected
# output is escaped: CTest reads a pass expression as a list, so a ';' in it
# would split it into expressions of which any one passes, and a command
# that printed only what comes before the ';' would pass the case.
set -euo pipefail
source_dir=$1 build_dir=$2 command=$3
copy="$build_dir/checked-source"
rm -rf "$copy"
mkdir -p "$build_dir"
cp -R "$source_dir" "$copy"
# An expected output stands on a line of its own, as a string beginning "^.
find "$copy" -name CMakeLists.txt -exec sed -i '/^[[:space:]]*"\^/ s/;/\\;/g' {} +
cmake -S "$copy" -B "$build_dir/suite" -DEDITORCONFIG_CMD="$command" >/dev/null
ctest --test-dir "$build_dir/suite" -j "$(nproc)" --output-on-failure | tail -n 25
