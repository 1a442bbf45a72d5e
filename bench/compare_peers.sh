#!/usr/bin/env bash
# Times talven side by side with the peer tools on the same work, in one run,
# and prints the median of several runs of each and the ratios:
#
#   cp of the CR LF text                 the floor: reading and writing the file
#   rewrite_floor                        talven's own floor: the file read whole,
#                                        copied into a second buffer and written
#                                        back in place, with no counting or
#                                        converting
#   dos2unix        against talven -r -z  on the CR LF text, both in place
#                   and talven's defaults (+r -t +z) on it
#   unix2dos        against talven +r    on its LF twin, both in place
#   expand          against talven -t    on the tab-indented text
#   unexpand -a     against talven +t    on the CR LF text
#   dos2unix        against talven -r -z  on 20,000 small CR LF files of
#                   about 4 KB each (file handling rather than converting)
#
# The corpus is generated once into build/bench-corpus (SIZE MiB each, 256 by
# default): source-like CR LF text with indentation and trailing blanks, its
# LF twin, and tab-indented text. talven and dos2unix rewrite files in place,
# so every timed run starts from a fresh copy made untimed just before it.
#
# Usage: bench/compare_peers.sh [SIZE_MIB]     RUNS=5 by default
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
runs=${RUNS:-5}
build_dir=${BUILD_DIR:-build}

# The peers and hyperfine come from Debian packages, installed when missing
# (as root, or through sudo); otherwise: apt-get install hyperfine dos2unix.
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus rewrite_floor >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus
rewrite_floor=$(cd "$build_dir" && pwd)/bench/rewrite_floor

# Three corpus files, a working copy and a peer's output of each size at most.
scratch="$build_dir/bench-corpus"
mkdir -p "$scratch"
cd "$scratch"
need_mib=$((size_mib * 7))
free_mib=$(df --output=avail -BM . | tail -1 | tr -dc 0-9)
if [ "$free_mib" -lt "$need_mib" ]; then
  echo "compare_peers: $need_mib MiB needed in $scratch, $free_mib MiB free" >&2
  exit 1
fi
if [ "$(cat corpus.size 2>/dev/null)" != "$size_mib" ]; then
  echo "Generating the corpus ($size_mib MiB each) in $scratch"
  "$make_corpus" source "$size_mib" crlf crlf.txt
  "$make_corpus" source "$size_mib" lf lf.txt
  "$make_corpus" tabbed "$size_mib" crlf tabs.txt
  echo "$size_mib" >corpus.size
fi
# Many small files: 80 MiB of the same text cut at line ends into pieces of
# at most 4 KiB, about 20,000 files.
if [ ! -d many ]; then
  "$make_corpus" source 80 crlf many.txt
  mkdir many
  (cd many && split -C 4096 -a 5 -d ../many.txt f)
  rm many.txt
fi
many_count=$(find many -type f | wc -l)

# One hyperfine run per comparison; its CSV gives the medians in seconds.
# Arguments: a label, then name / prepare / command triples.
compare() {
  local label=$1
  shift
  local args=()
  while [ $# -gt 0 ]; do
    args+=(--command-name "$1" --prepare "$2 && sync" "$3")
    shift 3
  done
  echo "== $label" >&2
  hyperfine --runs "$runs" --warmup 1 --style basic --export-csv "$label.csv" "${args[@]}" >&2
}

compare crlf \
  "cp" "rm -f copy.txt" "cp crlf.txt copy.txt" \
  "rewrite_floor" "cp crlf.txt work.txt" "$rewrite_floor work.txt" \
  "dos2unix" "cp crlf.txt work.txt" "dos2unix -q work.txt" \
  "talven -r -z" "cp crlf.txt work.txt" "$talven -r -z work.txt >/dev/null" \
  "talven" "cp crlf.txt work.txt" "$talven work.txt >/dev/null"
compare lf \
  "unix2dos" "cp lf.txt work.txt" "unix2dos -q work.txt" \
  "talven +r" "cp lf.txt work.txt" "$talven +r work.txt >/dev/null"
compare tabs \
  "expand" "rm -f out.txt" "expand tabs.txt >out.txt" \
  "talven -t" "cp tabs.txt work.txt" "$talven -t work.txt >/dev/null"
compare blanks \
  "unexpand -a" "rm -f out.txt" "unexpand -a crlf.txt >out.txt" \
  "talven +t" "cp crlf.txt work.txt" "$talven +t work.txt >/dev/null"
compare many \
  "dos2unix" "rm -rf work && cp -r many work" "dos2unix -q work/*" \
  "talven -r -z" "rm -rf work && cp -r many work" "$talven -r -z 'work/*' >/dev/null"
rm -rf work.txt copy.txt out.txt work

median() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1.csv"; }
cp_s=$(median crlf cp)
row() {  # file, talven's name, peer's name (empty for none), "again" if shown before
  local talven_s peer_s=
  talven_s=$(median "$1" "$2")
  if [ -n "$3" ]; then
    peer_s=$(median "$1" "$3")
    [ "${4:-}" = again ] ||
      awk -v n="$3" -v s="$peer_s" 'BEGIN { printf "%-34s %8.3f\n", n, s }'
  fi
  awk -v n="$2" -v s="$talven_s" -v p="$peer_s" -v peer="$3" -v c="$cp_s" 'BEGIN {
    printf "%-34s %8.3f   %5.2fx cp", n, s, s / c
    if (p != "") printf "   %5.2fx faster than %s", p / s, peer
    printf "\n"
  }'
}
echo
echo "Medians of $runs runs in seconds; corpus $size_mib MiB per file; $(nproc) cores"
awk -v s="$cp_s" 'BEGIN { printf "%-34s %8.3f\n", "cp (CR LF text)", s }'
row crlf "rewrite_floor" ""
row crlf "talven -r -z" dos2unix
row crlf "talven" dos2unix again
row lf "talven +r" unix2dos
row tabs "talven -t" expand
row blanks "talven +t" "unexpand -a"
echo "$many_count files of about 4 KB (dos2unix, then talven -r -z):"
awk -v d="$(median many dos2unix)" -v t="$(median many 'talven -r -z')" 'BEGIN {
  printf "%-34s %8.3f\n%-34s %8.3f   %5.2fx faster than dos2unix\n", "dos2unix", d,
    "talven -r -z", t, d / t
}'
