# shellcheck shell=bash disable=SC2034,SC2154
# The checks the shell test scripts share; sourced once `work` (a scratch
# folder) and `suite` (the name the last line gives) are set. Where `err`
# names a file of standard error, a failed exit code shows it.
passed=0
failed=0

expect() {  # name expected actual
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    # A wrong exit code is easier to read with what the run said on standard error.
    [[ "$1" == *"exit code"* ]] && printf '  standard error: %s\n' "$(cat -A "${err:-/dev/null}")"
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

# Ends the script with the count: exit 0 only when nothing failed.
finish() {  # label
  echo "$suite $1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
