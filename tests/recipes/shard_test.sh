#!/usr/bin/env bash
# scripts/ci-shard.sh, as the CI recipes of docs/ci.md run it: in a scratch
# repository whose names hold blanks, newlines and leading dashes, for 1 to
# 7 shards (more shards than files too), every tracked file is in exactly
# one shard, the shards are the same on every run, and the findings of the
# README's checks over the shards, put together, are one run's findings,
# with a failing shard wherever one run fails.
#   tests/recipes/shard_test.sh SOURCE_DIR FOLDER_OF_TALVEN
set -uo pipefail
# shellcheck source=tests/recipes/lib.sh
source "$(dirname "$0")/lib.sh" "$@"
shard=$source_dir/scripts/ci-shard.sh

mkdir "$work/tree"
cd "$work/tree" || exit 1
git init -q
mkdir -p src docs
for i in 1 2 3 4 5; do
  printf 'int f%s(void)\r\n{\r\n\treturn %s;  \r\n}\r\n' "$i" "$i" >"src/f$i.c"
  printf 'clean %s\n' "$i" >"docs/clean$i.txt"
done
printf 'dash  \n' >./-notes.txt
printf 'blank\t\n' >'with blank.txt'
printf 'newline \n' >"$(printf 'new\nline.txt')"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR' >image.png
git add -A

git ls-files -z | tr '\0' '\n' | sort >"$work/all"
for check in "talven +l -r -z +k +s --" "talven +l +w -r -z +k +s --"; do
  git ls-files -z | xargs -0 -r $check >"$work/one" 2>/dev/null
  one_code=$?
  [ "$check" = "talven +l -r -z +k +s --" ] && cp "$work/one" "$work/one_names"
  for n in 1 2 3 7 20; do
    : >"$work/names"
    : >"$work/found"
    shard_failed=0
    for k in $(seq 1 "$n"); do
      "$shard" "$k" "$n" | tr '\0' '\n' >>"$work/names"
      expect "$check, $k of $n: the same shard again" \
        "$("$shard" "$k" "$n" | od -c)" "$("$shard" "$k" "$n" | od -c)"
      "$shard" "$k" "$n" | xargs -0 -r $check >>"$work/found" 2>/dev/null || shard_failed=1
    done
    expect "$n shards: every tracked file once" "$(cat "$work/all")" "$(sort "$work/names")"
    expect "$check, $n shards: the findings of one run" "$(sort "$work/one")" "$(sort "$work/found")"
    expect "$check, $n shards: a shard fails where one run does" "$((one_code != 0))" "$shard_failed"
  done
done
# Eight files to change, one of them with a newline in its name.
expect "one run lists the files to change" 9 "$(wc -l <"$work/one_names")"

# Outside 1 <= K <= N, or without a number, nothing is listed and it fails.
for arguments in "0 3" "4 3" "1" "a 2" "1 2 3"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  "$shard" $arguments >"$work/out" 2>/dev/null
  expect "ci-shard.sh $arguments: exit code" 2 "$?"
  expect_bytes "ci-shard.sh $arguments: nothing listed" '' "$work/out"
done
finish shard
