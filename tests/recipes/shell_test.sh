#!/usr/bin/env bash
# The README's shell recipes, run as written in a scratch git repository:
# files that need a change, names beginning with - and +, a binary file, a
# file git does not track; the .editorconfig ones under the README's own
# .editorconfig.
#   tests/recipes/shell_test.sh SOURCE_DIR FOLDER_OF_TALVEN
set -uo pipefail
# shellcheck source=tests/recipes/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

expect "the README's shell recipes" 5 "$(readme_block_count sh)"
expect "the README's .editorconfig" 1 "$(readme_block_count ini)"
fix_tracked=$(readme_block sh 1)
fix_all=$(readme_block sh 2)
check=$(readme_block sh 3)
fix_editorconfig=$(readme_block sh 4)
check_editorconfig=$(readme_block sh 5)

new_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/sub"
  cd "$work/tree" || exit 1
  git init -q
  printf 'a  \r\n' >notes.txt
  printf 'dash  \n' >-r.txt
  printf 'plus\t \n' >+f
  printf 'deep\r\n' >sub/deep.txt
  printf 'clean\n' >clean.txt
  printf '\211PNG\r\n\032\n\0\0\0\rIHDR' >image.png
  git add -A
  printf 'u  \n' >untracked.txt
}
binary_line='./image.png is a binary file; it was skipped (+b converts it).\n'

expect_tree() {  # label, then whether the untracked file was converted
  expect_bytes "$1: notes.txt" 'a\n' notes.txt
  expect_bytes "$1: -r.txt" 'dash\n' ./-r.txt
  expect_bytes "$1: +f" 'plus\n' +f
  expect_bytes "$1: sub/deep.txt" 'deep\n' sub/deep.txt
  expect_bytes "$1: clean.txt" 'clean\n' clean.txt
  expect_bytes "$1: image.png untouched" '\211PNG\r\n\032\n\0\0\0\rIHDR' image.png
  if [ "$2" = converted ]; then
    expect_bytes "$1: untracked.txt" 'u\n' untracked.txt
  else
    expect_bytes "$1: untracked.txt untouched" 'u  \n' untracked.txt
  fi
}

# The check lists what would change, in git's order, and changes nothing.
new_tree
run_recipe "$check"
expect "check: exit code" 123 "$code"
expect_bytes "check: the files that would change" './+f\n./-r.txt\n./notes.txt\n./sub/deep.txt\n' "$out"
expect_bytes "check: the binary file said" "$binary_line" "$err"
expect_bytes "check: notes.txt untouched" 'a  \r\n' notes.txt
expect_bytes "check: -r.txt untouched" 'dash  \n' ./-r.txt

# Every tracked file fixed, names beginning with - and + too; the binary file
# skipped, which is no failure.
run_recipe "$fix_tracked"
expect "fix tracked files: exit code" 0 "$code"
expect_bytes "fix tracked files: the binary file said" "$binary_line" "$err"
expect_bytes "fix tracked files: statistics lines" './+f: size=7 cr=0 lf=1 tab=1 eof=0\n./-r.txt: size=7 cr=0 lf=1 tab=0 eof=0\n./clean.txt: size=6 cr=0 lf=1 tab=0 eof=0\n./image.png: size=16 cr=2 lf=2 tab=0 eof=0\n./notes.txt: size=5 cr=1 lf=1 tab=0 eof=0\n./sub/deep.txt: size=6 cr=1 lf=1 tab=0 eof=0\n' "$out"
expect_tree "fix tracked files" untouched

# Then the check passes.
run_recipe "$check"
expect "check after fixing: exit code" 0 "$code"
expect_bytes "check after fixing: nothing listed" '' "$out"

# Every file under the folder, the untracked one too, but nothing in .git,
# whose config is indented with tabs.
new_tree
run_recipe "$fix_all"
expect "fix every file: exit code" 0 "$code"
expect_bytes "fix every file: the binary file said" "$binary_line" "$err"
expect_tree "fix every file" converted
expect "fix every file: .git left alone" 1 "$(grep -c "$(printf '^\trepositoryformatversion')" .git/config)"

# The .editorconfig recipes, in a tree whose top holds the README's
# .editorconfig: C indented with 4 blanks, a Makefile's indentation in tabs
# with its inner blank runs kept, a batch file with CR LF, LF elsewhere, a
# final line end everywhere, no control-Z, and where it says nothing about
# indentation, tabs kept (+k).
new_editorconfig_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src"
  cd "$work/tree" || exit 1
  git init -q
  readme_block ini 1 >.editorconfig
  printf 'int main(void)\r\n{\r\n\treturn 0;  \r\n}\r\n\032' >src/main.c
  printf 'all:\n        echo  "a   b"  ' >Makefile
  printf 'echo on\n' >run.bat
  printf 'dash  \n' >-r.txt
  printf 'clean\n' >clean.txt
  printf 'a\tb\n' >table.tsv
  printf '\211PNG\r\n\032\n\0\0\0\rIHDR' >image.png
  git add -A
  printf 'u  \n' >untracked.txt
}
new_editorconfig_tree
cp .editorconfig "$work/editorconfig"
run_recipe "$check_editorconfig"
expect ".editorconfig check: exit code" 123 "$code"
expect_bytes ".editorconfig check: the files that would change" \
  './-r.txt\n./Makefile\n./run.bat\n./src/main.c\n' "$out"
expect_bytes ".editorconfig check: the binary file said" "$binary_line" "$err"
expect_bytes ".editorconfig check: src/main.c untouched" \
  'int main(void)\r\n{\r\n\treturn 0;  \r\n}\r\n\032' src/main.c

run_recipe "$fix_editorconfig"
expect ".editorconfig fix: exit code" 0 "$code"
expect_bytes ".editorconfig fix: the binary file said" "$binary_line" "$err"
expect_bytes ".editorconfig fix: src/main.c" 'int main(void)\n{\n    return 0;\n}\n' src/main.c
expect_bytes ".editorconfig fix: Makefile" 'all:\n\techo  "a   b"\n' Makefile
expect_bytes ".editorconfig fix: run.bat" 'echo on\r\n' run.bat
expect_bytes ".editorconfig fix: -r.txt" 'dash\n' ./-r.txt
expect_bytes ".editorconfig fix: clean.txt" 'clean\n' clean.txt
expect_bytes ".editorconfig fix: table.tsv keeps its tab" 'a\tb\n' table.tsv
expect_bytes ".editorconfig fix: the .editorconfig itself" "$(cat "$work/editorconfig")\n" .editorconfig
expect_bytes ".editorconfig fix: image.png untouched" '\211PNG\r\n\032\n\0\0\0\rIHDR' image.png
expect_bytes ".editorconfig fix: untracked.txt untouched" 'u  \n' untracked.txt

# Then the check passes; the binary file is said, and fails nothing.
run_recipe "$check_editorconfig"
expect ".editorconfig check after fixing: exit code" 0 "$code"
expect_bytes ".editorconfig check after fixing: nothing listed" '' "$out"
expect_bytes ".editorconfig check after fixing: the binary file said" "$binary_line" "$err"

# A file its .editorconfig asks lone CRs of fails the check, and is listed
# as nothing.
mkdir old
printf 'root = true\n[*]\nend_of_line = cr\n' >old/.editorconfig
printf 'mac\n' >old/mac.txt
git add old
run_recipe "$check_editorconfig"
expect ".editorconfig check, lone CRs asked for: exit code" 123 "$code"
expect_bytes ".editorconfig check, lone CRs asked for: nothing listed" '' "$out"
expect ".editorconfig check, lone CRs asked for: said" 1 \
  "$(grep -c -F './old/mac.txt should end its lines with a lone CR' "$err")"

finish shell
