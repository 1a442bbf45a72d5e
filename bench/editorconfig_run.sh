#!/usr/bin/env bash
# Times talven +e against the same run without it: what a .editorconfig
# lookup per file costs over many small files, and what the indentation
# rewrite costs over one large file.
#
#   many    20,000 files of about 4 KB in 200 folders under one root
#           .editorconfig of 7 sections (tree/.editorconfig below), each run
#           on fresh copies (the fix of a tree that needs changes):
#             talven -r -z            against   talven -r -z +e
#           Goal: +e takes at most 1.3 times as long.
#   check   the same files, once converted, checked as CI checks them, under
#           two root .editorconfig files: a .NET project's shape (260 lines,
#           6 sections, mostly dotnet_* and csharp_* properties; the files
#           are *.cs) and a small one (20 lines; the files are *.c):
#             talven +l -r -z +k      against   talven +l -r -z +k +e
#           Goal: +e takes at most 1.3 times as long, under each.
#   rerun   the tree of `many` once converted, so that every file is read,
#           looked up, compared with what it would become and left alone (a
#           second run, or a check in CI):
#             talven -r -z, talven -r -z +e, talven +l -r -z +e
#   indent  one tab-indented CR LF file of SIZE MiB (256 by default), each
#           run on a fresh copy:
#             talven -r -z -t         today's tab expansion, everywhere
#             talven -r -z +e         indent_style = space, indent_size = 4
#             talven -r -z +e         indent_style = tab, indent_size = 4
#           Goal: each +e run at least as fast as -t.
# Then, where Google Benchmark is installed, the lookup alone per file,
# talven's against the EditorConfig reference library's (editorconfig_bench).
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
# hostile: what a .editorconfig someone else wrote (a pull request's, read by
# every talven process of a CI job) can make one run cost: a table of shapes,
# each checked with `talven +e +l` over its files and with the EditorConfig
# reference command (`editorconfig FILE...`) over the same files, side by
# side: CPU seconds, peak memory, and each row's ceilings for talven. Shapes
# past talven's limit (a .editorconfig over 1 MiB) are refused with one line
# and exit status 8 at once; the ones under it are the worst of each kind
# that passes. `bench/editorconfig_run.sh hostile` runs this table alone.
#
# Usage: bench/editorconfig_run.sh [SIZE_MIB]     RUNS=11 by default
#        bench/editorconfig_run.sh hostile
set -euo pipefail
cd "$(dirname "$0")/.."
only_hostile=false
if [ "${1:-}" = hostile ]; then
  only_hostile=true
  shift
fi
size_mib=${1:-256}
runs=${RUNS:-11}
build_dir=${BUILD_DIR:-build}

# hyperfine comes from a Debian package, installed when missing.
scripts/install-deps.sh --bench
cmake -S . -B "$build_dir" >/dev/null
if $only_hostile; then
  cmake --build "$build_dir" -j 2 --target talven >/dev/null
else
  cmake --build "$build_dir" -j 2 --target talven make_corpus >/dev/null
  cmake --build "$build_dir" -j 2 --target editorconfig_bench >/dev/null 2>&1 || true
fi
talven=$(cd "$build_dir" && pwd)/talven
make_corpus=$(cd "$build_dir" && pwd)/bench/make_corpus
lookup_bench=$(cd "$build_dir" && pwd)/bench/editorconfig_bench

scratch=${BENCH_DIR:-$build_dir/bench-editorconfig}
mkdir -p "$scratch"
# shellcheck source=bench/lib.sh
source "$PWD/bench/lib.sh"
cd "$scratch"
# hostile_row NAME CPU_CEILING MIB_CEILING: times talven +e +l and the
# reference command over the files listed in NAME/files, in NAME, where
# NAME/.editorconfig is; prints a line of the table.
hostile_row() {
  local name=$1 cpu_ceiling=$2 mib_ceiling=$3 status=0 t_cpu t_mib r_cpu r_mib verdict
  mapfile -t files <"$name/files"
  (cd "$name" && timeout 300 /usr/bin/time -f '%U %S %M' -o ../talven.time \
    "$talven" +e +l -- "${files[@]}" >/dev/null 2>../talven.err) || status=$?
  read -r user system kib < <(tail -n 1 talven.time)
  t_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  t_mib=$((kib / 1024))
  r_cpu=- r_mib=-
  if command -v editorconfig >/dev/null; then
    # The reference is given a minute; past it the row says so.
    local reference_status=0
    (cd "$name" && /usr/bin/time -f '%U %S %M' -o ../reference.time \
      timeout -s KILL 60 editorconfig "${files[@]/#/$PWD/}" >/dev/null 2>&1) || reference_status=$?
    if [ "$reference_status" != 137 ]; then
      read -r user system kib < <(tail -n 1 reference.time) || true
      r_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
      r_mib=$((kib / 1024))
    else
      r_cpu='>60' r_mib=-
    fi
  fi
  verdict=met
  awk -v c="$t_cpu" -v m="$t_mib" -v cc="$cpu_ceiling" -v mc="$mib_ceiling" \
    'BEGIN { exit !(c <= cc && m <= mc) }' || verdict=missed
  printf '  %-34s %7s %5s  %4s  %7s %5s   %4s %5s  %s\n' "$name" "$t_cpu" "$t_mib" "$status" \
    "$r_cpu" "$r_mib" "$cpu_ceiling" "$mib_ceiling" "$verdict"
  [ -s talven.err ] && sed 's/^/      /' talven.err | cut -c1-150 | head -n 1
  return 0
}

hostile() {
  local dir=$scratch/hostile
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir"
    # A section that matches nothing, holding N keys (under 1 MiB).
    for keys in 90000 100000; do
      mkdir "keys-$keys"
      { printf 'root = true\n[*.nothing]\n'; seq -f 'k%06g=v' "$keys"; } >"keys-$keys/.editorconfig"
      echo a.txt >"keys-$keys/files"
    done
    # Sections of 4,096 stars each.
    for sections in 240 2400; do
      mkdir "stars-$sections"
      star=$(printf '*%.0s' $(seq 4096))
      for _ in $(seq "$sections"); do printf 'root = true\n[%s]\nk = v\n' "$star"; done |
        sed '1!{/^root/d}' >"stars-$sections/.editorconfig"
      echo a.txt >"stars-$sections/files"
    done
    # Ten sections of 1,000 bytes that backtrack, over ten files 3.8 KB deep
    # that hold the bytes each section requires (an 'a', then a 'b'), so
    # that the matcher runs: the reference takes about 2 s a file here.
    mkdir deep
    pattern="$(printf '**a%.0s' $(seq 330))**b**"
    { echo 'root = true'; for i in $(seq 10); do printf '[%s]\nk%d = v\n' "$pattern" "$i"; done; } \
      >deep/.editorconfig
    folder=deep/$(printf 'a%.0s' $(seq 200))
    for _ in $(seq 18); do folder="$folder/$(printf 'a%.0s' $(seq 200))"; done
    mkdir -p "$folder"
    for i in $(seq 10); do echo "${folder#deep/}/f${i}b.txt"; done >deep/files
    # 2,000 keys under [*] and 12 sections [*X*]: 4,096 files, each matching
    # its own set of them.
    mkdir answers
    { echo 'root = true'; echo '[*]'; seq -f 'key_%04g = value' 2000
      for x in A B C D E F G H I J K L; do printf '[*%s*]\nonly_%s = 1\n' "$x" "$x"; done; } \
      >answers/.editorconfig
    for n in $(seq 0 4095); do
      name=f
      for bit in $(seq 0 11); do
        [ $(((n >> bit) & 1)) = 1 ] && name="$name$(printf "\\$(printf '%03o' $((65 + bit)))")"
      done
      echo "$name.txt"
    done >answers/files
    # Plain [*.extN] sections: 1 MiB, and 12.5 MB.
    for size in 1048000 12500000; do
      mkdir "ext-$size"
      { echo 'root = true'; seq -f '[*.ext%g]
k = v' 1 999999; } | head -c "$size" | sed '$d' >"ext-$size/.editorconfig" || true
      seq -f 'f%g.ext7' 1 100 >"ext-$size/files"
    done
    for row in */; do
      (cd "$row" && xargs -d '\n' -a files -I{} sh -c 'printf "x\n" >"$1"' _ {})
    done
  )
  echo
  echo "Hostile .editorconfig files, talven +e +l against the reference command:"
  printf '  %-34s %7s %5s  %4s  %7s %5s   %4s %5s\n' "" "CPU s" "MiB" "exit" "ref s" "MiB" \
    "max s" "MiB"
  (
    cd "$dir"
    hostile_row keys-90000 0.50 64
    hostile_row keys-100000 0.50 64
    hostile_row stars-240 1.00 64
    hostile_row stars-2400 0.10 16
    hostile_row deep 5.00 64
    hostile_row answers 2.00 64
    hostile_row ext-1048000 0.50 32
    hostile_row ext-12500000 0.10 16
  )
}

if $only_hostile; then
  hostile
  exit 0
fi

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
# The .NET shape: [*], then the C# and VB rules that make most of the file
# (7 families of dotnet_* and csharp_* names, a comment heading each dozen),
# then four small sections; 260 lines with the comments and blank lines.
dotnet_editorconfig() {
  printf '%s\n' '# Top-most EditorConfig file' 'root = true' '' '[*]' 'indent_style = space' \
    'charset = utf-8' 'trim_trailing_whitespace = true' 'insert_final_newline = true' '' \
    '[*.{cs,vb}]'
  awk 'BEGIN {
    split("dotnet_style_qualification_for_ dotnet_style_predefined_type_for_ " \
          "dotnet_naming_rule.rule_ dotnet_diagnostic.CA csharp_style_expression_bodied_ " \
          "csharp_space_after_ csharp_new_line_before_", rule, " ")
    split("false:suggestion true:warning none silent error", value, " ")
    for (i = 0; lines < 260 - 24; i++) {
      if (i % 12 == 0) { printf "\n# %s* settings\n", rule[int(i / 12) % 7 + 1]; lines += 2 }
      printf "%s%d = %s\n", rule[i % 7 + 1], 1000 + i, value[i % 5 + 1]; lines++
    }
  }'
  printf '%s\n' '' '[*.cs]' 'indent_size = 4' 'csharp_prefer_braces = true:warning' \
    'csharp_style_namespace_declarations = file_scoped:warning' '' \
    '[*.{csproj,props,targets,xml}]' 'indent_size = 2' '' '[*.{json,yml,yaml}]' 'indent_size = 2' \
    '' '[*.md]' 'trim_trailing_whitespace = false'
}
# A small project's: 20 lines, C indented by tabs.
small_editorconfig='root = true

[*]
end_of_line = lf
insert_final_newline = true

[*.{c,h}]
indent_style = tab
tab_width = 8

[*.{sh,py}]
indent_style = space
indent_size = 4

[*.{yml,json}]
indent_style = space
indent_size = 2

[*.md]
trim_trailing_whitespace = false
'

# tree FOLDER SUFFIX: all.txt's 200 pieces cut at line ends, each cut into
# 100 files named *SUFFIX in a folder of its own.
tree() {
  local piece
  split -n l/200 -a 3 -d all.txt piece
  for piece in piece*; do
    mkdir -p "$1/${piece#piece}"
    (cd "$1/${piece#piece}" && split -n l/100 -a 3 -d --additional-suffix="$2" "../../$piece" f)
    rm "$piece"
  done
}
if [ "$(cat many.files 2>/dev/null)" != 20000 ]; then
  echo "Generating 3 trees of 20,000 files in $scratch"
  rm -rf many many.files dotnet small checked-dotnet checked-small
  "$make_corpus" source 80 crlf all.txt
  tree many .txt
  tree dotnet .cs
  tree small .c
  rm all.txt
  printf '%s' "$editorconfig" >many/.editorconfig
  dotnet_editorconfig >dotnet/.editorconfig
  printf '%s' "$small_editorconfig" >small/.editorconfig
  find many -type f -name '*.txt' | wc -l >many.files
fi
files=$(cat many.files)
if [ ! -d converted ]; then
  cp -r many converted
  find converted -type f -name '*.txt' -exec "$talven" -r -z +e {} + >/dev/null
fi
for shape in dotnet small; do
  if [ ! -d "checked-$shape" ]; then
    cp -r "$shape" "checked-$shape"
    find "checked-$shape" -type f ! -name .editorconfig -exec "$talven" -r -z +k +e {} + >/dev/null
  fi
done
# A tree that either check finds anything to change in would time a rewrite.
for options in "converted -r -z" "converted -r -z +e" "checked-dotnet -r -z +k" \
  "checked-dotnet -r -z +k +e" "checked-small -r -z +k" "checked-small -r -z +k +e"; do
  # shellcheck disable=SC2086  # the options are words
  set -- $options
  folder=$1
  shift
  if find "$folder" -type f ! -name .editorconfig -exec "$talven" +l "$@" {} + | grep -q .; then
    echo "editorconfig_run: talven $* would change $folder" >&2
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
for shape in dotnet small; do
  each_file="find checked-$shape -type f ! -name .editorconfig -exec '$talven'"
  compare "check-$shape" \
    "talven +l -r -z +k" "true" "$each_file +l -r -z +k {} + >/dev/null" \
    "talven +l -r -z +k +e" "true" "$each_file +l -r -z +k +e {} + >/dev/null"
done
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
for shape in dotnet small; do
  echo "The same files once converted, checked, under the $shape .editorconfig:"
  rows "check-$shape" "talven +l -r -z +k" "talven +l -r -z +k" "talven +l -r -z +k +e"
done
echo "The same files once converted (nothing to change):"
rows rerun "talven -r -z" "talven -r -z" "talven -r -z +e" "talven +l -r -z +e"
echo "One tab-indented file of $size_mib MiB:"
rows indent "talven -r -z -t" "talven -r -z -t" "+e indent_style=space" "+e indent_style=tab"
goal "+e over many files at most 1.30x" \
  "$(awk -v a="$(median many 'talven -r -z +e')" -v b="$(median many 'talven -r -z')" 'BEGIN { print a / b }')" 1.3
for shape in dotnet small; do
  goal "the check with +e under the $shape .editorconfig at most 1.30x" \
    "$(awk -v a="$(median "check-$shape" 'talven +l -r -z +k +e')" \
      -v b="$(median "check-$shape" 'talven +l -r -z +k')" 'BEGIN { print a / b }')" 1.3
done
for style in space tab; do
  goal "+e with indent_style = $style at most 1.00x -t" \
    "$(awk -v a="$(median indent "+e indent_style=$style")" -v b="$(median indent 'talven -r -z -t')" \
      'BEGIN { print a / b }')" 1
done

hostile

# The lookup alone, per file: the reference library, which reads, parses and
# compiles every .editorconfig for every file, against talven's lookups.
if [ -x "$lookup_bench" ]; then
  echo
  echo "One lookup, microseconds of CPU a file (20,000 files, 200 folders):"
  "$lookup_bench" --benchmark_filter='PerFile' 2>/dev/null |
    awk '/^BM_/ { sub(/\/iterations:.*/, "", $1); printf "  %-36s %8.2f\n", $1, $4 }'
fi
