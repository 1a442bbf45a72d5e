# shellcheck shell=bash disable=SC2034
# What the recipe tests share; sourced with the tests' arguments, the source
# folder and the folder holding the built talven. Each test works in a fresh
# folder, with talven first on the PATH and a home, caches and git identity
# of its own.
source_dir=$(realpath "$1")
bin_dir=$(realpath "$2")
work=$(mktemp -d)
suite=recipes
# shellcheck source=tests/expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/../expect.sh"
trap 'cd /; chmod -R u+w "$work"; rm -rf "$work"' EXIT
export PATH=$bin_dir:$PATH
export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state
export PRE_COMMIT_HOME=$work/cache/pre-commit
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=recipes GIT_AUTHOR_EMAIL=recipes@localhost
export GIT_COMMITTER_NAME=recipes GIT_COMMITTER_EMAIL=recipes@localhost
mkdir -p "$HOME"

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
