#!/usr/bin/env bash
# What a rewrite that is to survive a power cut costs, on an ext4 file system
# of its own (a loop image, so that the disk's other traffic stays out of
# the figures): talven against dos2unix on the same work, each followed by
# `sync`, so that both are timed until their bytes are on the disk:
#
#   many       20,000 changing CR LF files of about 4 KB (talven -r -z, dos2unix)
#   big        one CR LF file of SIZE MiB (256 by default)
#   unchanged  the same 20,000 files already in the form asked for: nothing
#              to write, and nothing to hand to the disk
#
# The image lies in CORPUS_DIR (build/bench-durable by default); every timed
# run starts from a fresh copy made untimed just before it, and synced.
# Needs root (mount). Prints the median and range of RUNS runs of each and
# the ratio talven / dos2unix.
#
# Usage: bench/durable_rewrite.sh [SIZE_MIB]     RUNS=5 by default
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
runs=${RUNS:-5}
build_dir=${BUILD_DIR:-build}

scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus

scratch=${CORPUS_DIR:-$build_dir/bench-durable}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
# shellcheck source=bench/lib.sh
source "$PWD/bench/lib.sh"
cd "$scratch"

# The image: the corpus, a working copy of it, and room for the copies.
image_mib=$((size_mib * 3 + 512))
mount_point=$scratch/fs
cleanup() {
  cd "$scratch"
  umount "$mount_point" 2>/dev/null || true
  rm -f ext4.img
}
trap cleanup EXIT
truncate -s "${image_mib}M" ext4.img
mkfs.ext4 -q -F ext4.img
mkdir -p "$mount_point"
mount -o loop ext4.img "$mount_point"
cd "$mount_point"

"$make_corpus" source "$size_mib" crlf big.txt
# 80 MiB of the same text cut at line ends into pieces of at most 4 KiB,
# about 20,000 files.
"$make_corpus" source 80 crlf many.txt
mkdir many
(cd many && split -C 4096 -a 5 -d ../many.txt f)
rm many.txt
cp -r many normalised
"$talven" -r -z 'normalised/*' >/dev/null
many_count=$(find many -type f | wc -l)
sync

compare many \
  "dos2unix" "rm -rf work && cp -r many work && sync" "dos2unix -q work/* && sync" \
  "talven -r -z" "rm -rf work && cp -r many work && sync" \
  "$talven -r -z 'work/*' >/dev/null && sync"
compare big \
  "dos2unix" "rm -f work.txt && cp big.txt work.txt && sync" "dos2unix -q work.txt && sync" \
  "talven -r -z" "rm -f work.txt && cp big.txt work.txt && sync" \
  "$talven -r -z work.txt >/dev/null && sync"
compare unchanged \
  "dos2unix" "rm -rf work && cp -r normalised work && sync" "dos2unix -q work/* && sync" \
  "talven -r -z" "rm -rf work && cp -r normalised work && sync" \
  "$talven -r -z 'work/*' >/dev/null && sync"
rm -rf work work.txt
cp ./*.times "$scratch"/
cd "$scratch"

row() {  # label, what
  awk -v what="$2" -v d="$(median "$1" dos2unix)" -v dr="$(spread "$1" dos2unix)" \
    -v t="$(median "$1" 'talven -r -z')" -v tr="$(spread "$1" 'talven -r -z')" \
    'BEGIN { printf "%-34s dos2unix %7.3f (%s)  talven %7.3f (%s)  %5.2fx\n",
             what, d, dr, t, tr, t / d }'
}
echo
echo "Seconds until the bytes are on the disk (each command followed by sync), on"
echo "ext4 in a loop image: the median of $runs runs and their range; talven / dos2unix"
row many "$many_count changing files of ~4 KB"
row big "one changing file of $size_mib MiB"
row unchanged "$many_count files needing no change"
