#!/usr/bin/env bash
# Runs the EditorConfig core test suite (unpacked in SOURCE) against COMMAND,
# in the build folder BUILD: every case must pass. Also the way to check the
# harness against the reference command:
#   tests/editorconfig_core_tests.sh SOURCE /tmp/suite-reference /usr/bin/editorconfig
#   tests/editorconfig_core_tests.sh SOURCE BUILD COMMAND
set -euo pipefail
source_dir=$1 build_dir=$2 command=$3
cmake -S "$source_dir" -B "$build_dir" -DEDITORCONFIG_CMD="$command" >/dev/null
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure | tail -n 25
