#!/usr/bin/env bash
# Peak resident memory of talven against the size of the file it converts:
# the old contents stay whole in memory, the new ones go out through a small
# buffer, so the peak may not pass the file's size plus 16 MiB for any input.
# Each file is converted with the settings that make its output grow most,
# shrink most or end in a long tail that -z takes back; GNU time reports the
# peak. Prints one line per case and ends with 1 if any case is over.
#
# Usage: bench/peak_memory.sh [SIZE_MIB]     (64 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-64}
build_dir=${BUILD_DIR:-build}
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus

scratch=$(mktemp -d "${TMPDIR:-/tmp}/peak_memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$make_corpus" source "$size_mib" crlf crlf.txt
"$make_corpus" tabbed "$size_mib" lf tabs.txt
"$make_corpus" table "$size_mib" crlf table.txt
# Every byte a tab: the output is 8 times the input.
head -c $((size_mib << 20)) /dev/zero | tr '\0' '\t' >all_tabs.txt
printf 'x\n' >>all_tabs.txt
# One line of text, then nothing but control-Z and line ends: -z takes back
# all of it, a tail far longer than the buffer.
{ printf 'text\n'; head -c $((size_mib << 19)) /dev/zero | sed 's/\x0/\x1a\n/g' | head -c $((size_mib << 20)); } >tail.txt

over=0
check() {  # file, talven's options
  local file=$1 options=$2 size peak_kib limit_kib
  size=$(stat -c %s "$file")
  cp "$file" work.txt
  peak_kib=$(/usr/bin/time -v "$talven" $options work.txt 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')
  limit_kib=$((size / 1024 + 16 * 1024))
  printf '%-14s %-10s file %7d KiB   peak %7d KiB   file + %6d KiB   %s\n' "$file" "$options" \
    $((size / 1024)) "$peak_kib" $((peak_kib - size / 1024)) \
    "$([ "$peak_kib" -le "$limit_kib" ] && echo ok || echo OVER)"
  [ "$peak_kib" -le "$limit_kib" ] || over=1
}
check crlf.txt "-r -z"
check crlf.txt "+r"
check crlf.txt "+t"
check tabs.txt "-t"
check table.txt "+r -t"
check table.txt "+t -z"
check all_tabs.txt "+r -t"
check tail.txt "-r -z"
exit $over
