#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tools on the bundled samples
# in a scratch copy (build/demo), showing the files before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# The programs alone, in the build folder scripts/test.sh uses: building the
# tests is the test command's job. A folder not yet configured is configured
# without them, so that the demo needs only the build group's packages;
# scripts/test.sh switches them on again.
scripts/install-deps.sh --build-only
build_dir=${BUILD_DIR:-build}
tests=()
[ -f "$build_dir/CMakeCache.txt" ] || tests=(-DTALVEN_BUILD_TESTS=OFF)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target talven vornik vek
build_dir=$(cd "$build_dir" && pwd)

show() { for f in "$@"; do [ -f "$f" ] || continue; echo "--- $f"; cat -A "$f"; echo; done; }

demo=$build_dir/demo
rm -rf "$demo"
mkdir -p "$demo/talven"
cp -r samples/talven/. "$demo/talven/"
cd "$demo/talven"
echo "== talven: the sample files as they come (cat -A: ^I tab, ^M CR, \$ line end, ^Z control-Z)"
show * docs/*
echo
# The patterns are quoted: talven expands them itself, as it does on its home host.
echo "== talven -r -z +k +s '*' 'docs/*'   (LF line ends, no control-Z, tabs and blank runs kept, links skipped)"
status=0
"$build_dir/talven" -r -z +k +s '*' 'docs/*' || status=$?
echo "exit code $status"
show * docs/*
echo
echo "== talven +r +t '*.c'   (CR LF line ends, blank runs that reach a tab stop compressed into tabs)"
status=0
"$build_dir/talven" +r +t '*.c' || status=$?
echo "exit code $status"
show *.c

# vornik: the KALDERUM applet on the sample catalog and list files. The
# applet runs vek, which must be found on PATH: the build's stand-in.
mkdir -p "$demo/vornik"
cp "$root"/samples/vornik/* "$demo/vornik/"
cd "$demo/vornik"
export PATH="$build_dir:$PATH"
export VEK_CATALOG="$demo/vornik/vek-catalog.txt"
run_vornik() {
  echo
  echo "== vornik $*"
  status=0
  "$build_dir/vornik" "$@" || status=$?
  echo "exit code $status"
}
echo
echo "== vornik: the catalog vek answers from, and the list files as they come"
cat vek-catalog.txt
show *.lst
run_vornik OFFICE.SUITE.2024,office.lst,office-missing.lst
show office.lst office-missing.lst
# What vek reports for the next object: vek(1)'s example, from the top of
# the source tree.
echo
echo "== VEK_CATALOG=samples/vornik/vek-catalog.txt build/vek list PRINTER.DRIVERS /ws"
(cd "$root" && VEK_CATALOG=samples/vornik/vek-catalog.txt "$build_dir/vek" list PRINTER.DRIVERS /ws)
run_vornik PRINTER.DRIVERS,printers.lst,printers-missing.lst
show printers.lst printers-missing.lst
run_vornik NO.SUCH.OBJECT,printers.lst,printers-missing.lst
run_vornik '?'
