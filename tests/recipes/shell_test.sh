#!/usr/bin/env bash
# The README's shell recipes, run as written in a scratch git repository
# such as real ones hold: files that need a change, names beginning with -
# and + and holding *, a PNG, a UTF-16 text, a nested repository (a
# submodule's folder to git ls-files), symbolic links into the tree and out
# of it, a file git does not track; the .editorconfig ones under the
# README's own .editorconfig. Each recipe exits 0 where nothing failed,
# writes nothing outside the tree, and leaves binary files and links alone.
#   tests/recipes/shell_test.sh SOURCE_DIR FOLDER_OF_TALVEN
set -uo pipefail
# shellcheck source=tests/recipes/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

expect "the README's shell recipes" 6 "$(readme_block_count sh)"
expect "the README's .editorconfig" 1 "$(readme_block_count ini)"
fix_tracked=$(readme_block sh 1)
fix_c=$(readme_block sh 2)
fix_all=$(readme_block sh 3)
check=$(readme_block sh 4)
fix_editorconfig=$(readme_block sh 5)
check_editorconfig=$(readme_block sh 6)

png='\211PNG\r\n\032\n\0\0\0\rIHDR'
utf16='\377\376h\0i\0 \0 \0\r\0\n\0'
victim='victim  \r\n'

# new_tree [editorconfig]: a fresh repository in $work/tree, and beside it a
# folder outside the tree that one tracked link points into.
new_tree() {
  cd "$work" || exit 1
  rm -rf tree outside
  mkdir -p outside tree/src tree/vendor/lib
  # shellcheck disable=SC2059  # the bytes are written as a format
  printf "$victim" >outside/victim.txt
  cd tree || exit 1
  git init -q
  if [ "${1:-}" = editorconfig ]; then
    readme_block ini 1 >.editorconfig
    printf 'all:\n        echo  "a   b"  ' >Makefile
    printf 'call feedkeys("a\rb")\n' >keys.vim
  else
    printf 'all:\n\techo  "a   b"  \n' >Makefile
  fi
  printf 'int main(void)\r\n{\r\n\treturn 0;  \r\n}\r\n' >src/main.c
  printf 'dash  \n' >./-notes.txt
  printf 'plus\t \n' >+f
  printf 'star  \n' >'a*.txt'
  printf 'Line one  \nLine two' >notes.md
  printf 'id\tname\tnote\n\tanon\t  \n' >table.tsv
  printf 'echo on\n' >run.bat
  # shellcheck disable=SC2059
  printf "$png" >image.png
  # shellcheck disable=SC2059
  printf "$utf16" >utf16.txt
  # A repository inside this one: git tracks its folder as a submodule's.
  git -C vendor/lib init -q
  printf 'nested  \n' >vendor/lib/x.txt
  git -C vendor/lib add x.txt
  git -C vendor/lib commit -q -m nested
  ln -s ../outside/victim.txt link-out.txt
  ln -s src/main.c link-in.c
  git add -A 2>/dev/null
  printf 'u  \n' >untracked.txt
}

# What no recipe may touch: the binary files, the links, what lies outside
# the tree, and (but for the find recipe) the nested repository's file.
untouched() {  # label [nested-converted]
  expect_bytes "$1: image.png untouched" "$png" image.png
  expect_bytes "$1: utf16.txt untouched" "$utf16" utf16.txt
  expect "$1: link-out.txt still a link" ../outside/victim.txt "$(readlink link-out.txt)"
  expect "$1: link-in.c still a link" src/main.c "$(readlink link-in.c)"
  expect_bytes "$1: the file outside the tree untouched" "$victim" "$work/outside/victim.txt"
  expect "$1: nothing else written outside the tree" victim.txt "$(ls -A "$work/outside")"
  if [ "${2:-}" = nested-converted ]; then
    expect_bytes "$1: vendor/lib/x.txt" 'nested\n' vendor/lib/x.txt
  else
    expect_bytes "$1: vendor/lib/x.txt untouched" 'nested  \n' vendor/lib/x.txt
  fi
}

# The LF recipes' result on every file they reach.
converted_lf() {  # label
  expect_bytes "$1: src/main.c keeps its tab" 'int main(void)\n{\n\treturn 0;\n}\n' src/main.c
  expect_bytes "$1: Makefile keeps its tab and inner blanks" 'all:\n\techo  "a   b"\n' Makefile
  expect_bytes "$1: -notes.txt" 'dash\n' ./-notes.txt
  expect_bytes "$1: +f" 'plus\n' +f
  expect_bytes "$1: a*.txt" 'star\n' 'a*.txt'
  expect_bytes "$1: notes.md" 'Line one\nLine two' notes.md
  expect_bytes "$1: table.tsv keeps its tabs" 'id\tname\tnote\n\tanon\n' table.tsv
  expect_bytes "$1: run.bat" 'echo on\n' run.bat
}

# Each skipped operand is said once on standard error, and -q silences them.
expect_skips() {  # label, then the operands skipped
  local label=$1
  shift
  expect "$label: one line per skipped file" "$#" "$(wc -l <"$err")"
  for name in "$@"; do
    expect "$label: $name said" 1 "$(grep -c -F -- "$name" "$err")"
  done
}
quiet() { printf '%s' "${1/| xargs -0 -r talven /| xargs -0 -r talven -q }"; }

# The README's first example, before its sections, as written: in a tree
# with a link out of it, its +s leaves the file outside alone, and the
# link, the binary files and the folders fail nothing.
headline=$(awk '/^## /{exit} $0=="```sh"{inside=1; next} inside && $0=="```"{exit} inside{print}' \
  "$source_dir/README.md")
expect "the README's first example" 1 "$(printf '%s\n' "$headline" | grep -c "^talven .* '\*' 'docs/\*'")"
new_tree
mkdir docs
printf 'doc  \r\n' >docs/install.txt
run_recipe "$headline"
expect "first example: exit code" 0 "$code"
expect_bytes "first example: docs/install.txt" 'doc\n' docs/install.txt
expect_bytes "first example: notes.md" 'Line one\nLine two' notes.md
expect_bytes "first example: Makefile keeps its tab" 'all:\n\techo  "a   b"\n' Makefile
untouched "first example"

# The check lists what would change, in git's order, and changes nothing;
# the binary file, the folder and the links fail nothing.
new_tree
run_recipe "$check"
expect "check: exit code" 123 "$code"
expect_bytes "check: the files that would change" \
  '+f\n-notes.txt\nMakefile\na*.txt\nnotes.md\nsrc/main.c\ntable.tsv\n' "$out"
expect_bytes "check: -notes.txt untouched" 'dash  \n' ./-notes.txt
expect_bytes "check: src/main.c untouched" 'int main(void)\r\n{\r\n\treturn 0;  \r\n}\r\n' src/main.c
untouched check

# Every tracked file fixed, names beginning with - and + and holding * too.
run_recipe "$fix_tracked"
expect "fix tracked files: exit code" 0 "$code"
expect_skips "fix tracked files" image.png link-in.c link-out.txt utf16.txt vendor/lib
converted_lf "fix tracked files"
untouched "fix tracked files"
expect_bytes "fix tracked files: untracked.txt untouched" 'u  \n' untracked.txt

# Then the check passes, and a second fix has nothing to say but the skips,
# which -q silences.
run_recipe "$check"
expect "check after fixing: exit code" 0 "$code"
expect_bytes "check after fixing: nothing listed" '' "$out"
run_recipe "$(quiet "$fix_tracked")"
expect "fix tracked files with -q: exit code" 0 "$code"
expect_bytes "fix tracked files with -q: nothing said" '' "$err"

# The C files alone: the tracked link to one of them is skipped, so the file
# is converted once, by its own name.
new_tree
run_recipe "$fix_c"
expect "fix C files: exit code" 0 "$code"
expect_skips "fix C files" link-in.c
expect_bytes "fix C files: src/main.c" 'int main(void)\n{\n\treturn 0;\n}\n' src/main.c
expect_bytes "fix C files: -notes.txt untouched" 'dash  \n' ./-notes.txt
expect "fix C files: one statistics line" "src/main.c: size=36 cr=4 lf=4 tab=1 eof=0" "$(cat "$out")"
untouched "fix C files"

# Every file under the folder, the untracked one and the nested repository's
# too, but nothing in a .git folder, whose config is indented with tabs.
new_tree
run_recipe "$fix_all"
expect "fix every file: exit code" 0 "$code"
expect_skips "fix every file" image.png utf16.txt
converted_lf "fix every file"
untouched "fix every file" nested-converted
expect_bytes "fix every file: untracked.txt" 'u\n' untracked.txt
for config in .git/config vendor/lib/.git/config; do
  expect "fix every file: $config left alone" 1 \
    "$(grep -c "$(printf '^\trepositoryformatversion')" "$config")"
done

# The .editorconfig recipes, in a tree whose top holds the README's
# .editorconfig: what it sets is applied, what it does not set stays.
new_tree editorconfig
cp .editorconfig "$work/editorconfig"
run_recipe "$check_editorconfig"
expect ".editorconfig check: exit code" 123 "$code"
expect_bytes ".editorconfig check: the files that would change" \
  '+f\n-notes.txt\nMakefile\na*.txt\nnotes.md\nrun.bat\nsrc/main.c\n' "$out"
expect_bytes ".editorconfig check: src/main.c untouched" \
  'int main(void)\r\n{\r\n\treturn 0;  \r\n}\r\n' src/main.c
untouched ".editorconfig check"

run_recipe "$fix_editorconfig"
expect ".editorconfig fix: exit code" 0 "$code"
expect_skips ".editorconfig fix" image.png link-in.c link-out.txt utf16.txt vendor/lib
expect_bytes ".editorconfig fix: src/main.c" 'int main(void)\n{\n    return 0;\n}\n' src/main.c
expect_bytes ".editorconfig fix: Makefile indented with a tab" 'all:\n\techo  "a   b"\n' Makefile
expect_bytes ".editorconfig fix: run.bat" 'echo on\r\n' run.bat
expect_bytes ".editorconfig fix: -notes.txt" 'dash\n' ./-notes.txt
expect_bytes ".editorconfig fix: +f" 'plus\n' +f
expect_bytes ".editorconfig fix: a*.txt" 'star\n' 'a*.txt'
expect_bytes ".editorconfig fix: notes.md keeps its hard break" 'Line one  \nLine two\n' notes.md
expect_bytes ".editorconfig fix: table.tsv keeps its tabs and last field" \
  'id\tname\tnote\n\tanon\t  \n' table.tsv
expect_bytes ".editorconfig fix: keys.vim keeps its CR inside the line" \
  'call feedkeys("a\rb")\n' keys.vim
expect_bytes ".editorconfig fix: the .editorconfig itself" "$(cat "$work/editorconfig")\n" .editorconfig
expect_bytes ".editorconfig fix: untracked.txt untouched" 'u  \n' untracked.txt
untouched ".editorconfig fix"

# Then the check passes.
run_recipe "$check_editorconfig"
expect ".editorconfig check after fixing: exit code" 0 "$code"
expect_bytes ".editorconfig check after fixing: nothing listed" '' "$out"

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
  "$(grep -c -F 'old/mac.txt should end its lines with a lone CR' "$err")"

finish shell
