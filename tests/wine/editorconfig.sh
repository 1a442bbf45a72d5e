#!/usr/bin/env bash
# The EditorConfig lookups of the Windows build under Wine: no library of
# EditorConfig or PCRE2 behind them, the names talven.exe would look files up
# by, and what the .editorconfig files of a small tree say about them, as
# tests/editorconfig_probe.exe prints them (see its source), run through
# batch files holding raw command lines (see lib.sh).
#   tests/wine/editorconfig.sh path/to/build-win
set -uo pipefail

build=$(realpath "$1")
# shellcheck source=tests/wine/lib.sh
source "$(dirname "$0")/lib.sh"

# talven.exe reads .editorconfig files itself: neither program imports a DLL
# of EditorConfig or of PCRE2.
for program in talven.exe tests/editorconfig_probe.exe; do
  expect "$program: no DLL of EditorConfig or PCRE2" "" \
    "$(x86_64-w64-mingw32-objdump -p "$build/$program" | grep 'DLL Name' | grep -i -E 'editorconfig|pcre')"
done

case_dir=$work/tree
mkdir -p "$case_dir"/{src,tools,lib/deep/er/still/five,vendor,island,broken/deep,$'\303\251',$'\316\273'}
cp "$build/tests/editorconfig_probe.exe" "$case_dir/"
printf '%s\n' 'root = true' '[*]' 'end_of_line = lf' 'insert_final_newline = true' \
  'trim_trailing_whitespace = true' '[*.{c,h}]' 'indent_style = space' 'indent_size = 4' \
  '[Makefile]' 'indent_style = tab' '[*.md]' 'trim_trailing_whitespace = false' \
  '[*.bat]' 'end_of_line = crlf' '[*.mac]' 'end_of_line = cr' >"$case_dir/.editorconfig"
printf '[*.c]\r\nindent_size = 2\r\n' >"$case_dir/lib/.editorconfig"
printf '[*]\nend_of_line = unset\ninsert_final_newline = unset\n[*.c]\nindent_size = unset\n' \
  >"$case_dir/vendor/.editorconfig"
printf 'root = true\n' >"$case_dir/island/.editorconfig"
printf '[*]\nindent_style = tab\nthis line says nothing\n' >"$case_dir/broken/.editorconfig"
printf '[*.c]\nindent_size = 3\n' >"$case_dir/"$'\303\251'/.editorconfig
printf '[*.c]\nindent_size = 5\n' >"$case_dir/"$'\316\273'/.editorconfig
tree=$(windows_path "$case_dir")

# check_lines label expected-lines...: the probe's output, line for line, CR LF each.
check_lines() {
  local label=$1 i=0 line
  shift
  local lines=()
  mapfile -t lines <"$out"
  expect "$label: line count" "$#" "${#lines[@]}"
  for expected in "$@"; do
    line=${lines[$i]:-}
    expect "$label: line $((i + 1)) ends in CR LF" yes "$([[ "$line" == *$'\r' ]] && echo yes)"
    expect "$label: ${expected%%:*}" "$expected" "${line%$'\r'}"
    i=$((i + 1))
  done
}

text='end_of_line=lf trim_trailing_whitespace=true insert_final_newline=true'
run_line 'editorconfig_probe.exe notes.txt src\main.c src/main.h Makefile src\Makefile README.md tools\build.bat old.mac lib\x.c lib\x.h lib\deep\er\still\five\x.c vendor\v.c island\a.c nowhere\new.c'
expect "tree: exit code" 0 "$code"
check_lines tree \
  "notes.txt: $tree\\notes.txt $text" \
  "src\\main.c: $tree\\src\\main.c $text indent_style=space indent_size=4 tab_width=4" \
  "src/main.h: $tree\\src\\main.h $text indent_style=space indent_size=4 tab_width=4" \
  "Makefile: $tree\\Makefile $text indent_style=tab indent_size=tab" \
  "src\\Makefile: $tree\\src\\Makefile $text indent_style=tab indent_size=tab" \
  "README.md: $tree\\README.md end_of_line=lf trim_trailing_whitespace=false insert_final_newline=true" \
  "tools\\build.bat: $tree\\tools\\build.bat end_of_line=crlf trim_trailing_whitespace=true insert_final_newline=true" \
  "old.mac: $tree\\old.mac end_of_line=cr trim_trailing_whitespace=true insert_final_newline=true" \
  "lib\\x.c: $tree\\lib\\x.c $text indent_style=space indent_size=2 tab_width=2" \
  "lib\\x.h: $tree\\lib\\x.h $text indent_style=space indent_size=4 tab_width=4" \
  "lib\\deep\\er\\still\\five\\x.c: $tree\\lib\\deep\\er\\still\\five\\x.c $text indent_style=space indent_size=2 tab_width=2" \
  "vendor\\v.c: $tree\\vendor\\v.c trim_trailing_whitespace=true indent_style=space" \
  "island\\a.c: $tree\\island\\a.c nothing" \
  "nowhere\\new.c: $tree\\nowhere\\new.c $text indent_style=space indent_size=4 tab_width=4"

# Every way of naming a file reaches the one talven.exe would: dots resolved,
# a drive's own current folder, a typed absolute or \\?\ name; a trailing dot
# stays part of the name, which is then no .c file.
c_file="$text indent_style=space indent_size=4 tab_width=4"
run_line "editorconfig_probe.exe src\\..\\lib\\.\\x.c z:notes.txt $tree\\src\\main.c \\\\?\\$tree\\src\\main.c src\\main.c."
expect "names: exit code" 0 "$code"
check_lines names \
  "src\\..\\lib\\.\\x.c: $tree\\lib\\x.c $text indent_style=space indent_size=2 tab_width=2" \
  "z:notes.txt: $tree\\notes.txt $text" \
  "$tree\\src\\main.c: $tree\\src\\main.c $c_file" \
  "\\\\?\\$tree\\src\\main.c: $tree\\src\\main.c $c_file" \
  "src\\main.c.: $tree\\src\\main.c. $text"

# A parse error names the file in the host's separators and its line, also
# for a file in a folder further down.
run_line 'editorconfig_probe.exe broken\b.c broken\deep\d.c'
expect "parse error: exit code" 1 "$code"
check_lines "parse error" \
  "broken\\b.c: $tree\\broken\\b.c parse error in $tree\\broken\\.editorconfig line 3" \
  "broken\\deep\\d.c: $tree\\broken\\deep\\d.c parse error in $tree\\broken\\.editorconfig line 3"

# Folders named outside ASCII: .editorconfig files are opened by their
# UTF-16 names, so every folder is reached, in the UTF-8 code page the
# manifest asks for as in an ANSI one that lacks the letter (lambda). cmd
# reads the batch file in the OEM code page, where \202 is e with an acute
# accent.
run_line $'editorconfig_probe.exe \202\\x.c'
expect "accented folder: exit code" 0 "$code"
check_lines "accented folder" \
  $'\303\251'"\\x.c: $tree\\"$'\303\251'"\\x.c $text indent_style=space indent_size=3 tab_width=3"
(cd "$case_dir" && wine editorconfig_probe.exe $'\316\273\\x.c' >"$work/out" 2>"$work/err")
expect "greek folder: exit code" 0 "$?"
out=$work/out
check_lines "greek folder" \
  $'\316\273'"\\x.c: $tree\\"$'\316\273'"\\x.c $text indent_style=space indent_size=5 tab_width=5"

# A system that keeps its ANSI code page (before Windows 10 1903): a name in
# it reaches its folder, and so does one with a letter the code page lacks.
cp "$build/tests/editorconfig_probe_ansi.exe" "$case_dir/"
(cd "$case_dir" && wine editorconfig_probe_ansi.exe $'\303\251\\x.c' $'\316\273\\x.c' \
  >"$work/out" 2>"$work/err")
expect "ANSI code page: exit code" 0 "$?"
mapfile -t lines <"$out"
expect "ANSI code page: accented folder" \
  $'\303\251'"\\x.c: $tree\\"$'\303\251'"\\x.c $text indent_style=space indent_size=3 tab_width=3" \
  "${lines[0]%$'\r'}"
expect "ANSI code page: greek folder" \
  $'\316\273'"\\x.c: $tree\\"$'\316\273'"\\x.c $text indent_style=space indent_size=5 tab_width=5" \
  "${lines[1]%$'\r'}"

# Globs match the file's own long name, in the letter case the file system
# keeps, whatever spelling was typed: another letter case, or the 8.3 short
# name. talven.exe's check finds the LF file that [sub/*.txt] wants CR LF of
# through every spelling, and the probe names the file as it is kept.
case_dir=$work/spelling
mkdir -p "$case_dir/sub"
cp "$build/tests/editorconfig_probe.exe" "$build/talven.exe" "$case_dir/"
printf 'root = true\n[sub/*.txt]\nend_of_line = crlf\n' >"$case_dir/.editorconfig"
printf 'a\n' >"$case_dir/sub/y.txt"
printf 'a\n' >"$case_dir/sub/meeting-notes-long.txt"
run_line 'dir /x sub'
short=$(tr -d '\r' <"$out" | sed -n 's/.* \([^ ]*~[^ ]*\) *meeting-notes-long\.txt$/\1/p')
expect "spelling: a short name" yes "$([ -n "$short" ] && echo yes)"
spelled=$(windows_path "$case_dir")
crlf='end_of_line=crlf'
for name in 'sub\y.txt' 'SUB\y.txt' 'sub\Y.TXT' "sub\\$short" "SUB\\$short"; do
  run_line "talven.exe +l +e $name"
  expect "spelling $name: listed, exit code" 1 "$code"
  expect "spelling $name: listed as typed" "$name" "$(tr -d '\r' <"$out")"
done
run_line "editorconfig_probe.exe SUB\\Y.TXT SUB\\$short"
check_lines "spelling: the name as kept" \
  "SUB\\Y.TXT: $spelled\\sub\\y.txt $crlf" \
  "SUB\\$short: $spelled\\sub\\meeting-notes-long.txt $crlf"
expect_bytes "spelling: y.txt untouched" 'a\n' "$case_dir/sub/y.txt"

finish editorconfig
