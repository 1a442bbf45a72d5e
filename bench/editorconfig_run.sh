#!/usr/bin/env bash
# Times talven +e against the same run without it: what a .editorconfig
# lookup per file costs over many small files, and what the indentation
# rewrite costs over one large file.
#
#   many    20,000 files of about 4 KB in 200 folders under one root
#           .editorconfig of 7 sections (tree/.editorconfig below), each run
#           on fresh copies:
#             talven -r -z            against   talven -r -z +e
#           Goal: +e takes at most 2 times as long.
#   rerun   the same tree once converted, so that every file is read, looked
#           up, compared with what it would become and left alone (a second
#           run, or a check in CI):
#             talven -r -z, talven -r -z +e, talven +l -r -z +e
#   indent  one tab-indented CR LF file of SIZE MiB (256 by default), each
#           run on a fresh copy:
#             talven -r -z -t         today's tab expansion, everywhere
#             talven -r -z +e         indent_style = space, indent_size = 4
#             talven -r -z +e         indent_style = tab, indent_size = 4
#           Goal: each +e run at least as fast as -t.
#
# Every command takes the files from find, as a user would (`find tree -type f
# -exec talven ... {} +`), with standard output to /dev/null. The commands of
# a comparison are timed in turn by hyperfine, one run of each a round, every
# other round in the opposite order, after an untimed round that warms the
# cache; copies are made untimed just before each run. Each line shows the
# median, the range and the ratio to the first command's median.
#
# The files go to build/bench-editorconfig, or BENCH_DIR (/dev/shm keeps disk
# write-back out of the figures).
#
# Usage: bench/editorconfig_run.sh [SIZE_MIB]     RUNS=11 by default
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
runs=${RUNS:-11}
build_dir=${BUILD_DIR:-build}

# hyperfine comes from a Debian package, installed when missing.
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus

scratch=${BENCH_DIR:-$build_dir/bench-editorconfig}
mkdir -p "$scratch"
# shellcheck source=bench/lib.sh
source "$PWD/bench/lib.sh"
cd "$scratch"
free_mib=$(df --output=avail -BM . | tail -1 | tr -dc 0-9)
if [ "$free_mib" -lt $((size_mib * 3 + 400)) ]; then
  echo "editorconfig_run: $((size_mib * 3 + 400)) MiB needed in $scratch, $free_mib MiB free" >&2
  exit 1
fi

# A typical root .editorconfig: the whole tree, then the sections of a
# project of several languages. The tree's files, *.txt, take only [*]'s
# rules, which -r -z gives them too, but the library matches every section.
editorconfig='root = true

[*]
charset = utf-8
end_of_line = lf
insert_final_newline = true
trim_trailing_whitespace = true

[*.{c,h,cc,hh}]
indent_style = space
indent_size = 4

[*.py]
indent_style = space
indent_size = 4

[{Makefile,*.mk}]
indent_style = tab

[*.md]
trim_trailing_whitespace = false

[*.{json,yml,yaml}]
indent_style = space
indent_size = 2

[*.{bat,cmd}]
end_of_line = crlf
'
if [ "$(cat many.files 2>/dev/null)" != 20000 ]; then
  echo "Generating 20,000 files in $scratch/many"
  rm -rf many many.files
  "$make_corpus" source 80 crlf all.txt
  # 200 pieces cut at line ends, each cut into 100 files in a folder of its own.
  split -n l/200 -a 3 -d all.txt piece
  rm all.txt
  for piece in piece*; do
    mkdir -p "many/${piece#piece}"
    (cd "many/${piece#piece}" && split -n l/100 -a 3 -d --additional-suffix=.txt "../../$piece" f)
    rm "$piece"
  done
  printf '%s' "$editorconfig" >many/.editorconfig
  find many -type f -name '*.txt' | wc -l >many.files
fi
files=$(cat many.files)
if [ ! -d converted ]; then
  cp -r many converted
  find converted -type f -name '*.txt' -exec "$talven" -r -z +e {} + >/dev/null
fi
# A tree that either check finds anything to change in would time a rewrite.
for options in "-r -z" "-r -z +e"; do
  # shellcheck disable=SC2086  # the options are words
  if find converted -type f -name '*.txt' -exec "$talven" +l $options {} + | grep -q .; then
    echo "editorconfig_run: talven $options would change the converted tree" >&2
    exit 1
  fi
done

if [ "$(cat indent.size 2>/dev/null)" != "$size_mib" ]; then
  echo "Generating a tab-indented file of $size_mib MiB"
  "$make_corpus" tabbed "$size_mib" crlf tabs.txt
  echo "$size_mib" >indent.size
fi
mkdir -p plain space tab
printf 'root = true\n[*]\nend_of_line = lf\nindent_style = space\nindent_size = 4\n' \
  >space/.editorconfig
printf 'root = true\n[*]\nend_of_line = lf\nindent_style = tab\nindent_size = 4\n' \
  >tab/.editorconfig


fresh_tree='rm -rf work && cp -r many work && sync'
each_file="find work -type f -name '*.txt' -exec '$talven'"
compare many \
  "talven -r -z" "$fresh_tree" "$each_file -r -z {} + >/dev/null" \
  "talven -r -z +e" "$fresh_tree" "$each_file -r -z +e {} + >/dev/null"
each_file="find converted -type f -name '*.txt' -exec '$talven'"
compare rerun \
  "talven -r -z" "true" "$each_file -r -z {} + >/dev/null" \
  "talven -r -z +e" "true" "$each_file -r -z +e {} + >/dev/null" \
  "talven +l -r -z +e" "true" "$each_file +l -r -z +e {} + >/dev/null"
compare indent \
  "talven -r -z -t" "cp tabs.txt plain/work.txt && sync" "'$talven' -r -z -t plain/work.txt >/dev/null" \
  "+e indent_style=space" "cp tabs.txt space/work.txt && sync" \
  "'$talven' -r -z +e space/work.txt >/dev/null" \
  "+e indent_style=tab" "cp tabs.txt tab/work.txt && sync" \
  "'$talven' -r -z +e tab/work.txt >/dev/null"
rm -rf work plain/work.txt space/work.txt tab/work.txt

# rows LABEL BASE NAME...: a line per name, with its ratio to BASE's median.
rows() {
  local label=$1 base
  base=$(median "$1" "$2")
  shift 2
  for name in "$@"; do
    awk -v n="$name" -v s="$(median "$label" "$name")" -v r="$(spread "$label" "$name")" \
      -v b="$base" 'BEGIN { printf "  %-26s %7.3f  %-13s %5.2fx\n", n, s, r, s / b }'
  done
}
goal() {  # text, ratio, the most it may be
  awk -v t="$1" -v r="$2" -v m="$3" 'BEGIN { printf "Goal, %s: %s (%.2fx)\n", t, r <= m ? "met" : "missed", r }'
}
echo
echo "Seconds: the median of $runs runs taken in turn, and their range; $(nproc) cores"
echo "$files files of about 4 KB, converted from fresh copies:"
rows many "talven -r -z" "talven -r -z" "talven -r -z +e"
echo "The same files once converted (nothing to change):"
rows rerun "talven -r -z" "talven -r -z" "talven -r -z +e" "talven +l -r -z +e"
echo "One tab-indented file of $size_mib MiB:"
rows indent "talven -r -z -t" "talven -r -z -t" "+e indent_style=space" "+e indent_style=tab"
goal "+e over many files at most 2.00x" \
  "$(awk -v a="$(median many 'talven -r -z +e')" -v b="$(median many 'talven -r -z')" 'BEGIN { print a / b }')" 2
for style in space tab; do
  goal "+e with indent_style = $style at most 1.00x -t" \
    "$(awk -v a="$(median indent "+e indent_style=$style")" -v b="$(median indent 'talven -r -z -t')" \
      'BEGIN { print a / b }')" 1
done
