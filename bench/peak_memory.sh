#!/usr/bin/env bash
# Peak resident memory of talven against the size of the file it converts. A
# file of 16 MiB or more is never whole in memory: it is read through a window
# and its new contents go out through small buffers, so the peak may not pass
# 24 MiB whatever the file's size. Each file is converted with the settings
# that make its output grow most, shrink most or end in a long tail that -z
# takes back; GNU time reports the peak. The largest files are also converted
# with 1 GiB of address space (ulimit -v) and, run as root where the kernel
# has memory cgroups, in a cgroup of 512 MiB. Files are real bytes, made on
# the fly and removed once measured. Prints one line per case and ends with 1
# if any case is over or fails.
#
# Usage: bench/peak_memory.sh [SIZE_MIB ...]     (256 1024 8192 by default;
# sizes above 256 MiB take the CR LF text alone, since the others grow eightfold)
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024 8192)
build_dir=${BUILD_DIR:-build}
limit_kib=$((24 * 1024))
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus

scratch=$(mktemp -d "${TMPDIR:-/tmp}/peak_memory.XXXXXX")
cgroup=
cleanup() {
  rm -rf "$scratch"
  [ -z "$cgroup" ] || rmdir "$cgroup" 2>/dev/null || true
}
trap cleanup EXIT
cd "$scratch"

# A memory cgroup of 512 MiB, where this is root on a kernel that offers one
# (version 1, or version 2 with its memory controller).
if [ "$(id -u)" -eq 0 ]; then
  if [ -e /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
    cgroup=/sys/fs/cgroup/memory/talven-peak-memory.$$
    limit_file=memory.limit_in_bytes
  elif grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
    echo +memory >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
    cgroup=/sys/fs/cgroup/talven-peak-memory.$$
    limit_file=memory.max
  fi
  if [ -n "$cgroup" ]; then
    { mkdir "$cgroup" && echo $((512 << 20)) >"$cgroup/$limit_file"; } 2>/dev/null || cgroup=
  fi
fi

over=0
# file, talven's options, and how it is run: plain, "ulimit" or "cgroup".
check() {
  local file=$1 options=$2 how=${3:-plain} size peak_kib status=0 expected
  size=$(stat -c %s "$file")
  cp "$file" work.txt
  # shellcheck disable=SC2086
  case $how in
    plain) /usr/bin/time -o time.txt -v "$talven" $options work.txt >/dev/null || status=$? ;;
    ulimit) (ulimit -v 1048576 && exec /usr/bin/time -o time.txt -v "$talven" $options work.txt) \
      >/dev/null || status=$? ;;
    cgroup) sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" \
      /usr/bin/time -o time.txt -v "$talven" $options work.txt >/dev/null || status=$? ;;
  esac
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
  local verdict=ok
  if [ "$status" -ne 0 ]; then
    verdict="FAILED (exit $status)"
  elif [ "$peak_kib" -gt "$limit_kib" ]; then
    verdict=OVER
  fi
  printf '%-14s %-7s %-7s file %8d MiB   peak %6d KiB   %s\n' "$file" "$options" "$how" \
    $((size >> 20)) "$peak_kib" "$verdict"
  [ "$verdict" = ok ] || over=1
  rm -f work.txt
}

for size_mib in "${sizes[@]}"; do
  "$make_corpus" source "$size_mib" crlf crlf.txt
  check crlf.txt "-r -z"
  check crlf.txt "+r"
  if [ "$size_mib" -le 256 ]; then
    check crlf.txt "+t"
    "$make_corpus" tabbed "$size_mib" lf tabs.txt
    check tabs.txt "-t"
    "$make_corpus" table "$size_mib" crlf table.txt
    check table.txt "+r -t"
    check table.txt "+t -z"
    # Every byte a tab: the output is 8 times the input.
    head -c $((size_mib << 20)) /dev/zero | tr '\0' '\t' >all_tabs.txt
    printf 'x\n' >>all_tabs.txt
    check all_tabs.txt "+r -t"
    # One line of text, then nothing but control-Z and line ends: -z takes
    # back all of it, a tail far longer than any buffer.
    { printf 'text\n'; head -c $((size_mib << 19)) /dev/zero | sed 's/\x0/\x1a\n/g' |
      head -c $((size_mib << 20)); } >tail.txt
    check tail.txt "-r -z"
    rm -f tabs.txt table.txt all_tabs.txt tail.txt
  fi
  if [ "$size_mib" -eq "${sizes[-1]}" ]; then
    check crlf.txt "-r -z" ulimit
    if [ -n "$cgroup" ]; then
      check crlf.txt "-r -z" cgroup
    else
      echo "no memory cgroup here (needs root and a kernel that offers one)"
    fi
  fi
  rm -f crlf.txt
done
exit $over
