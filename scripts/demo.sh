#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tools on the bundled samples
# in a scratch copy (build/demo), showing the files before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build_dir=$(cd "${BUILD_DIR:-build}" && pwd)

show() { for f in "$@"; do echo "--- $f"; cat -A "$f"; echo; done; }

demo=$build_dir/demo
rm -rf "$demo"
mkdir -p "$demo/talven"
cp samples/talven/* "$demo/talven/"
cd "$demo/talven"
echo "== talven: the sample files as they come (cat -A: ^I tab, ^M CR, \$ line end, ^Z control-Z)"
show *
echo
# The patterns are quoted: talven expands them itself, as it does on its home host.
echo "== talven -r -z '*'   (LF line ends, no control-Z, tabs expanded)"
status=0
"$build_dir/talven" -r -z '*' || status=$?
echo "exit code $status"
show *
echo
echo "== talven +r +t '*.c'   (CR LF line ends, indentation compressed into tabs)"
status=0
"$build_dir/talven" +r +t '*.c' || status=$?
echo "exit code $status"
show *.c
