#!/usr/bin/env bash
# The README's .editorconfig check, run as written over this project's own
# tracked files: the project keeps the rules it recommends, and its samples
# and fuzz seeds, whose CRs, tabs and blanks are their point, are left alone
# by its own .editorconfig. The check changes nothing, so it runs in the
# source folder itself.
#   tests/recipes/own_tree_test.sh SOURCE_DIR FOLDER_OF_TALVEN
set -uo pipefail
# shellcheck source=tests/recipes/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "$suite own tree: $source_dir is not a git checkout; skipped"
  exit 77
fi
check_editorconfig=$(readme_block sh 6)
expect "the README's .editorconfig check" 1 "$(grep -c 'talven +l +s +e --' <<<"$check_editorconfig")"

cd "$source_dir" || exit 1
run_recipe "$check_editorconfig"
expect_bytes "own tree: the files that would change" '' "$out"
expect "own tree: nothing but binary files skipped" 0 "$(grep -v -c 'is a binary file; it was skipped' "$err")"
finish "own tree"
