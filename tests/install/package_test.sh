#!/usr/bin/env bash
# Builds the Debian package and checks its contents and dependencies.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
fields=$(dpkg-deb -f "$deb" Package Depends Architecture)
fail() { echo "$1"; echo "$fields"; echo "$contents"; exit 1; }

for file in ./usr/bin/talven ./usr/share/man/man1/talven.1 ./usr/share/doc/talven-vornik/LICENSE; do
  grep -qx "$file" <<<"$contents" || fail "package lacks $file"
done
grep -q '^Package: talven-vornik$' <<<"$fields" || fail "wrong package name"
grep -q '^Depends:.*libc6' <<<"$fields" || fail "no libc6 dependency"
if grep -qx './usr/bin/vornik' <<<"$contents"; then
  grep -q '^Depends:.*libregina3' <<<"$fields" || fail "vornik without the REXX runtime dependency"
  for file in ./usr/bin/vek ./usr/share/man/man1/vornik.1; do
    grep -qx "$file" <<<"$contents" || fail "package lacks $file"
  done
fi
echo "debian package: 1 passed, 0 failed"
