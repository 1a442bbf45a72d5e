#!/usr/bin/env bash
# End-to-end tests of the Windows talven.exe under Wine, through batch files
# holding raw command lines (see lib.sh).
#   tests/wine/run.sh path/to/talven.exe
set -uo pipefail

exe=$(realpath "$1")
# shellcheck source=tests/wine/lib.sh
source "$(dirname "$0")/lib.sh"

new_case() {
  case_dir=$work/$1
  mkdir -p "$case_dir"
  cp "$exe" "$case_dir/talven.exe"
}

# The splitting rules, seen through the operands talven reports as missing.
new_case split
run_line 'talven.exe ab"c d"e \"x a\\b "my file" a\\\"q "" x\\\\"y z"'
expect "split: exit code" 4 "$code"
expect_bytes "split: operands" 'Error extracting directory info for abc de\r\nError extracting directory info for "x\r\nError extracting directory info for a\\\\b\r\nError extracting directory info for my file\r\nError extracting directory info for a\\"q\r\nError extracting directory info for \r\nError extracting directory info for x\\\\y z\r\n' "$err"

# Unquoted patterns expand, sorted by bytes; quoted ones never do.
new_case expand
printf 'c\n' >"$case_dir/c.txt"
printf 'b\n' >"$case_dir/B.TXT"
printf 'a  \n' >"$case_dir/a.txt"
mkdir "$case_dir/d.txt"
run_line 'talven.exe "*.txt"'
expect "quoted pattern: exit code" 4 "$code"
expect_bytes "quoted pattern: message" 'No files match pattern "*.txt"\r\n' "$err"
expect_bytes "quoted pattern: untouched" 'a  \n' "$case_dir/a.txt"
run_line 'talven.exe -r *.txt'
expect "pattern: exit code" 0 "$code"
expect_bytes "pattern: statistics lines" 'B.TXT: size=2 cr=0 lf=1 tab=0 eof=0\r\na.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\nc.txt: size=2 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "pattern: converted" 'a\n\032' "$case_dir/a.txt"

# Drive prefixes: the current folder is on drive Z: under Wine.
run_line 'talven.exe -q z:*.TXT abc:*.txt'
expect "drive prefix: exit code" 4 "$code"
expect_bytes "drive prefix: statistics" 'z:B.TXT: size=3 cr=0 lf=1 tab=0 eof=1\r\nz:a.txt: size=3 cr=0 lf=1 tab=0 eof=1\r\nz:c.txt: size=3 cr=0 lf=1 tab=0 eof=1\r\n' "$out"

# Names outside ASCII survive the round trip through the wide API.
new_case unicode
printf 'u  \n' >"$case_dir/é.txt"
run_line 'talven.exe -r -z *.txt'
expect "unicode name: exit code" 0 "$code"
expect_bytes "unicode name: statistics" '\303\251.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "unicode name: converted" 'u\n' "$case_dir/é.txt"

# The read-only attribute: skipped, then forced; the date stays.
new_case readonly
printf 'x \r\n' >"$case_dir/ro.txt"
touch -d '2001-09-09 01:46:40.1234567 UTC' "$case_dir/ro.txt"
chmod 0444 "$case_dir/ro.txt"
date_before=$(stat -c %y "$case_dir/ro.txt")
run_line 'talven.exe ro.txt'
expect "read-only: exit code" 4 "$code"
expect_bytes "read-only: message" 'Error: file "ro.txt" is readonly and force (-f) option is not specified.\r\n' "$err"
expect_bytes "read-only: untouched" 'x \r\n' "$case_dir/ro.txt"
run_line 'talven.exe +f -r ro.txt'
expect "forced: exit code" 0 "$code"
expect_bytes "forced: statistics" 'ro.txt: size=4 cr=1 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "forced: converted" 'x\n\032' "$case_dir/ro.txt"
expect "forced: read-only again" "no" "$([ -w "$case_dir/ro.txt" ] && [ "$(id -u)" != 0 ] && echo yes || (stat -c %A "$case_dir/ro.txt" | grep -q '^-r-' && echo no || echo yes))"
expect "forced: date kept" "$date_before" "$(stat -c %y "$case_dir/ro.txt")"

# A directory operand stops the run with 8 before later operands.
new_case stop
mkdir "$case_dir/dir"
printf 'a\n' >"$case_dir/after.txt"
run_line 'talven.exe dir after.txt'
expect "stop: exit code" 8 "$code"
expect_bytes "stop: message" 'Error opening dir\r\n' "$err"
expect_bytes "stop: later operand untouched" 'a\n' "$case_dir/after.txt"

# Usage: no operands.
new_case usage
run_line 'talven.exe'
expect "usage: exit code" 4 "$code"
expect "usage: first line" "Syntax:" "$(head -1 "$work/err" | tr -d '\r')"

# A partly quoted program name is one word, as the C runtime cuts it: nothing
# of it becomes an operand.
new_case program_name
mkdir "$case_dir/sp ace"
mv "$case_dir/talven.exe" "$case_dir/sp ace/"
printf 'a \n' >"$case_dir/a.txt"
run_line "\"$(windows_path "$case_dir/sp ace")\"\\talven.exe -r a.txt"
expect "partly quoted program name: exit code" 0 "$code"
expect_bytes "partly quoted program name: statistics" 'a.txt: size=3 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "partly quoted program name: no other operand" '' "$err"

finish talven
