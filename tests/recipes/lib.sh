# shellcheck shell=bash disable=SC2034
# What the recipe tests share; sourced with the tests' arguments, the source
# folder and the folder holding the built talven. Each test works in a fresh
# folder, with talven first on the PATH and a home, caches and git identity
# of its own.
source_dir=$(realpath "$1")
bin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'cd /; chmod -R u+w "$work"; rm -rf "$work"' EXIT
export PATH=$bin_dir:$PATH
export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state
export PRE_COMMIT_HOME=$work/cache/pre-commit
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=recipes GIT_AUTHOR_EMAIL=recipes@localhost
export GIT_COMMITTER_NAME=recipes GIT_COMMITTER_EMAIL=recipes@localhost
mkdir -p "$HOME"
passed=0
failed=0

# readme_block LANGUAGE N: the Nth block of that language in the README's
# "Recipes" section, as written.
readme_block() {
  awk -v fence="\`\`\`$1" -v want="$2" '
    /^## / { in_section = ($0 == "## Recipes") }
    in_section && $0 == fence && ++n == want { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$source_dir/README.md"
}

# readme_block_count LANGUAGE: how many such blocks the section has.
readme_block_count() {
  awk -v fence="\`\`\`$1" '
    /^## / { in_section = ($0 == "## Recipes") }
    in_section && $0 == fence { n++ }
    END { print n + 0 }
  ' "$source_dir/README.md"
}

# run_recipe TEXT: runs it as a shell runs it, in the current folder; sets
# out and err (files) and code.
run_recipe() {
  sh -c "$1" >"$work/out" 2>"$work/err"
  code=$?
  out=$work/out
  err=$work/err
}

expect() {  # name expected actual
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    [[ "$1" == *"exit code"* ]] && printf '  standard error: %s\n' "$(cat -A "$err")"
  fi
}

# expect_bytes name printf-format file: the file holds exactly those bytes.
expect_bytes() {
  # shellcheck disable=SC2059  # the expected bytes are written as a format
  printf "$2" >"$work/expected"
  if cmp -s "$work/expected" "$3"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$(cat -A "$work/expected")" \
      "$(cat -A "$3" 2>&1)"
  fi
}

finish() {  # label
  echo "recipes $1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
