#!/usr/bin/env bash
# The README's pre-commit configuration, as written but for its repository
# and revision, installed as a scratch repository's hook and run by the real
# framework on real commits against this project's hooks: the user's own
# exclude leaves vendor/ alone and undoes nothing else, a file named
# -notes.txt is converted as a file, a UTF-16 text (text to the framework, a
# binary file to talven) and a PNG are skipped without failing the hook. The
# first commit stops after the fixes; once they are staged it goes through.
# Needs no network: the hooks come from a local repository.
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

mkdir -p "$work/tree/sub" "$work/tree/vendor"
cd "$work/tree" || exit 1
git init -q
expect "the README's configuration" 1 "$(readme_block_count yaml)"
readme_block yaml 1 |
  sed -e "s|^\(  - repo: \).*|\1$hooks_repo|" -e "s|^\(    rev: \).*|\1$rev|" >.pre-commit-config.yaml
expect "configuration: repository and revision set" 2 \
  "$(grep -c -e "repo: $hooks_repo\$" -e "rev: $rev\$" .pre-commit-config.yaml)"
expect "configuration: the user's own exclude" 2 "$(grep -c "exclude: '^vendor/'" .pre-commit-config.yaml)"
printf 'needs  \r\n' >needs-fix.txt
printf 'deep\t \n' >sub/-deep.txt
printf 'dash  \r\n' >./-notes.txt
printf 'clean\n' >clean.txt
printf 'all:\n\techo  done  \n' >Makefile
printf 'vendored  \r\n' >vendor/lib.c
utf16='\377\376h\0i\0 \0 \0\r\0\n\0'
# shellcheck disable=SC2059  # the bytes are written as a format
printf "$utf16" >utf16.txt
png='\211PNG\r\n\032\n\0\0\0\rIHDR'
# shellcheck disable=SC2059
printf "$png" >image.png
pre-commit install >/dev/null || expect "pre-commit install" 0 $?
git add -A

# commit MESSAGE: a real commit through the installed hook; sets out, err
# and code.
commit() {
  git commit -q -m "$1" >"$work/out" 2>"$work/err"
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
  ' "$out" "$err"
}
untouched() {  # label
  expect_bytes "$1: vendor/lib.c untouched (excluded)" 'vendored  \r\n' vendor/lib.c
  expect_bytes "$1: utf16.txt untouched" "$utf16" utf16.txt
  expect_bytes "$1: image.png untouched" "$png" image.png
}

# The first commit stops: the check lists the files that need a change (the
# UTF-16 text is said, and fails nothing), the fixer fixes them. The
# framework hands the names over in an order of its own, over as many runs
# as there are processors, each with the hook's "--" before its names.
commit first
expect "first commit: stopped" 1 "$code"
expect "first commit: nothing committed" "" "$(git rev-parse -q --verify HEAD)"
expect "first commit: the check's list" "-notes.txt
Makefile
needs-fix.txt
sub/-deep.txt" "$(hook_output talven-lf-check | grep -v 'utf16\.txt' | LC_ALL=C sort)"
expect "first commit: the UTF-16 text said as skipped" 1 \
  "$(hook_output talven-lf-check | grep -c -F 'utf16.txt is a binary file')"
expect "first commit: the fixer modified files" 1 \
  "$(cat "$out" "$err" | grep -c '^- files were modified by this hook$')"
expect_bytes "first commit: -notes.txt" 'dash\n' ./-notes.txt
expect_bytes "first commit: needs-fix.txt" 'needs\n' needs-fix.txt
expect_bytes "first commit: sub/-deep.txt" 'deep\n' sub/-deep.txt
expect_bytes "first commit: clean.txt" 'clean\n' clean.txt
expect_bytes "first commit: Makefile keeps its tab and inner blanks" 'all:\n\techo  done\n' Makefile
untouched "first commit"

# The fixes staged, the commit goes through, and holds what the tree holds.
git add -A
commit second
expect "second commit: exit code" 0 "$code"
expect "second commit: made" 1 "$(git rev-list --count HEAD 2>/dev/null)"
expect "second commit: the work tree is what was committed" "" "$(git status --porcelain)"
expect_bytes "second commit: -notes.txt as committed" 'dash\n' <(git show HEAD:-notes.txt)
expect_bytes "second commit: utf16.txt as committed" "$utf16" <(git show HEAD:utf16.txt)
untouched "second commit"

finish pre-commit
