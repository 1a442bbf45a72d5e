#!/usr/bin/env bash
# The README's pre-commit configuration, as written but for its repository
# and revision, run by the real framework in a scratch git repository
# against this project's hooks: the check lists a file that needs a change
# and changes nothing, the fixer fixes it, and the next run passes. A
# Makefile keeps its recipe's tab; a text file the hooks leave out (a name
# beginning with -) and a binary file stay as they were. Needs no network: the hooks come from a
# local repository.
#   tests/recipes/pre_commit_test.sh SOURCE_DIR FOLDER_OF_TALVEN
set -uo pipefail
# shellcheck source=tests/recipes/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

# The framework reads the hooks from a commit: this project's own HEAD where
# it holds the hooks as they are in the working tree, otherwise a scratch
# repository holding the working tree's file.
hooks_repo=$source_dir
if ! rev=$(git -C "$source_dir" rev-parse -q --verify HEAD 2>/dev/null) ||
  ! git -C "$source_dir" cat-file -e HEAD:.pre-commit-hooks.yaml 2>/dev/null ||
  ! git -C "$source_dir" diff --quiet HEAD -- .pre-commit-hooks.yaml; then
  hooks_repo=$work/hooks
  mkdir "$hooks_repo"
  cp "$source_dir/.pre-commit-hooks.yaml" "$hooks_repo/"
  git -C "$hooks_repo" init -q
  git -C "$hooks_repo" add .pre-commit-hooks.yaml
  git -C "$hooks_repo" commit -q -m hooks
  rev=$(git -C "$hooks_repo" rev-parse HEAD)
  echo "The hooks as the working tree has them, from a scratch repository"
fi

mkdir -p "$work/tree/sub"
cd "$work/tree" || exit 1
git init -q
expect "the README's configuration" 1 "$(readme_block_count yaml)"
readme_block yaml 1 |
  sed -e "s|^\(  - repo: \).*|\1$hooks_repo|" -e "s|^\(    rev: \).*|\1$rev|" >.pre-commit-config.yaml
expect "configuration: repository and revision set" 2 \
  "$(grep -c -e "repo: $hooks_repo\$" -e "rev: $rev\$" .pre-commit-config.yaml)"
printf 'needs  \r\n' >needs-fix.txt
printf 'deep\t \n' >sub/-deep.txt
printf 'clean\n' >clean.txt
printf 'all:\n\techo  done  \n' >Makefile
printf 'dash  \n' >-r.txt
printf '\211PNG\r\n\032\n\0\0\0\rIHDR' >image.png
git add -A

hook_run() {  # arguments of pre-commit run
  pre-commit run --color never "$@" >"$work/out" 2>"$work/err"
  code=$?
  out=$work/out
  err=$work/err
}
# The lines a failed hook's section ends with: what the hook printed.
hook_output() {  # hook id
  awk -v id="- hook id: $1" '
    $0 == id { inside = 1; next }
    inside && /^- / { next }
    inside && /^$/ && !started { started = 1; next }
    inside && started && /^$/ { exit }
    inside && started { print }
  ' "$out"
}
untouched() {  # label
  expect_bytes "$1: -r.txt untouched" 'dash  \n' ./-r.txt
  expect_bytes "$1: image.png untouched" '\211PNG\r\n\032\n\0\0\0\rIHDR' image.png
}

hook_run talven-lf-check --all-files
expect "check: exit code" 1 "$code"
expect "check: the files that need a change" "Makefile
needs-fix.txt
sub/-deep.txt" "$(hook_output talven-lf-check)"
expect_bytes "check: Makefile untouched" 'all:\n\techo  done  \n' Makefile
expect_bytes "check: needs-fix.txt untouched" 'needs  \r\n' needs-fix.txt
expect_bytes "check: sub/-deep.txt untouched" 'deep\t \n' sub/-deep.txt
untouched check

hook_run talven-lf --all-files
expect "fix: exit code" 1 "$code"
expect "fix: said" 1 "$(grep -c '^- files were modified by this hook$' "$out")"
expect_bytes "fix: needs-fix.txt" 'needs\n' needs-fix.txt
expect_bytes "fix: sub/-deep.txt" 'deep\n' sub/-deep.txt
expect_bytes "fix: clean.txt" 'clean\n' clean.txt
expect_bytes "fix: Makefile keeps its tab and its inner blanks" 'all:\n\techo  done\n' Makefile
untouched fix

git add -A
hook_run --all-files
expect "after the fix: exit code" 0 "$code"
expect "after the fix: both hooks passed" 2 "$(grep -c '\.Passed$' "$out")"
untouched "after the fix"

finish pre-commit
