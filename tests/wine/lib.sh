# shellcheck shell=bash disable=SC2034,SC2154
# What the Wine test scripts share; sourced, not run. Each case writes its raw
# command line into a batch file, so the program receives it exactly as typed
# and does its own splitting, as on its home host.
export WINEDEBUG=-all
# The version the programs say, as the build gives it to them.
project_version=$(sed -n 's/^project(talven-vornik VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
work=$(mktemp -d)
suite=wine
# shellcheck source=tests/expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/../expect.sh"

# A script that must see what a user's Windows sees, with nothing from other
# runs and no folder added to the search for programs and DLLs, sets
# fresh_wine_prefix=1 before sourcing this: Wine then makes a prefix of its
# own in $work (some seconds more), and WINEPATH is dropped. That prefix's
# Wine server is stopped before the prefix goes.
if [ -n "${fresh_wine_prefix:-}" ]; then
  export WINEPREFIX=$work/wine-prefix
  unset WINEPATH
  trap 'wineserver -k 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work"' EXIT
else
  trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fi

# The first start of Wine on a machine makes its prefix and reports that on
# standard error; start it once here, its noise discarded, so that no case
# takes those lines for a program's own.
wine cmd /c exit >/dev/null 2>&1 || true

# Runs one raw command line in $case_dir, after the batch lines in $prelude
# (if any): sets out, err (the files holding standard output and standard
# error) and code.
run_line() {
  { [ -n "${prelude:-}" ] && printf '%s\r\n' "$prelude"; printf '@%s\r\n' "$1"; } >"$case_dir/run.bat"
  (cd "$case_dir" && wine cmd /c run.bat >"$work/out" 2>"$work/err")
  code=$?
  out=$work/out
  err=$work/err
}

# The Windows name of a folder here: Wine shows the root as drive Z:.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}
