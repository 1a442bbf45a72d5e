#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/talven share/man/man1/talven.1.gz share/doc/talven-vornik/README.md \
            share/doc/talven-vornik/copyright share/doc/talven-vornik/changelog.gz; do
  [ -f "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done

cd "$prefix"
printf 'x  \r\n\ty\n' >t.txt
out=$("$prefix/bin/talven" -r -z t.txt)
[ "$out" = "t.txt: size=8 cr=1 lf=2 tab=1 eof=0" ] || { echo "unexpected output: $out"; exit 1; }
printf 'x\n        y\n' >expected.txt
cmp -s t.txt expected.txt || { echo "unexpected contents"; od -c t.txt; exit 1; }
if [ -x "$prefix/bin/vornik" ]; then
  for file in share/man/man1/vornik.1.gz libexec/talven-vornik/vek \
              share/talven-vornik/man/man1/vek.1.gz; do
    [ -f "$file" ] || { echo "missing after install: $file"; exit 1; }
  done
  [ ! -e bin/vek ] || { echo "the vek stand-in is installed on the PATH"; exit 1; }
  set +e
  out=$("$prefix/bin/vornik" '?')
  status=$?
  set -e
  [ $status -eq 8 ] || { echo "installed vornik: exit code $status"; exit 1; }
  [ "$out" = "USAGE: <object>,<file1>,<file2>,{display=YES|no}" ] || { echo "vornik: $out"; exit 1; }
fi
echo "installed programs run: 1 passed, 0 failed"
