#!/usr/bin/env bash
# The applet KALDERUM at scale: for 1,000, 10,000, 40,000 and 1,000,000
# clients on each side, generates a vek catalog and a list file, runs
# build/vornik on them in a scratch folder with build/vek on PATH, and prints
# the wall time, the CPU time (vornik and vek together) and the peak memory
# (vornik's and vek's, added) of each run. Beside it, `sort | comm` on the
# same files (the first word of each list line upper-cased, the installed
# rows of the catalog) does the same two differences as a peer would, by
# the bytes alone, and its wall and CPU time are printed for scale; its
# counts differ where identifiers are equal only by value (007 = 7).
#
#   bench/applet_scale.sh [BUILD_DIR]     (default: build)
#
# Configures and builds BUILD_DIR first when needed. Environment: SIZES
# (default "1000 10000 40000 1000000"), LIMIT (seconds per run, default 120).
#
# The two sides overlap by half. Every tenth client has a numeric identifier,
# written with leading zeros in the list file and plainly, or with a ".0", in
# the catalog, so that it only matches by value. The list file has its names
# in small letters on every third line, words after the name, and every
# hundredth client twice; the catalog has clients with other statuses too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sizes=${SIZES:-1000 10000 40000 1000000}
limit=${LIMIT:-120}

# Configures the build folder when there is none yet, then builds what runs.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vornik vek >/dev/null
build=$(cd "$build" && pwd)
vornik=$build/vornik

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

# measured FILE COMMAND...: runs COMMAND under GNU time, which appends
# "wall user system peak-KiB" to FILE (user and system include the children
# COMMAND waited for; the peak is the largest of its processes).
measured() {
  local file=$1
  shift
  /usr/bin/time -a -o "$file" -f "%e %U %S %M" "$@"
}

# run FOLDER: runs vornik in FOLDER/vornik on a fresh copy of the list file;
# leaves stdout, the exit code and both list files there, and vek's own
# figures, measured alone on the same catalog, in FOLDER/vek.time.
run() {
  local folder=$1
  local work=$folder/vornik
  mkdir -p "$work"
  cp "$folder/list.txt" "$work/l1.lst"
  echo "OLD" >"$work/l2.lst"
  local status=0
  (cd "$work" && VEK_CATALOG="$folder/catalog.txt" measured "$folder/vornik.time" \
    timeout "$limit" "$vornik" "SCALE,l1.lst,l2.lst" >stdout.txt) || status=$?
  echo "$status" >"$work/status.txt"
  VEK_CATALOG="$folder/catalog.txt" measured "$folder/vek.time" vek list SCALE /ws >/dev/null
}

# peer FOLDER: sort | comm on the same files; counts in FOLDER/peer.
peer() {
  local folder=$1
  measured "$folder/peer.time" bash -c '
    cd "$1" &&
      awk "NF > 0 { print toupper(\$1) } NF == 0 { exit }" list.txt | sort >listed.sorted &&
      awk "\$2 == \"INRU\" { print toupper(\$1) }" catalog.txt | sort >installed.sorted &&
      comm -23 listed.sorted installed.sorted | wc -l >peer &&
      comm -13 listed.sorted installed.sorted | wc -l >>peer' bash "$folder"
}

printf '%-8s %9s %9s | %8s %8s %9s %9s | %8s %8s %9s\n' clients listed installed \
  "wall (s)" "CPU (s)" "peak MiB" "results" "comm (s)" "CPU (s)" "counts"
for n in $sizes; do
  folder=$scratch/$n
  mkdir -p "$folder"
  generate "$n" "$folder"
  listed=$(wc -l <"$folder/list.txt")
  installed=$(($(wc -l <"$folder/catalog.txt") - 1))
  run "$folder"
  status=$(cat "$folder/vornik/status.txt")
  if [ "$status" -ne 1 ]; then
    echo "vornik ended with $status on $n clients, 1 expected" >&2
    exit 1
  fi
  read -r wall user system peak < <(tail -n 1 "$folder/vornik.time")
  read -r _ _ _ vek_peak <"$folder/vek.time"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  mib=$(awk -v a="$peak" -v b="$vek_peak" 'BEGIN { printf "%.0f", (a + b) / 1024 }')
  results="$(wc -l <"$folder/vornik/l1.lst")/$(wc -l <"$folder/vornik/l2.lst")"
  peer "$folder"
  read -r peer_wall peer_user peer_system _ <"$folder/peer.time"
  peer_cpu=$(awk -v u="$peer_user" -v s="$peer_system" 'BEGIN { printf "%.2f", u + s }')
  counts="$(sed -n 1p "$folder/peer")/$(sed -n 2p "$folder/peer")"
  printf '%-8s %9s %9s | %8s %8s %9s %9s | %8s %8s %9s\n' "$n" "$listed" "$installed" \
    "$wall" "$cpu" "$mib" "$results" "$peer_wall" "$peer_cpu" "$counts"
  rm -rf "$folder"
done
