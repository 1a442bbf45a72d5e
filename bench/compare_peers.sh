#!/usr/bin/env bash
# Times talven side by side with the peer tools on the same work, in one run,
# and prints the median and range of several runs of each and the ratios:
#
#   cp of the CR LF text                 the floor: reading and writing the file
#   rewrite_floor                        talven's own floor: the file read whole
#                                        into fresh memory and the same bytes
#                                        written back in place, then cut to
#                                        length, with no counting or converting;
#                                        every talven row shows its ratio to it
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
# CORPUS_DIR puts the corpus and the working copies elsewhere, for instance in
# /dev/shm, where no disk write-back adds its noise to the figures.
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
scratch=${CORPUS_DIR:-$build_dir/bench-corpus}
mkdir -p "$scratch"
# shellcheck source=bench/lib.sh
source "$PWD/bench/lib.sh"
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


compare crlf \
  "cp" "rm -f copy.txt && sync" "cp crlf.txt copy.txt" \
  "rewrite_floor" "cp crlf.txt work.txt && sync" "$rewrite_floor work.txt" \
  "dos2unix" "cp crlf.txt work.txt && sync" "dos2unix -q work.txt" \
  "talven -r -z" "cp crlf.txt work.txt && sync" "$talven -r -z work.txt >/dev/null" \
  "talven" "cp crlf.txt work.txt && sync" "$talven work.txt >/dev/null"
compare lf \
  "unix2dos" "cp lf.txt work.txt && sync" "unix2dos -q work.txt" \
  "talven +r" "cp lf.txt work.txt && sync" "$talven +r work.txt >/dev/null"
compare tabs \
  "expand" "rm -f out.txt && sync" "expand tabs.txt >out.txt" \
  "talven -t" "cp tabs.txt work.txt && sync" "$talven -t work.txt >/dev/null"
compare blanks \
  "unexpand -a" "rm -f out.txt && sync" "unexpand -a crlf.txt >out.txt" \
  "talven +t" "cp crlf.txt work.txt && sync" "$talven +t work.txt >/dev/null"
compare many \
  "dos2unix" "rm -rf work && cp -r many work && sync" "dos2unix -q work/*" \
  "talven -r -z" "rm -rf work && cp -r many work && sync" "$talven -r -z 'work/*' >/dev/null"
rm -rf work.txt copy.txt out.txt work

cp_s=$(median crlf cp)
floor_s=$(median crlf rewrite_floor)
# One line: a command's median and the range of its runs, then any ratios.
line() {  # label, name, text to show for the name, ratios
  awk -v n="$3" -v s="$(median "$1" "$2")" -v r="$(spread "$1" "$2")" -v x="$4" \
    'BEGIN { out = sprintf("%-22s %7.3f  %-13s%s", n, s, r, x); sub(/ +$/, "", out); print out }'
}
row() {  # label, talven's name, peer's name (empty for none), "again" if shown before
  local talven_s peer_s=
  talven_s=$(median "$1" "$2")
  if [ -n "$3" ]; then
    peer_s=$(median "$1" "$3")
    [ "${4:-}" = again ] || line "$1" "$3" "$3" ""
  fi
  line "$1" "$2" "$2" "$(awk -v n="$2" -v s="$talven_s" -v p="$peer_s" -v peer="$3" \
    -v c="$cp_s" -v f="$floor_s" 'BEGIN {
    printf "%5.2fx cp", s / c
    if (n ~ /^talven/) printf "   %5.2fx floor", s / f
    if (p != "") printf "   %5.2fx faster than %s", p / s, peer
  }')"
}
echo
echo "Seconds: the median of $runs runs taken in turn with the other commands of"
echo "the same comparison, and the range of those runs; corpus $size_mib MiB per file; $(nproc) cores"
line crlf cp "cp (CR LF text)" ""
row crlf "rewrite_floor" ""
row crlf "talven -r -z" dos2unix
row crlf "talven" dos2unix again
row lf "talven +r" unix2dos
row tabs "talven -t" expand
row blanks "talven +t" "unexpand -a"
echo "$many_count files of about 4 KB (dos2unix, then talven -r -z):"
line many dos2unix dos2unix ""
line many "talven -r -z" "talven -r -z" \
  "$(awk -v d="$(median many dos2unix)" -v t="$(median many 'talven -r -z')" \
    'BEGIN { printf "%5.2fx faster than dos2unix", d / t }')"
