#!/usr/bin/env bash
# Builds the Debian package, has lintian check it, installs it with dpkg into
# a scratch root and runs the installed programs there as a user would, then
# removes it again.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the programs run as another user when we are root

if ! log=$(cd "$build" && cpack -G DEB -B "$work/out" 2>&1); then
  echo "$log"
  exit 1
fi
deb=$(ls "$work"/out/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
fields=$(dpkg-deb -f "$deb" Package Depends Architecture)
fail() { echo "$1"; echo "$fields"; echo "$contents"; exit 1; }

# Debian's package checker has no error and no warning to report. As root it
# wants --allow-root; the command, as run here:
#   lintian [--allow-root] --fail-on error,warning talven-vornik_*.deb
lintian_command=(lintian --fail-on 'error,warning')
[ "$(id -u)" -eq 0 ] && lintian_command+=(--allow-root)
if ! report=$("${lintian_command[@]}" "$deb" 2>&1) || grep -q '^[EW]: ' <<<"$report"; then
  echo "lintian: ${lintian_command[*]} $(basename "$deb")"
  echo "$report"
  exit 1
fi

for file in ./usr/bin/talven ./usr/share/man/man1/talven.1.gz \
            ./usr/share/doc/talven-vornik/copyright ./usr/share/doc/talven-vornik/changelog.gz \
            ./usr/share/doc/talven-vornik/docs/design.md; do
  grep -qx "$file" <<<"$contents" || fail "package lacks $file"
done
grep -q '^Package: talven-vornik$' <<<"$fields" || fail "wrong package name"
grep -q '^Depends:.*libc6' <<<"$fields" || fail "no libc6 dependency"
# talven reads .editorconfig files itself: no EditorConfig library, nor the
# PCRE2 that one needs.
! grep -q '^Depends:.*\(libeditorconfig\|libpcre2\)' <<<"$fields" ||
  fail "Depends names an EditorConfig or PCRE2 library"
# Each package is named once: a dependency listed by hand beside those that
# dpkg-shlibdeps finds would name the same package twice, once unversioned.
repeated=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n' | awk '{sub(/:.*/, "", $1); print $1}' |
  sort | uniq -d | xargs)
[ -z "$repeated" ] || fail "Depends names more than once: $repeated"
# Every shared library a packaged program needs comes from a package that
# Depends names (the linker keeps only the libraries a program uses).
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n' | awk '{print $1}' | sort -u)
while IFS= read -r -d '' program; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    path=$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ && !found {print $NF; found = 1}')
    owner=$({ dpkg -S "$path" || dpkg -S "/usr$path"; } 2>/dev/null | sed -n 1p | cut -d: -f1)
    grep -qx -- "$owner" <<<"$depends" ||
      fail "${program#"$work/unpacked"} needs $soname from ${owner:-no package}, which Depends lacks"
  done
done < <(find "$work/unpacked" -type f -perm -u+x -print0)
if grep -qx './usr/bin/vornik' <<<"$contents"; then
  grep -q '^Depends:.*libregina3 (>= ' <<<"$fields" || fail "vornik without the REXX runtime dependency"
  for file in ./usr/share/man/man1/vornik.1.gz ./usr/libexec/talven-vornik/vek \
              ./usr/share/talven-vornik/man/man1/vek.1.gz; do
    grep -qx "$file" <<<"$contents" || fail "package lacks $file"
  done
fi
# The stand-in never lands where it would shadow the real distribution tool.
if grep -E '/(s?bin|games)/vek$|/man1/vek\.1' <<<"$contents" | grep -v '^./usr/share/talven-vornik/'; then
  fail "the vek stand-in is on the PATH or the manual path"
fi

# A real dpkg installation, into a scratch root rather than the machine: the
# suite runs in parallel on shared machines, where dpkg -i would wait for the
# one dpkg lock and replace whatever copy is installed. The scratch database
# holds the machine's entries for the packages ours depends on, so dpkg checks
# the dependencies against what the machine has.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
dependencies=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n' | awk '{print $1}' | sort -u)
# shellcheck disable=SC2086  # one name a word
dpkg-query -s $dependencies >"$admin/status" 2>/dev/null || true
# shellcheck disable=SC2086
for package in $(dpkg-query -W -f='${binary:Package}\n' $dependencies 2>/dev/null); do
  touch "$admin/info/$package.list"  # their files are the machine's, not ours
done
dpkg_command=(dpkg --root="$root" --log=/dev/null --path-include='*')
[ "$(id -u)" -ne 0 ] && dpkg_command+=(--force-not-root)
"${dpkg_command[@]}" -i "$deb" >/dev/null || fail "dpkg -i failed"

# A new version needs its changelog entry.
gzip -dc "$root/usr/share/doc/talven-vornik/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's latest entry is $changelog_version, not the package's version"

# The default PATH, inside the scratch root.
default_path=
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin /usr/games; do
  default_path+=${default_path:+:}$root$dir
  [ ! -e "$root$dir/vek" ] || fail "vek installed on the default PATH: $dir"
done
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
# run DIR PATH [NAME=VALUE...] COMMAND...: runs COMMAND in DIR as a user
# would, found on PATH, with nothing else in its environment; sets status,
# out and err.
run() {
  local dir=$1 path=$2
  shift 2
  status=0
  (cd "$dir" && "${as_user[@]}" env -i PATH="$path" HOME="$dir" LC_ALL=C "$@" \
     >"$work/out.txt" 2>"$work/err.txt") || status=$?
  out=$(cat "$work/out.txt")
  err=$(cat "$work/err.txt")
}
expect() {  # expect STATUS OUT ERR
  [ "$status" = "$1" ] && [ "$out" = "$2" ] && [ "$err" = "$3" ] ||
    { echo "expected exit $1, out: [$2], err: [$3]"; echo "got exit $status, out: [$out], err: [$err]"; exit 1; }
}

home=$work/home
mkdir "$home"
printf 'x  \r\n\ty\n' >"$home/t.txt"
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$home"
run "$home" "$default_path" talven -r -z '*.txt'
expect 0 "t.txt: size=8 cr=1 lf=2 tab=1 eof=0" ""
[ "$(cat -A "$home/t.txt")" = "$(printf 'x$\n        y$')" ] || { echo "talven wrote:"; cat -A "$home/t.txt"; exit 1; }
# The installed talven follows a .editorconfig.
printf 'root = true\n[*.c]\nend_of_line = crlf\nindent_style = tab\ntrim_trailing_whitespace = true\n' >"$home/.editorconfig"
printf '        x;  \n' >"$home/e.c"
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$home"
run "$home" "$default_path" talven -r +e e.c
expect 0 "e.c: size=13 cr=0 lf=1 tab=0 eof=0" ""
[ "$(cat -A "$home/e.c")" = '^Ix;^M$' ] || { echo "talven +e wrote:"; cat -A "$home/e.c"; exit 1; }

if grep -qx './usr/bin/vornik' <<<"$contents"; then
  examples=$root/usr/share/doc/talven-vornik/examples
  for file in vek-catalog.txt office.lst; do
    grep -qx "./usr/share/doc/talven-vornik/examples/$file" <<<"$contents" ||
      fail "package lacks the sample $file"
  done
  cp "$examples/office.lst" "$home/office.lst"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$home/office.lst"
  catalog=$examples/vek-catalog.txt
  # With the default PATH the stand-in is not found: result 2, as for a vek
  # that failed, without the warning that the object does not exist.
  run "$home" "$default_path" VEK_CATALOG="$catalog" vornik OFFICE.SUITE.2024,office.lst,missing.lst
  expect 2 "Calculating object < OFFICE.SUITE.2024 > client differences!" "vornik: vek: not found on PATH"
  # Put on the PATH by hand, as the README shows for a demo.
  run "$home" "$root/usr/libexec/talven-vornik:$default_path" \
      VEK_CATALOG="$catalog" vornik OFFICE.SUITE.2024,office.lst,missing.lst
  expect 1 "Calculating object < OFFICE.SUITE.2024 > client differences!
...CLIENT <WS0003> is NOT installed.
...INSTALL CLIENT <WS0005> is NOT in list file." ""
  [ "$(cat "$home/office.lst")" = WS0003 ] && [ "$(cat "$home/missing.lst")" = WS0005 ] ||
    { echo "vornik left:"; cat "$home/office.lst" "$home/missing.lst"; exit 1; }
  # The README's demo of the installed package, as written but for the
  # scratch root and its closing manual page: in a folder of its own, the
  # output and lists the README shows under vornik.
  demo=$(awk '/^## / { in_section = ($0 == "## Installing") }
              in_section && $0 == "```sh" { n++; if (n == 2) { inside = 1; next } }
              inside && $0 == "```" { exit }
              inside && !/^MANPATH=/ { print }' "$source_dir/README.md")
  grep -q '^vornik OFFICE.SUITE.2024,office.lst,office-missing.lst$' <<<"$demo" ||
    fail "the README's installed demo is not where the test looks: $demo"
  mkdir "$work/demo"
  chmod 777 "$work/demo"
  # The scratch root has no shell and no cp: the machine's come after it.
  run "$work/demo" "$default_path:/usr/bin:/bin" /bin/sh -c "$(sed "s|/usr/|$root/usr/|g" <<<"$demo")"
  expect 1 "Calculating object < OFFICE.SUITE.2024 > client differences!
...CLIENT <WS0003> is NOT installed.
...INSTALL CLIENT <WS0005> is NOT in list file." ""
  [ "$(cat "$work/demo/office.lst")" = WS0003 ] &&
    [ "$(cat "$work/demo/office-missing.lst")" = WS0005 ] ||
    { echo "the README's demo left:"; cat "$work/demo/"*.lst; exit 1; }
  # vek(1)'s example: the stand-in by its full name, on the sample catalog.
  run "$home" "$default_path" VEK_CATALOG="$catalog" "$root/usr/libexec/talven-vornik/vek" \
      list PRINTER.DRIVERS /ws
  expect 0 "Global name   PRINTER.DRIVERS
Clients       3

WS_ID         Kind  Seq  Status
WS0001        WS      1  INRU
WS0002        WS      2  INRU
WS0004        WS      3  FAIL" ""
  # The manual pages: man finds talven's and vornik's on its usual path, the
  # stand-in's only on the one the README adds.
  for page in talven vornik; do
    MANPATH=$root/usr/share/man man -w "$page" >/dev/null || fail "man does not find $page"
  done
  if MANPATH=$root/usr/share/man man -w vek >/dev/null 2>&1; then fail "man finds vek"; fi
  MANPATH=$root/usr/share/talven-vornik/man man -w vek >/dev/null || fail "no vek(1) for the demo"
fi

"${dpkg_command[@]}" --purge talven-vornik >/dev/null || fail "dpkg --purge failed"
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "left after removal: $left"
echo "debian package: 1 passed, 0 failed"
