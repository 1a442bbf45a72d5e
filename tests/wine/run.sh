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

# A folder operand is skipped with one line, no failure, and the run goes on.
new_case folder
mkdir "$case_dir/dir"
printf 'a\n' >"$case_dir/after.txt"
run_line 'talven.exe dir after.txt'
expect "folder: exit code" 0 "$code"
expect_bytes "folder: message" 'dir is a folder; it was skipped.\r\n' "$err"
expect_bytes "folder: later operand converted" 'a\r\n\032' "$case_dir/after.txt"

# A binary file (a NUL byte) is skipped after its statistics line, byte for
# byte as it was, no failure; -q silences the line; +b converts it.
new_case binary
printf 'PK\003\004\000\000 \r\n' >"$case_dir/b.zip"
run_line 'talven.exe -z b.zip'
expect "binary: exit code" 0 "$code"
expect_bytes "binary: statistics" 'b.zip: size=9 cr=1 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "binary: message" 'b.zip is a binary file; it was skipped (+b converts it).\r\n' "$err"
expect_bytes "binary: untouched" 'PK\003\004\000\000 \r\n' "$case_dir/b.zip"
run_line 'talven.exe -q -z b.zip'
expect "binary -q: exit code" 0 "$code"
expect_bytes "binary -q: nothing said" '' "$err"
run_line 'talven.exe -z +b b.zip'
expect "binary +b: exit code" 0 "$code"
expect_bytes "binary +b: converted" 'PK\003\004\000\000\r\n' "$case_dir/b.zip"

# Usage: no operands.
new_case usage
run_line 'talven.exe'
expect "usage: exit code" 4 "$code"
expect "usage: first line" "Syntax:" "$(head -1 "$work/err" | tr -d '\r')"

# --help and --version, alone: standard output, every line ending in CR LF as
# the statistics lines do.
# The expected text is the one file the native tests read too, with the
# program's name as the C runtime gives it.
usage_text=$(sed '2s/^  talven /  talven.exe /' "$(dirname "$0")/../data/talven/usage.txt")
run_line 'talven.exe --help'
expect "--help: exit code" 0 "$code"
expect_bytes "--help: usage on standard output" "$(printf '%s' "$usage_text" | sed -e 's/[\\%]/&&/g' -e 's/$/\\r\\n/' | tr -d '\n')" "$out"
expect_bytes "--help: nothing on standard error" '' "$err"
run_line 'talven.exe --version'
expect "--version: exit code" 0 "$code"
expect_bytes "--version: standard output" "talven $project_version (MIT licence)\\r\\n" "$out"
expect_bytes "--version: nothing on standard error" '' "$err"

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

# The other partly quoted form: the quote closes after the folder's
# backslash. The talven.exe in the current folder is never an operand, and
# the usage text names the program as the C runtime cut it.
new_case program_name_cut
mkdir "$case_dir/sp ace" "$case_dir/tools"
cp "$exe" "$case_dir/sp ace/talven.exe"
cp "$exe" "$case_dir/tools/talven.exe"
printf 'a  \n' >"$case_dir/a.txt"
folder=$(windows_path "$case_dir")
run_line "\"${folder}\\sp ace\\\"talven.exe -z a.txt"
expect "quoted folder: exit code" 0 "$code"
expect_bytes "quoted folder: only a.txt" 'a.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "quoted folder: converted" 'a\r\n' "$case_dir/a.txt"
cmp -s "$exe" "$case_dir/talven.exe"
expect "quoted folder: the talven.exe here untouched" 0 "$?"
run_line "\"${folder}\"\\tools\\talven.exe"
expect "quoted start: exit code" 4 "$code"
expect "quoted start: program name" "  ${folder}\\tools\\talven.exe [-r|+r] [-t|+t] [-z|+z] [-d|+d] [-f|+f] [-q] file..." "$(sed -n 2p "$err" | tr -d '\r')"

# Wildcards match long names only: the host's search also tries the generated
# 8.3 names (ICON~1.SVG for icon.svgz), which must not bring a file in.
new_case short_names
printf 'z  \n' >"$case_dir/icon.svgz"
printf 'h  \n' >"$case_dir/page.html"
printf 't  \n' >"$case_dir/notes.txt~"
printf 's  \n' >"$case_dir/real.svg"
run_line 'talven.exe *.svg *.htm *.txt'
expect "short names: exit code" 4 "$code"
expect_bytes "short names: only the long-name match" 'real.svg: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "short names: the others reported" 'No files match pattern "*.htm"\r\nNo files match pattern "*.txt"\r\n' "$err"
expect_bytes "short names: gzip file untouched" 'z  \n' "$case_dir/icon.svgz"
expect_bytes "short names: html untouched" 'h  \n' "$case_dir/page.html"
expect_bytes "short names: backup untouched" 't  \n' "$case_dir/notes.txt~"

# A trailing dot or blank is part of the name: the file named is converted,
# and the one the host's path rules would have made of it is left alone.
new_case trailing
printf 'p\n' >"$case_dir/pair.txt"
printf 'd  \n' >"$case_dir/pair.txt."
printf 'b  \n' >"$case_dir/blank.txt "
run_line 'talven.exe -z "pair.txt." "blank.txt "'
expect "trailing: exit code" 0 "$code"
expect_bytes "trailing: statistics" 'pair.txt.: size=4 cr=0 lf=1 tab=0 eof=0\r\nblank.txt : size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "trailing: dot converted" 'd\r\n' "$case_dir/pair.txt."
expect_bytes "trailing: blank converted" 'b\r\n' "$case_dir/blank.txt "
expect_bytes "trailing: look-alike untouched" 'p\n' "$case_dir/pair.txt"
expect "trailing: no recovery copy left" "blank.txt |pair.txt|pair.txt.|run.bat|talven.exe" "$(find "$case_dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | paste -sd'|')"

# Reserved device names with an extension are files like any other.
new_case reserved
for name in nul.txt com1.txt aux.c; do printf 'r  \n' >"$case_dir/$name"; done
run_line 'talven.exe -z *.txt *.c'
expect "reserved: exit code" 0 "$code"
expect_bytes "reserved: statistics" 'com1.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\nnul.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\naux.c: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
for name in nul.txt com1.txt aux.c; do
  expect_bytes "reserved: $name converted" 'r\r\n' "$case_dir/$name"
done

# A typed \\?\ prefix is taken literally: its '?' is no wildcard, and what
# the pattern found keeps the prefix as typed.
new_case verbatim
printf 'v  \n' >"$case_dir/v.txt"
printf 'w  \n' >"$case_dir/w.txt."
folder=$(windows_path "$case_dir")
run_line "talven.exe -z \\\\?\\${folder}\\*.txt \\\\?\\${folder}\\w.txt."
expect "verbatim: exit code" 0 "$code"
expect "verbatim: statistics" "\\\\?\\${folder}\\v.txt: size=4 cr=0 lf=1 tab=0 eof=0
\\\\?\\${folder}\\w.txt.: size=4 cr=0 lf=1 tab=0 eof=0" "$(tr -d '\r' <"$out")"
expect_bytes "verbatim: converted" 'v\r\n' "$case_dir/v.txt"

# Names the expansion found are file names, whatever they begin with.
new_case signs
printf 'f  \n' >"$case_dir/+f.txt"
printf 'r  \n' >"$case_dir/-r.txt"
printf 'o  \n' >"$case_dir/ro.txt"
chmod 0444 "$case_dir/ro.txt"
run_line 'talven.exe *.txt'
expect "signs: exit code" 4 "$code"
expect_bytes "signs: statistics" '+f.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\n-r.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "signs: read-only still skipped" 'Error: file "ro.txt" is readonly and force (-f) option is not specified.\r\n' "$err"
expect_bytes "signs: CR LF kept" 'f\r\n\032' "$case_dir/+f.txt"
expect_bytes "signs: read-only untouched" 'o  \n' "$case_dir/ro.txt"

# After -- every argument is one file's own name: never options, and never
# expanded, quoted or not; a second -- is a name too. Without it, each
# unknown letter is said on a line of its own.
new_case end_of_options
printf 'n  \r\n' >"$case_dir/-notes.txt"
printf '\tx \n' >"$case_dir/+x"
printf 'a  \n' >"$case_dir/a.txt"
run_line 'talven.exe -r -z -- -notes.txt +x *.txt "*.txt" --'
expect "--: exit code" 4 "$code"
expect "--: statistics" '-notes.txt: size=5 cr=1 lf=1 tab=0 eof=0
+x: size=4 cr=0 lf=1 tab=1 eof=0' "$(tr -d '\r' <"$out")"
expect_bytes "--: patterns as typed" 'No files match pattern "*.txt"\r\nNo files match pattern "*.txt"\r\nError extracting directory info for --\r\n' "$err"
expect_bytes "--: -notes.txt converted" 'n\n' "$case_dir/-notes.txt"
expect_bytes "--: +x converted" '        x\n' "$case_dir/+x"
expect_bytes "--: a.txt untouched" 'a  \n' "$case_dir/a.txt"
for line in 'talven.exe --' 'talven.exe -r --'; do
  run_line "$line"
  expect "$line: exit code" 0 "$code"
  expect_bytes "$line: nothing said" '' "$err"
done
printf 'n  \r\n' >"$case_dir/-notes.txt"
run_line 'talven.exe -r -z -notes.txt'
expect "no --: exit code" 0 "$code"
expect_bytes "no --: the letters on one line" 'Unsupported option "o" ignored.Unsupported option "." ignored.Unsupported option "x" ignored.' "$err"
expect_bytes "no --: untouched" 'n  \r\n' "$case_dir/-notes.txt"

# /? asks for the usage text, as ? does; it is never searched for.
new_case slash_question
printf 'a\n' >"$case_dir/a.txt"
run_line 'talven.exe /? a.txt'
expect "/?: exit code" 4 "$code"
expect "/?: usage" "Syntax:" "$(head -1 "$err" | tr -d '\r')"
expect_bytes "/?: nothing converted" 'a\n' "$case_dir/a.txt"

# Anything but a file on a disk gets the folder's outcome, as on POSIX: a
# named pipe, and the NUL device named in the host's device namespace.
new_case devices
mkfifo "$case_dir/fifo"
printf 'a\n' >"$case_dir/after.txt"
run_line 'talven.exe fifo after.txt'
expect "fifo: exit code" 8 "$code"
expect_bytes "fifo: message" 'Error opening fifo\r\n' "$err"
expect_bytes "fifo: later operand untouched" 'a\n' "$case_dir/after.txt"
run_line 'talven.exe \\.\NUL'
expect "device: exit code" 8 "$code"
expect_bytes "device: message" 'Error opening \\\\.\\NUL\r\n' "$err"

# A symbolic link is followed to its target, which is converted and keeps its
# date; the link stays a link.
new_case link
printf 't  \n' >"$case_dir/target.txt"
touch -d '2001-09-09 01:46:40 UTC' "$case_dir/target.txt"
ln -s target.txt "$case_dir/l.txt"
run_line 'talven.exe -z l.txt'
expect "link: exit code" 0 "$code"
expect_bytes "link: statistics of the target" 'l.txt: size=4 cr=0 lf=1 tab=0 eof=0\r\n' "$out"
expect_bytes "link: target converted" 't\r\n' "$case_dir/target.txt"
expect "link: still a link" "target.txt" "$(readlink "$case_dir/l.txt")"
expect "link: target's date kept" "2001-09-09 01:46:40" "$(date -u -r "$case_dir/target.txt" '+%Y-%m-%d %H:%M:%S')"
# Under +s a file that is no link is opened as itself and converted as
# ever. (Wine shows a POSIX link as the file it leads to, and makes no
# links of its own: the skip of a real one is Windows' alone.)
printf 't  \n' >"$case_dir/target.txt"
run_line 'talven.exe +s -z target.txt'
expect "+s: exit code" 0 "$code"
expect_bytes "+s: nothing said" '' "$err"
expect_bytes "+s: converted" 't\r\n' "$case_dir/target.txt"

# Paths past 260 characters, by name and by pattern; the executable carries
# the manifest that lifts the limit for the current folder too.
new_case long
deep=$case_dir
for i in $(seq 1 12); do deep=$deep/folder-with-a-long-name-$i; done
mkdir -p "$deep"
printf 'l  \n' >"$deep/a.txt"
relative=${deep#"$case_dir"/}
relative=${relative//\//\\}
run_line "talven.exe -z $relative\\a.txt $relative\\*.txt"
expect "long path: exit code" 0 "$code"
expect "long path: both converted" 2 "$(grep -c 'a.txt: size=' "$out")"
expect_bytes "long path: converted" 'l\r\n' "$deep/a.txt"
expect "long path: manifest" 1 "$(grep -c '<ws2:longPathAware>true</ws2:longPathAware>' "$exe")"

# A file of some MiB is converted and written piece by piece on two threads;
# one of 16 MiB or more is streamed from its recovery copy, which is written
# through a buffer here.
new_case large
for lines in 400000 1000000; do
  yes 'line	with  trailing  ' | head -n $lines | sed 's/$/\r/' >"$case_dir/large.txt"
  yes 'line    with  trailing' | head -n $lines >"$work/large-expected"
  run_line 'talven.exe -r -z -t large.txt'
  expect "large file of $lines lines: exit code" 0 "$code"
  expect "large file of $lines lines: converted" 0 "$(cmp -s "$work/large-expected" "$case_dir/large.txt"; echo $?)"
  expect "large file of $lines lines: no recovery copy left" 0 "$(find "$case_dir" -name '.*recovery*' | wc -l)"
done

# Killed while it writes the recovery copy of a large file: the copy is
# written under a partial name and takes its real name only once whole and
# flushed, so a .talven-recovery never holds fewer bytes than the file. Each
# run is killed once the copy being written has passed a quarter, a half,
# three quarters of the file; the next run removes a partial copy and
# converts the file, or reports the whole copy.
new_case killed
yes 'line	with  trailing  ' | head -n 3000000 >"$work/killed-old"
old_size=$(stat -c %s "$work/killed-old")
partials=0
for quarter in 1 2 3; do
  cp "$work/killed-old" "$case_dir/big.txt"
  (cd "$case_dir" && exec wine talven.exe big.txt >/dev/null 2>&1) &
  run=$!
  while kill -0 "$run" 2>/dev/null; do
    copy=$(find "$case_dir" -maxdepth 1 -name '.big.txt.talven-*' -printf '%s\n' | head -1)
    if [ -n "$copy" ] && [ "$copy" -ge $((old_size * quarter / 4)) ]; then
      kill -KILL "$run"
      break
    fi
  done
  { wait "$run"; } 2>/dev/null  # its "Killed" is expected
  recovery=$case_dir/.big.txt.talven-recovery
  if [ -e "$recovery" ]; then
    expect "killed at $quarter/4: the copy whole" "$old_size" "$(stat -c %s "$recovery")"
    run_line 'talven.exe big.txt'
    expect "killed at $quarter/4: the copy reported" 8 "$code"
    rm -f "$recovery"
  else
    [ -e "$case_dir/.big.txt.talven-partial" ] && partials=$((partials + 1))
    run_line 'talven.exe big.txt'
    expect "killed at $quarter/4: the next run converts" 0 "$code"
    expect "killed at $quarter/4: no copy left" "" "$(find "$case_dir" -maxdepth 1 -name '.big.txt.talven-*')"
  fi
done
echo "wine talven: $partials of 3 kills left a partial copy"
# A partial copy as a killed run leaves it, a part of the file: removed, never
# reported as holding the contents.
head -c 1000 "$work/killed-old" >"$case_dir/.b.txt.talven-partial"
printf 'b  \n' >"$case_dir/b.txt"
run_line 'talven.exe -z b.txt'
expect "partial copy: exit code" 0 "$code"
expect_bytes "partial copy: nothing said" '' "$err"
expect_bytes "partial copy: converted" 'b\r\n' "$case_dir/b.txt"
expect "partial copy: removed" "" "$(find "$case_dir" -maxdepth 1 -name '.b.txt.talven-*')"
# The partial copy's name taken by a folder: said without an owner, which
# Windows gives no number for, and the file left as it was.
new_case taken
mkdir "$case_dir/.t.txt.talven-partial"
printf 't  \r\n' >"$case_dir/t.txt"
run_line 'talven.exe -r t.txt'
expect "name taken: exit code" 4 "$code"
expect_bytes "name taken: message" 'The name .t.txt.talven-partial, which the recovery copy of t.txt needs, is taken by a folder; the file was left as it was.\r\n' "$err"
expect_bytes "name taken: untouched" 't  \r\n' "$case_dir/t.txt"

# The mark of a rewrite is the user's own record of the file's volume and ID
# in %LOCALAPPDATA%\talven\marks, so a run through another name of the file
# finds it: killed while rewriting under the short name, then run under the
# long name and through a hard link, each stops and names the copy.
new_case marked
local_data=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
marks=$local_data/talven/marks
serial=$(wine cmd /c dir 2>/dev/null | sed -n 's/.*Serial Number is \([0-9a-f]*\)-\([0-9a-f]*\).*/\1\2/p' | tr -d '\r')
long=averylongfilename.txt
yes 'line	with  trailing  ' | head -n 3000000 >"$work/marked-old"
short=''
for attempt in 1 2 3; do
  cp "$work/marked-old" "$case_dir/$long"
  ln -f "$case_dir/$long" "$case_dir/hard.txt"
  [ -n "$short" ] || short=$(cd "$case_dir" && wine cmd /c dir /x "$long" 2>/dev/null | tr -d '\r' | awk -v long="$long" '$NF == long { print $(NF - 1) }')
  (cd "$case_dir" && exec wine talven.exe "$short" >/dev/null 2>&1) &
  run=$!
  # Killed once its first bytes are new: the rewrite has begun, the mark is on.
  while kill -0 "$run" 2>/dev/null; do
    if ! head -c 16 "$case_dir/$long" | cmp -s - <(head -c 16 "$work/marked-old"); then
      kill -KILL "$run"
      break
    fi
  done
  { wait "$run"; } 2>/dev/null
  [ -e "$case_dir/.$short.talven-recovery" ] && break
  rm -f "$case_dir"/.*.talven-*
done
inode=$(printf '%016x' "$(stat -c %i "$case_dir/$long")")
expect "marked: a short name" 1 "$(grep -c '~' <<<"$short")"
expect "marked: the copy whole" 0 "$(cmp -s "$work/marked-old" "$case_dir/.$short.talven-recovery"; echo $?)"
expect "marked: the record of its rewrite" 1 "$(find "$marks" -name "*-$inode" | wc -l)"
cp "$case_dir/$long" "$work/marked-half"
folder=$(windows_path "$case_dir")
for name in "$long" hard.txt; do
  run_line "talven.exe $name"
  expect "marked, then run as $name: exit code" 8 "$code"
  expect_bytes "marked, then run as $name: the copy named" "Recovery copy ${folder//\\/\\\\}\\\\.$short.talven-recovery holds the contents of $name from an interrupted conversion; compare them and remove it.\r\n" "$err"
  expect "marked, then run as $name: untouched" 0 "$(cmp -s "$work/marked-half" "$case_dir/$long"; echo $?)"
done
# The copy compared and removed: the next run drops the record and converts.
rm "$case_dir/.$short.talven-recovery"
run_line "talven.exe -q -r -z $long"
expect "marked, copy removed: exit code" 0 "$code"
expect "marked, copy removed: the record gone" 0 "$(find "$marks" -name "*-$inode" | wc -l)"

# The private folder takes the copy where none fits beside the file (here a
# name too long for one more letter); an entry a killed run left under the
# file's name there, a partial copy, never keeps the copy from being made:
# it takes the next name, and the entry is left for the user.
new_case private
recovery=$local_data/talven/recovery
mkdir -p "$recovery"
long=$(printf 'n%.0s' $(seq 1 245)).txt
printf 'a  \r\n' >"$case_dir/$long"
base=$(printf '%016x-%016x' "0x$serial" "$(stat -c %i "$case_dir/$long")")
head -c 3 "$case_dir/$long" >"$recovery/$base.talven-partial"
run_line "talven.exe -r -z $long"
expect "private folder, partial copy left: exit code" 0 "$code"
expect_bytes "private folder, partial copy left: nothing said" '' "$err"
expect_bytes "private folder, partial copy left: converted" 'a\n' "$case_dir/$long"
expect "private folder, partial copy left: only it left" "$base.talven-partial" "$(find "$recovery" -name "$base*" -printf '%f\n')"
rm "$recovery/$base.talven-partial"

# talven -r +e over a small repository: each file gets what its .editorconfig
# files say, CR LF only where they say crlf, the statistics lines and
# messages in the host's CR LF.
new_case editorconfig
# stats_line NAME FILE: the statistics line talven.exe writes for FILE as it is.
stats_line() {
  local eof=0
  [ "$(tail -c 1 "$2" | od -An -tu1 | tr -d ' ')" = 26 ] && eof=1
  printf '%s: size=%d cr=%d lf=%d tab=%d eof=%d\r\n' "$1" "$(stat -c %s "$2")" \
    "$(tr -dc '\r' <"$2" | wc -c)" "$(tr -dc '\n' <"$2" | wc -c)" "$(tr -dc '\t' <"$2" | wc -c)" "$eof"
}
editorconfig='# The whole tree\nroot = true\n\n[*]\ncharset = utf-8\nend_of_line = lf\ninsert_final_newline = true\ntrim_trailing_whitespace = true\n\n[*.{c,h}]\nindent_style = space\nindent_size = 4\n\n[*.go]\nindent_style = tab\ntab_width = 3\n\n[Makefile]\nindent_style = tab\n\n[*.md]\ntrim_trailing_whitespace = false\n\n[*.bat]\nend_of_line = crlf\n\n[templates/*.html]\ninsert_final_newline = false\n\n[vendor/**]\nend_of_line = unset\ninsert_final_newline = unset\n'
# name, input and expected bytes (printf formats), as the native tests have
# them but for the -r typed, which stands where line ends are unset; tabs and
# the control-Z, of which nothing and no letter speaks, stay.
tree=(
  .editorconfig "$editorconfig" "$editorconfig"
  lib/.editorconfig '[*.c]\nindent_size = 2\n' '[*.c]\nindent_size = 2\n'
  src/main.c 'int main(void)\r\n{\r\n\tint x;\t// kept\r\n  \t  return x;   \r\n}\032' 'int main(void)\n{\n    int x;\t// kept\n      return x;\n}\n\032'
  src/ok.h '#define OK 1\n' '#define OK 1\n'
  lib/util.c '\tif (x)\n\t\treturn;\n' '  if (x)\n    return;\n'
  lib/util.h '\tint y;' '    int y;\n'
  src/f.go 'func f() {\n    x :=\t1\n      y  :=  2\n  \n}' 'func f() {\n\t x :=\t1\n\t\ty  :=  2\n\n}\n'
  Makefile 'SRCS = main.c \\\r\n        util.c  \r\n\r\nall:  \r\n\t@printf '\''%%s\t%%s\\n'\'' built "$(SRCS)"' 'SRCS = main.c \\\n\tutil.c\n\nall:\n\t@printf '\''%%s\t%%s\\n'\'' built "$(SRCS)"\n'
  README.md '# Title\r\n\r\nhard break  \r\nx\t\n\t \n' '# Title\n\nhard break  \nx\t\n\t \n'
  tools/build.bat '@echo off\nset X=1  \n' '@echo off\r\nset X=1\r\n'
  notes.txt 'a\tb  \r\nc' 'a\tb\nc\n'
  templates/row.html '<td>x</td>  \n\n' '<td>x</td>'
  vendor/lib.txt 'a  \r\nb\tc' 'a\nb\tc'
)
operands=''
: >"$work/statistics"
: >"$work/listed"
for ((i = 0; i < ${#tree[@]}; i += 3)); do
  mkdir -p "$(dirname "$case_dir/${tree[i]}")"
  printf "${tree[i + 1]}" >"$case_dir/${tree[i]}"
  operands+=" ${tree[i]//\//\\}"
  stats_line "${tree[i]//\//\\}" "$case_dir/${tree[i]}" >>"$work/statistics"
  [ "${tree[i + 1]}" == "${tree[i + 2]}" ] || printf '%s\r\n' "${tree[i]//\//\\}" >>"$work/listed"
done
run_line "talven.exe +l -r +e$operands"
expect "editorconfig check: exit code" 1 "$code"
expect "editorconfig check: the files that break their rules" "$(cat -A "$work/listed")" "$(cat -A "$out")"
expect_bytes "editorconfig check: nothing said" '' "$err"
expect_bytes "editorconfig check: nothing written" "${tree[7]}" "$case_dir/src/main.c"
run_line "talven.exe -r +e$operands"
expect "editorconfig: exit code" 0 "$code"
expect "editorconfig: statistics" "$(cat -A "$work/statistics")" "$(cat -A "$out")"
expect_bytes "editorconfig: nothing said" '' "$err"
for ((i = 0; i < ${#tree[@]}; i += 3)); do
  expect_bytes "editorconfig: ${tree[i]}" "${tree[i + 2]}" "$case_dir/${tree[i]}"
done
run_line "talven.exe +l -r +e$operands"
expect "editorconfig check after the fix: exit code" 0 "$code"
expect_bytes "editorconfig check after the fix: none listed" '' "$out"

# A file whose .editorconfig cannot be read, or asks for a lone CR, is skipped
# with one line; the others get what it asks, trailing blanks kept; +z typed
# adds a control-Z.
new_case editorconfig_skips
mkdir -p "$case_dir/broken"
printf 'root = true\n[*]\nend_of_line = lf\n[*.mac]\nend_of_line = cr\n' >"$case_dir/.editorconfig"
printf '[*]\nindent_style = tab\nthis line says nothing\n' >"$case_dir/broken/.editorconfig"
for name in broken/a.c old.mac ok.c z.c; do printf 'a  \r\n' >"$case_dir/$name"; done
run_line 'talven.exe +e broken\a.c ok.c old.mac +z z.c'
expect "editorconfig skips: exit code" 4 "$code"
expect "editorconfig skips: messages" "Unable to read $(windows_path "$case_dir")\\broken\\.editorconfig, line 3; broken\\a.c was skipped.^M\$
old.mac should end its lines with a lone CR, as its .editorconfig says, which talven cannot write; it was skipped.^M\$" "$(cat -A "$err")"
expect_bytes "editorconfig skips: broken untouched" 'a  \r\n' "$case_dir/broken/a.c"
expect_bytes "editorconfig skips: CR file untouched" 'a  \r\n' "$case_dir/old.mac"
expect_bytes "editorconfig skips: converted" 'a  \n' "$case_dir/ok.c"
expect_bytes "editorconfig skips: +z typed" 'a  \n\032' "$case_dir/z.c"

# Patterns match as on Linux: '?' takes one character, an emoji (a surrogate
# pair in UTF-16) too, and letters beyond ASCII match only as typed, though
# the file system folds them. Run straight from Wine, whose command line
# carries them whole.
new_case characters
printf 'x  \n' >"$case_dir/"$'\360\237\230\200'.txt
printf 'y  \n' >"$case_dir/"$'\320\244\320\260\320\271\320\273'.txt
(cd "$case_dir" && wine talven.exe +l -r '?.txt' >"$work/out" 2>"$work/err")
expect "? on an emoji: exit code" 1 "$?"
expect "? on an emoji: listed" $'\360\237\230\200'.txt "$(tr -d '\r' <"$work/out")"
lower=$'\321\204\320\260\320\271\320\273*'
(cd "$case_dir" && wine talven.exe +l -r "$lower" >"$work/out" 2>"$work/err")
expect "lower-case Cyrillic pattern: exit code" 8 "$?"
expect "lower-case Cyrillic pattern: no match" "No files match pattern \"$lower\"" \
  "$(tr -d '\r' <"$work/err")"
(cd "$case_dir" && wine talven.exe +l -r $'\320\244\320\260\320\271\320\273*' >"$work/out" 2>"$work/err")
expect "Cyrillic pattern as typed: exit code" 1 "$?"

finish talven
