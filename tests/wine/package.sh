#!/usr/bin/env bash
# The Windows ZIP as a user unpacks it: the expected files in one folder,
# every text file with CR LF line ends, a README.txt that a cmd user can
# follow (its quoting, the files it names, the folder it puts on PATH
# holding no vek.exe), manual pages in which no word is split across lines,
# and, where the ZIP holds vornik.exe, its demo.cmd run there under Wine with
# nothing but what the ZIP brings: a Wine prefix of its own, no WINEPATH, no
# DLL put beside the programs.
#   tests/wine/package.sh path/to/build-win
set -uo pipefail

build=$(realpath "$1")
fresh_wine_prefix=1
# shellcheck source=tests/wine/lib.sh
source "$(dirname "$0")/lib.sh"

cmake --build "$build" --target package >/dev/null 2>"$work/package_err" ||
  { cat "$work/package_err"; echo "package: cpack failed"; exit 1; }
zip=$(find "$build" -maxdepth 1 -name 'talven-vornik-*-win64.zip' | head -1)
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'talven-vornik-*')

expected="LICENSE.txt README.txt changelog.txt manual/talven.txt manual/vek.txt talven.exe
          demo/vek.exe docs/design.md docs/performance.md docs/windows.md"
if [ -f "$build/vornik.exe" ]; then
  expected="$expected vornik.exe manual/vornik.txt regina.dll regutil.dll
            regina/README.txt regina/COPYING-LIB.txt regina/MPL-1.0.txt
            demo.cmd demo/vek-catalog.txt demo/office.lst"
fi
# shellcheck disable=SC2086  # one name a word
expect "package: files" "$(printf '%s\n' $expected | sort | xargs)" \
  "$(cd "$top" && find . -type f -printf '%P\n' | sort | xargs)"

# Every file but the programs and DLLs is text for Notepad and the command
# processor: each of its lines, the last one too, ends in CR LF, and no CR
# stands anywhere else.
crlf_text() {  # file: "CR LF" when it is such text, else what is wrong
  local lf cr
  lf=$(tr -cd '\n' <"$1" | wc -c)
  cr=$(tr -cd '\r' <"$1" | wc -c)
  if [ "$lf" -eq 0 ]; then echo "no line"
  elif [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" != '\r\n' ]; then echo "no CR LF at the end"
  elif LC_ALL=C grep -q -v $'\r$' "$1"; then echo "a line without CR: $(LC_ALL=C grep -n -m 1 -v $'\r$' "$1")"
  elif [ "$cr" -ne "$lf" ]; then echo "$cr CRs for $lf lines"
  else echo "CR LF"
  fi
}
while IFS= read -r -d '' file; do
  expect "package: ${file#"$top"/} is CR LF text" "CR LF" "$(crlf_text "$file")"
done < <(find "$top" -type f ! -name '*.exe' ! -name '*.dll' -print0 | sort -z)
if [ -f "$build/vornik.exe" ]; then
  expect "package: the README first" "talven and vornik for Windows" \
    "$(head -n 1 "$top/README.txt" | tr -d '\r')"
  expect "package: nothing left out said" 0 "$(grep -c 'leaves out vornik.exe' "$work/package_err")"
else
  # A ZIP without the interpreter says so, in its README first, and as it is
  # made, on standard error.
  expect "package: the README says first what the ZIP lacks" \
    "NOTE: This ZIP was built without the REXX interpreter (no Regina for Windows was at hand): it holds talven.exe and demo\\vek.exe, but no vornik.exe, regina.dll, regutil.dll or demo.cmd, nor the demo's sample lists; what this README says of them does not apply to it." \
    "$(head -n 1 "$top/README.txt" | tr -d '\r')"
  expect "package: then the README" "talven and vornik for Windows" \
    "$(sed -n 3p "$top/README.txt" | tr -d '\r')"
  # CMake wraps its warnings: the words are looked for across lines.
  expect "package: what it leaves out said on standard error" 1 \
    "$(tr -s ' \n' '  ' <"$work/package_err" |
      grep -c 'The Windows package leaves out vornik.exe, regina.dll, regutil.dll, demo.cmd and the demo.s sample lists')"
fi
expect "package: manual page as text" "TALVEN(1)" "$(head -c 9 "$top/manual/talven.txt")"
expect "package: the changelog" "talven-vornik ($project_version) unstable; urgency=medium" \
  "$(head -n 1 "$top/changelog.txt" | tr -d '\r')"

# The README as a cmd user reads it. Each file its table names is in the ZIP,
# and each file of the ZIP is named there (a folder's entry naming only a
# file of it); no name is given in the POSIX form the source tree has.
readme=$(tr -d '\r' <"$top/README.txt")
listed=$(awk '/^What is in this folder$/ { inside = 1; getline; next }
              inside && /^    / { sub(/^    /, ""); sub(/  .*/, ""); print }' <<<"$readme" |
  tr ',' '\n' | sed 's/^ *//; s/ *$//' | sed '/^$/d')
expect "package: README.txt lists its files" yes "$([ -n "$listed" ] && echo yes)"
while IFS= read -r name; do
  # Without vornik.exe the ZIP leaves out what goes with it.
  [ -f "$top/vornik.exe" ] ||
    case $name in vornik.exe | regina* | regutil.dll | demo.cmd | 'manual\vornik.txt') continue ;; esac
  expect "package: README.txt names $name, which is there" yes \
    "$([ -e "$top/${name//\\//}" ] && echo yes)"
done <<<"$listed"
while IFS= read -r -d '' file; do
  name=${file#"$top"/}
  [ "$name" != README.txt ] || continue
  windows_name=${name//\//\\}
  expect "package: $windows_name named in README.txt's table" yes \
    "$(grep -q -x -F -e "$windows_name" -e "${windows_name%%\\*}\\" <<<"$listed" && echo yes)"
done < <(find "$top" -type f -print0 | sort -z)
# shellcheck disable=SC2016,SC2088  # ~/.local and $PATH as the text a POSIX shell's line holds
for posix_name in docs/man README.md talven.1 '~/.local' '$PATH' 'export '; do
  expect "package: README.txt never says $posix_name" 0 "$(grep -c -F -- "$posix_name" <<<"$readme")"
done
expect "package: the recovery folder as Windows names it" 1 \
  "$(grep -c -F '%LOCALAPPDATA%\talven\recovery' <<<"$readme")"
# The commands it shows: patterns unquoted or in double quotes, never in
# single quotes, which cmd takes as part of the name.
commands=$(grep -E '^ {4,}(talven|vornik)\.exe ' <<<"$readme")
expect "package: README.txt shows commands" yes "$([ -n "$commands" ] && echo yes)"
expect "package: no command with single quotes" "" "$(grep -F "'" <<<"$commands")"
# Its PATH advice puts the top folder there, and the top folder holds no
# vek.exe to shadow the real one.
expect "package: README.txt's PATH line" 1 \
  "$(grep -c -E '^ +set "PATH=C:\\Tools\\talven-vornik-[0-9.]+-win64;%PATH%"$' <<<"$readme")"
expect "package: no vek.exe beside talven.exe" no "$([ -e "$top/vek.exe" ] && echo yes || echo no)"

# No word of a manual page is split across lines: no line ends in a letter
# and a hyphen, so that a search in Notepad finds every word.
for page in "$top"/manual/*.txt; do
  expect "package: ${page#"$top"/} has no word split across lines" "" \
    "$(tr -d '\r' <"$page" | grep -n '[[:alpha:]]-$' | head -3)"
done

# What README.txt says of single quotes, as cmd gives them to talven.exe.
mkdir "$work/quotes"
printf 'x  \r\n' >"$work/quotes/a.txt"
(cd "$work/quotes" && wine cmd /c "$(windows_path "$top")\\talven.exe" -r "'*.txt'" \
  >"$work/out" 2>"$work/err")
expect "package: talven.exe '*.txt' in cmd: exit code" 4 "$?"
expect_bytes "package: talven.exe '*.txt' in cmd: no file matches" \
  "No files match pattern \"'*.txt'\"\\r\\n" "$work/err"
expect_bytes "package: talven.exe '*.txt' in cmd: a.txt untouched" 'x  \r\n' "$work/quotes/a.txt"
expect "package: README.txt says so" 1 \
  "$(grep -c -F "No files match pattern \"'*.txt'\" (exit code 4)" <<<"$readme")"
# The same pattern unquoted, as README.txt shows it, is expanded by talven.
(cd "$work/quotes" && wine cmd /c "$(windows_path "$top")\\talven.exe" -r -z +k '*.txt' \
  >"$work/out" 2>"$work/err")
expect "package: talven.exe *.txt in cmd: exit code" 0 "$?"
expect_bytes "package: talven.exe *.txt in cmd: a.txt converted" 'x\n' "$work/quotes/a.txt"

if [ -f "$top/vornik.exe" ]; then
  expect "package: Regina's licence" "GNU LIBRARY GENERAL PUBLIC LICENSE" \
    "$(head -n 1 "$top/regina/COPYING-LIB.txt" | tr -d '\r' | xargs)"
  # The note on Regina names the version of the regina.dll shipped, its source
  # release and where that comes from.
  version=$(strings "$top/regina.dll" | sed -n 's/^REXX-Regina_\([0-9.]*[0-9]\).*/\1/p' | head -1)
  note=$(tr -d '\r' <"$top/regina/README.txt")
  for fact in "interpreter $version," "regina-$version.tar.gz" "https://regina-rexx.sourceforge.net"; do
    expect "package: Regina's note names $fact" yes "$(grep -q -F -- "$fact" <<<"$note" && echo yes)"
  done

  samples=$(cd "$top/demo" && sha256sum vek-catalog.txt office.lst)
  demo='> vornik OFFICE.SUITE.2024,office.lst,office-missing.lst\r
Calculating object < OFFICE.SUITE.2024 > client differences!\r
...CLIENT <WS0003> is NOT installed.\r
...INSTALL CLIENT <WS0005> is NOT in list file.\r
> echo %%ERRORLEVEL%%\r
1\r
> type office.lst\r
WS0003\r
> type office-missing.lst\r
WS0005\r
'
  check_demo() {  # how code: the README's example, its result and list files
    expect "package: demo.cmd $1: exit code" 1 "$2"
    expect_bytes "package: demo.cmd $1: output" "$demo" "$work/out"
    expect_bytes "package: demo.cmd $1: nothing on standard error" '' "$work/err"
    expect_bytes "package: demo.cmd $1: list file 1" 'WS0003\r\n' "$top/demo/work/office.lst"
    expect_bytes "package: demo.cmd $1: list file 2" 'WS0005\r\n' "$top/demo/work/office-missing.lst"
  }
  (cd "$top" && wine cmd /c demo.cmd >"$work/out" 2>"$work/err")
  check_demo "in the unpacked folder" $?
  # Again from another folder, over the lists the first run left: the demo
  # finds its files beside itself and starts from the sample list each time.
  printf 'stale\r\n' | tee "$top/demo/work/office.lst" >"$top/demo/work/office-missing.lst"
  (cd "$work" && wine cmd /c "$(windows_path "$top")\\demo.cmd" >"$work/out" 2>"$work/err")
  check_demo "from another folder" $?
  expect "package: demo.cmd leaves the samples as they are" "$samples" \
    "$(cd "$top/demo" && sha256sum vek-catalog.txt office.lst)"
fi

finish package
