#!/usr/bin/env bash
# The applet KALDERUM at scale: for 1,000, 10,000 and 40,000 clients on each
# side, generates a vek catalog and a list file, runs build/vornik on them in
# a scratch folder with build/vek on PATH, and prints the wall time of each
# run. The applet with its former nested-scan comparison (build/bench/
# vornik_nested) runs too, at the sizes where it finishes within the time
# limit, and its results (output, exit code, both list files) must equal the
# current applet's byte for byte.
#
#   bench/applet_scale.sh [BUILD_DIR]     (default: build)
#
# Configures and builds BUILD_DIR first when needed. Environment: SIZES
# (default "1000 10000 40000"), NESTED_SIZES (default "1000 10000"),
# NESTED_LIMIT (seconds per run, default 120).
#
# The two sides overlap by half. Every tenth client has a numeric identifier,
# written with leading zeros in the list file and plainly, or with a ".0", in
# the catalog, so that it only matches by value. The list file has its names
# in small letters on every third line, words after the name, and every
# hundredth client twice; the catalog has clients with other statuses too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sizes=${SIZES:-1000 10000 40000}
nested_sizes=${NESTED_SIZES:-1000 10000}
limit=${NESTED_LIMIT:-120}

# Configures the build folder when there is none yet, then builds what runs.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vornik vek vornik_nested >/dev/null
build=$(cd "$build" && pwd)
vornik=$build/vornik
nested=$build/bench/vornik_nested

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$build:$PATH"  # build/vek

# generate N FOLDER: FOLDER/catalog.txt (object SCALE) and FOLDER/list.txt.
# Client k is WS followed by k in 7 digits, or the number 1000000 + k when k
# is a multiple of 10. The list holds clients 1..N, the catalog N/2+1..N/2+N.
generate() {
  awk -v n="$1" -v folder="$2" '
    function name(k, side) {
      if (k % 10 != 0) return sprintf("WS%07d", k)
      if (side == "list") return sprintf("%012d", 1000000 + k)
      return (k % 20 == 0) ? sprintf("%d.0", 1000000 + k) : sprintf("%d", 1000000 + k)
    }
    BEGIN {
      list = folder "/list.txt"; catalog = folder "/catalog.txt"
      for (k = 1; k <= n; k++) {
        id = name(k, "list")
        if (k % 3 == 0) id = tolower(id)
        line = (k % 7 == 0) ? id "  office " k : id
        print line > list
        if (k % 100 == 0) print id > list
      }
      print "object SCALE" > catalog
      for (k = n / 2 + 1; k <= n / 2 + n; k++)
        printf "  %s  %s\n", name(k, "catalog"), (k % 50 == 0) ? "PEND" : "INRU" > catalog
    }'
}

# run PROGRAM FOLDER NAME: runs PROGRAM in FOLDER/NAME on fresh copies of the
# list file; leaves stdout, the exit code and both list files there and
# prints the wall time in seconds, or "timeout".
run() {
  local program=$1 folder=$2 name=$3
  local work=$folder/$name
  mkdir -p "$work"
  cp "$folder/list.txt" "$work/l1.lst"
  echo "OLD" >"$work/l2.lst"
  local start end status=0
  start=$(date +%s%N)
  (cd "$work" && VEK_CATALOG="$folder/catalog.txt" timeout "$limit" \
    "$program" "SCALE,l1.lst,l2.lst" >stdout.txt) || status=$?
  end=$(date +%s%N)
  echo "$status" >"$work/status.txt"
  if [ "$status" -eq 124 ]; then
    echo "timeout"
  else
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
  fi
}

printf '%-8s %10s %10s %12s %10s %10s   %s\n' clients listed installed "vornik (s)" \
  "nested (s)" speed-up results
for n in $sizes; do
  folder=$scratch/$n
  mkdir -p "$folder"
  generate "$n" "$folder"
  listed=$(wc -l <"$folder/list.txt")
  installed=$(($(wc -l <"$folder/catalog.txt") - 1))
  now=$(run "$vornik" "$folder" current)
  status=$(cat "$folder/current/status.txt")
  if [ "$status" -ne 1 ]; then
    echo "vornik ended with $status on $n clients, 1 expected" >&2
    exit 1
  fi
  before="-" ratio="-" results="not compared"
  if [[ " $nested_sizes " == *" $n "* ]]; then
    before=$(run "$nested" "$folder" nested)
    if [ "$before" != timeout ]; then
      ratio=$(awk -v a="$before" -v b="$now" 'BEGIN { printf "%.0fx", a / b }')
      results="equal"
      for file in stdout.txt status.txt l1.lst l2.lst; do
        cmp -s "$folder/current/$file" "$folder/nested/$file" || results="DIFFER in $file"
      done
      [ "$results" = equal ] || { echo "$n clients: results $results" >&2; exit 1; }
    else
      before="> $limit"
    fi
  fi
  printf '%-8s %10s %10s %12s %10s %10s   %s\n' "$n" "$listed" "$installed" "$now" \
    "$before" "$ratio" "$results"
done
