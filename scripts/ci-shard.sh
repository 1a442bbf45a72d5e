#!/bin/sh
# Prints shard K of N (1 <= K <= N) of the files git tracks, NUL-terminated,
# for a CI system that splits one check across N jobs:
#   scripts/ci-shard.sh K N | xargs -0 -r talven +l +s +e --
# The names are dealt out in turn in git's own order (split's round-robin),
# so the N jobs of one commit, each with its own checkout, agree on every
# shard, and every tracked file is in exactly one of them. Names may hold
# blanks, newlines or a leading dash: they stay NUL-terminated throughout.
set -eu
usage() {
  echo "usage: $0 K N   (shard K of N, 1 <= K <= N)" >&2
  exit 2
}
[ $# -eq 2 ] || usage
case "$1$2" in *[!0-9]*) usage ;; esac
[ -n "$1" ] && [ -n "$2" ] && [ "$1" -ge 1 ] && [ "$1" -le "$2" ] || usage
# pipefail is not POSIX: a failing git ls-files is caught from its own status.
names=$(mktemp)
trap 'rm -f "$names"' EXIT
git ls-files -z >"$names"
split -t '\0' -n "r/$1/$2" "$names"
