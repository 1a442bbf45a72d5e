#!/usr/bin/env bash
# Times talven run again over a tree it has already converted, against
# reading the same files with cat, and shows with strace that such a run
# writes nothing into the tree:
#
#   cat                 reads every file once: the least that looking at
#                       each file can cost
#   talven -r -z        the second run: each file read, counted, compared
#                       with what it would become, and left alone
#   talven +l -r -z     check mode on the same tree: nothing listed
#
# The tree: 20,000 files of about 4 KB in 200 folders, generated once into
# build/bench-tree (or TREE_DIR) from source-like text and converted by a
# first `talven -r -z`, so that they have LF line ends, no trailing blanks, no
# tabs and no control-Z. Every command takes the files from find, as a user
# would (`find tree -type f -exec COMMAND {} +`), with standard output to
# /dev/null. The commands are timed in turn by hyperfine, one run of each a
# round, every other round in the opposite order, after an untimed round that
# warms the cache; each line shows the median, the range and the ratio to
# cat's median.
#
# Then each talven run goes once more under strace, and every call that
# writes, cuts, links, removes or renames a file, or changes its permission
# bits or dates, is counted: writes to standard output (the statistics lines)
# apart from the rest, which must be none. The script fails if there is one.
#
# Goal: the second run takes at most 1.2 times as long as cat.
#
# Usage: bench/tree_rerun.sh     RUNS=11 by default
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-11}
build_dir=${BUILD_DIR:-build}

# hyperfine and strace come from Debian packages, installed when missing.
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus

scratch=${TREE_DIR:-$build_dir/bench-tree}
mkdir -p "$scratch"
# shellcheck source=bench/lib.sh
source "$PWD/bench/lib.sh"
cd "$scratch"
if [ "$(cat tree.files 2>/dev/null)" != 20000 ]; then
  echo "Generating the tree (20,000 files) in $scratch"
  rm -rf tree tree.files
  "$make_corpus" source 80 lf all.txt
  # 200 pieces cut at line ends, each cut into 100 files in a folder of its own.
  split -n l/200 -a 3 -d all.txt piece
  rm all.txt
  for piece in piece*; do
    mkdir -p "tree/${piece#piece}"
    (cd "tree/${piece#piece}" && split -n l/100 -a 3 -d "../../$piece" f)
    rm "$piece"
  done
  echo "The first run: talven -r -z over every file"
  find tree -type f -exec "$talven" -r -z {} + >/dev/null
  find tree -type f | wc -l >tree.files
fi
files=$(cat tree.files)
# A tree that check mode finds anything to change in would time a rewrite.
find tree -type f -exec "$talven" +l -r -z {} + >/dev/null

compare rerun \
  "cat" "true" "find tree -type f -exec cat {} + >/dev/null" \
  "talven -r -z" "true" "find tree -type f -exec '$talven' -r -z {} + >/dev/null" \
  "talven +l -r -z" "true" "find tree -type f -exec '$talven' +l -r -z {} + >/dev/null"

cat_s=$(median rerun cat)
echo
echo "Seconds: the median of $runs runs taken in turn, and their range; $files files; $(nproc) cores"
for name in "cat" "talven -r -z" "talven +l -r -z"; do
  awk -v n="$name" -v s="$(median rerun "$name")" -v r="$(spread rerun "$name")" -v c="$cat_s" \
    'BEGIN { printf "%-16s %7.3f  %-13s %5.2fx cat\n", n, s, r, s / c }'
done
awk -v s="$(median rerun "talven -r -z")" -v c="$cat_s" 'BEGIN {
  printf "Goal, the second run at most 1.20x cat: %s (%.2fx)\n", s / c <= 1.2 ? "met" : "missed", s / c }'

# Every call that could change a file, made by each talven run.
calls=write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,copy_file_range,sendfile
calls+=,linkat,unlinkat,renameat,renameat2,fchmod,fchmodat,utimensat,fsetxattr
echo
echo "Calls that change a file, under strace (standard output apart):"
changes=0
for options in "-r -z" "+l -r -z"; do
  # shellcheck disable=SC2086  # the options are words
  strace -f -qq -y -o strace.txt -e signal=none -e trace="$calls" \
    find tree -type f -exec "$talven" $options {} + >/dev/null
  counts=$(awk '
    { sub(/^[0-9]+ +/, ""); name = substr($0, 1, index($0, "(") - 1) }
    name ~ /^writev?$/ && $0 ~ /^[a-z]+\(1</ { output++; next }
    { others++; if (!(name in seen)) { seen[name] = 1; list = list " " name } }
    END { printf "%d %d%s\n", output, others, list }' strace.txt)
  read -r output others names <<<"$counts"
  printf '%-16s %6d to standard output, %d to the tree%s\n' "talven $options" "$output" \
    "$others" "${names:+ ($names)}"
  changes=$((changes + others))
done
rm -f strace.txt
[ "$changes" -eq 0 ]
