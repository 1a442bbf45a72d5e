#!/usr/bin/env bash
# End-to-end tests of the Windows vornik.exe under Wine, with the interpreter
# DLLs beside it and vek.exe found on PATH, through batch files holding raw
# command lines (see lib.sh).
#   tests/wine/vornik.sh path/to/build-win
# Without a vornik.exe built against an interpreter the tests are skipped with
# one line, unless VORNIK_WINE_REQUIRED is set (CI sets it): then that fails.
set -uo pipefail

build=$(realpath "$1")
if [ ! -f "$build/vornik.exe" ] || [ ! -f "$build/regina.dll" ]; then
  if [ -n "${VORNIK_WINE_REQUIRED:-}" ]; then
    echo "wine vornik: FAILED: no vornik.exe with regina.dll in $build" >&2
    exit 1
  fi
  echo "wine vornik: skipped, no interpreter build (scripts/build-regina-windows.sh makes one)"
  exit 0
fi
# shellcheck source=tests/wine/lib.sh
source "$(dirname "$0")/lib.sh"

# vek.exe lives in a folder of its own that only PATH leads to.
mkdir "$work/tools"
cp "$build/vek.exe" "$work/tools/"
tools=$(windows_path "$work/tools")

catalog='object OFFICE.SUITE.2024
  WS0001  INRU
  WS0002  INRU
  WS0003  PEND
  WS0005  INRU
  007     INRU
object NOBODY.YET
object X&Y|Z^W%PATH%>V
  WS0001  INRU
'

# A fresh folder with the launcher, its DLLs and vek's catalog.
new_case() {
  case_dir=$work/$1
  mkdir -p "$case_dir"
  cp "$build/vornik.exe" "$build/regina.dll" "$build/regutil.dll" "$case_dir/"
  printf '%s' "$catalog" >"$case_dir/vek-catalog.txt"
  prelude="@set PATH=$tools;%PATH%"
}

# The folder's names and contents, to show that a run touched nothing else.
listing() {
  (cd "$case_dir" && find . -type f ! -name run.bat -print0 | sort -z | xargs -0 sha256sum)
}

list1='ws0001   reception\r\nWS0002\r\nWS0003   build server\r\n7\r\n\r\nWS0099   after the empty line\r\n'

# Result 1: each side's differences on the console and in the list files, CR LF.
new_case differ
printf "$list1" >"$case_dir/l1.lst"
printf 'old contents\r\n' >"$case_dir/l2.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "differ: exit code" 1 "$code"
expect_bytes "differ: console" 'Calculating object < OFFICE.SUITE.2024 > client differences!\r\n...CLIENT <WS0003> is NOT installed.\r\n...INSTALL CLIENT <WS0005> is NOT in list file.\r\n' "$out"
expect_bytes "differ: nothing on standard error" '' "$err"
expect_bytes "differ: list file 1" 'WS0003\r\n' "$case_dir/l1.lst"
expect_bytes "differ: list file 2" 'WS0005\r\n' "$case_dir/l2.lst"
expect "differ: temporary files gone" "" "$(find "$case_dir" -iname 'qxtemp*')"

# Result 0: both list files emptied, the match message.
new_case match
printf 'WS0001\r\nws0002\r\nWS0005\r\n007\r\n' >"$case_dir/l1.lst"
printf 'old\r\n' >"$case_dir/l2.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "match: exit code" 0 "$code"
expect_bytes "match: console" 'Calculating object < OFFICE.SUITE.2024 > client differences!\r\n...Install clients match input list of clients!\r\n' "$out"
expect_bytes "match: list file 1 emptied" '' "$case_dir/l1.lst"
expect_bytes "match: list file 2 emptied" '' "$case_dir/l2.lst"

# Result 2: an object vek does not know; the list files stay as they were.
new_case unknown
printf "$list1" >"$case_dir/l1.lst"
printf 'old\r\n' >"$case_dir/l2.lst"
before=$(listing)
run_line 'vornik.exe NO.SUCH.OBJECT,l1.lst,l2.lst'
expect "unknown object: exit code" 2 "$code"
expect_bytes "unknown object: console" 'Calculating object < NO.SUCH.OBJECT > client differences!\r\nKALDERUM Warning: Object did NOT exist!\r\n' "$out"
expect "unknown object: folder unchanged" "$before" "$(listing)"
# vek failed (exit 1): what it said is passed on, its own CR LF kept.
expect_bytes "unknown object: vek's message" 'vek: object NO.SUCH.OBJECT is not in the catalog vek-catalog.txt\r\n' "$err"

# vek.exe nowhere to be found: result 2 as for a vek that failed.
new_case no_vek
prelude=''
printf 'WS0001\r\n' >"$case_dir/l1.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "no vek: exit code" 2 "$code"
expect_bytes "no vek: console" 'Calculating object < OFFICE.SUITE.2024 > client differences!\r\n' "$out"
expect_bytes "no vek: message" 'vornik: vek: not found in the current folder or on PATH\r\n' "$err"

# Result 8: usage and missing fields, nothing touched. A pattern is never
# expanded: ? reaches the applet as typed although the file x matches it.
new_case usage
printf "$list1" >"$case_dir/l1.lst"
printf 'x' >"$case_dir/x"
before=$(listing)
usage_cases=(
  'vornik.exe|Input file #1 missing!'
  'vornik.exe ?|USAGE'
  'vornik.exe ?,l1.lst,l2.lst,no|USAGE'
  'vornik.exe OFFICE.SUITE.2024,l1.lst|Input file #2 missing!'
  'vornik.exe  ,l1.lst,l2.lst|Input object missing!'
)
for usage_case in "${usage_cases[@]}"; do
  line=${usage_case%%|*}
  what=${usage_case#*|}
  run_line "$line"
  expect "result 8 [$line]: exit code" 8 "$code"
  if [ "$what" == USAGE ]; then
    expect_bytes "result 8 [$line]: console" 'USAGE: <object>,<file1>,<file2>,{display=YES|no}\r\n' "$out"
  else
    expect_bytes "result 8 [$line]: console" "KALDERUM Error: $what\\r\\n" "$out"
  fi
done
expect "result 8: folder unchanged" "$before" "$(listing)"

# --help and --version, alone: standard output, every line ending in CR LF as
# the applet's lines do; nothing runs, nothing is touched.
new_case long_options
before=$(listing)
run_line 'vornik.exe --help'
expect "--help: exit code" 0 "$code"
expect_bytes "--help: standard output" 'Usage: vornik <object>,<file1>,<file2>,{display=YES|no}\r\nAsks vek which clients have <object> installed and compares them with\r\nthe clients listed in <file1>: listed clients that lack the object are\r\nwritten back to <file1>, installed clients that are not listed to <file2>.\r\nResult: 0 the sets match, 1 they differ, 2 vek does not show the object,\r\n8 usage or a failure. See vornik(1).\r\n' "$out"
expect_bytes "--help: nothing on standard error" '' "$err"
cp "$out" "$work/help-out"
# /?, as the PC's own programs are asked, answers as --help does.
run_line 'vornik.exe /?'
expect "/?: exit code" 0 "$code"
expect "/?: standard output as --help's" same "$(cmp -s "$work/help-out" "$out" && echo same)"
expect_bytes "/?: nothing on standard error" '' "$err"
run_line 'vornik.exe --version'
expect "--version: exit code" 0 "$code"
expect_bytes "--version: standard output" "vornik $project_version (MIT licence; runs its applet on Regina REXX)\\r\\n" "$out"
expect_bytes "--version: nothing on standard error" '' "$err"
expect "long options: folder unchanged" "$before" "$(listing)"

# The operands are joined with one blank each: blanks and tabs between them
# collapse, quotes group, so list file 1 here is "a b.lst".
new_case join
printf 'WS0003\r\n' >"$case_dir/a b.lst"
run_line "vornik.exe \"OFFICE.SUITE.2024,a\"   b.lst,	 out.lst"
expect "joined operands: exit code" 1 "$code"
expect_bytes "joined operands: list file 1 with the blank" 'WS0003\r\n' "$case_dir/a b.lst"
expect_bytes "joined operands: list file 2" 'WS0001\r\nWS0002\r\nWS0005\r\n007\r\n' "$case_dir/out.lst"

# 255 characters, the trailing blank included, pass whole; 256 are refused.
filler=$(printf 'x%.0s' $(seq 252))
run_line "vornik.exe ?,$filler"
expect "255 characters: exit code" 8 "$code"
expect_bytes "255 characters: usage" 'USAGE: <object>,<file1>,<file2>,{display=YES|no}\r\n' "$out"
run_line "vornik.exe ?,${filler}x"
expect "256 characters: exit code" 8 "$code"
expect_bytes "256 characters: nothing run" '' "$out"
expect_bytes "256 characters: refused" 'vornik: the arguments come to 256 characters, more than the 255 allowed\r\n' "$err"

# No stored program in the executable: the host's code (1813: no resource of
# that type), exit 8.
new_case no_resource
cp "$build/tests/vornik_empty.exe" "$case_dir/"
run_line 'vornik_empty.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "no resource: exit code" 8 "$code"
expect_bytes "no resource: failure line" 'Pelmoran return code:1813\r\n' "$out"

# The command processor's metacharacters are plain text: the object name
# reaches vek.exe as one word, and nothing else runs or is written. (In the
# batch line the quotes keep cmd itself off them and %% is one %.)
new_case metacharacters
printf 'WS0001\r\n' >"$case_dir/l1.lst"
before=$(listing)
run_line 'vornik.exe "X&Y|Z^W%%PATH%%>V,l1.lst,l2.lst"'
expect "metacharacters: exit code" 0 "$code"
expect_bytes "metacharacters: console" 'Calculating object < X&Y|Z^W%%PATH%%>V > client differences!\r\n...Install clients match input list of clients!\r\n' "$out"
expect "metacharacters: nothing but the list files" "$(cd "$case_dir" && ls -A | sort)" \
  "$(printf '%s\n' l1.lst l2.lst regina.dll regutil.dll run.bat vek-catalog.txt vornik.exe)"

# A program is looked for in the current folder before PATH, and a batch file
# found there is never run: the system's command processor would give the
# metacharacters their meaning again.
new_case batch_file
printf '@echo planted>planted.txt\r\n' >"$case_dir/vek.bat"
printf 'WS0001\r\n' >"$case_dir/l1.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "batch file: exit code" 2 "$code"
expect "batch file: refused" 'vornik: vek.bat is a batch file; only programs are run' \
  "$(tr -d '\r' <"$err" | tr A-Z a-z)"
expect "batch file: not run" "no" "$([ -e "$case_dir/planted.txt" ] && echo yes || echo no)"

# erase deletes exactly the file named: a pattern deletes nothing.
new_case erase_exact
printf 'keep\r\n' >"$case_dir/other.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,*.lst,out.lst'
expect_bytes "erase pattern: other list untouched" 'keep\r\n' "$case_dir/other.lst"

# The command processor seen directly, through a stored program that sends
# the command it is given and shows rc.
probe_case() {
  new_case "$1"
  cp "$build/tests/vornik_probe.exe" "$case_dir/"
}

# erase deletes exactly the one file named; it refuses a read-only file, a
# folder and a pattern.
probe_case erase
printf 'a' >"$case_dir/a.txt"
printf 'b' >"$case_dir/a.txt.bak"
printf 'r' >"$case_dir/ro.txt"
chmod 0444 "$case_dir/ro.txt"
mkdir "$case_dir/folder"
run_line 'vornik_probe.exe command erase a.txt'
expect_bytes "erase: rc" '[command erase a.txt ] 20\r\nrc=0\r\n' "$out"
expect "erase: the one file gone" "a.txt.bak folder ro.txt" \
  "$(find "$case_dir" -maxdepth 1 \( -name 'a.txt*' -o -name folder -o -name ro.txt \) -printf '%f\n' |
     sort | xargs)"
before=$(listing)
for name in ro.txt folder '*.txt' 'a.txt?'; do
  run_line "vornik_probe.exe command erase $name"
  expect "erase $name: refused" "refused" "$(grep -q '^rc=0' "$out" && echo deleted || echo refused)"
done
expect "erase refused: folder unchanged" "$before" "$(listing)"
expect "erase refused: still read-only" "-r--r--r--" "$(stat -c %A "$case_dir/ro.txt")"

# A program's words arrive as the command split them, metacharacters and
# all; 1> and 2> fill the named files. (^> in the batch line is a plain > for
# the program.)
probe_case program
run_line 'vornik_probe.exe command vek.exe list "X&Y|Z^W%%PATH%%>V" /ws 1^>o.txt 2^>e.txt'
expect "program: exit code" 0 "$code"
expect_bytes "program: rc" '[command vek.exe list X&Y|Z^W%%PATH%%>V /ws 1>o.txt 2>e.txt ] 57\r\nrc=0\r\n' "$out"
expect "program: its report" "Global name   X&Y|Z^W%PATH%>V" "$(head -1 "$case_dir/o.txt" | tr -d '\r')"
expect_bytes "program: no error output" '' "$case_dir/e.txt"
run_line 'vornik_probe.exe command vek.exe list NO.SUCH /ws 1^>o.txt 2^>e.txt'
expect_bytes "program fails: its exit code in rc" '[command vek.exe list NO.SUCH /ws 1>o.txt 2>e.txt ] 49\r\nrc=1\r\n' "$out"
expect_bytes "program fails: its standard output emptied" '' "$case_dir/o.txt"
mkdir "$case_dir/folder"
run_line 'vornik_probe.exe command vek.exe list X /ws 1^>folder'
expect_bytes "output into a folder: refused" '[command vek.exe list X /ws 1>folder ] 36\r\nrc=1\r\n' "$out"
expect "output into a folder: still a folder" "yes" "$([ -d "$case_dir/folder" ] && echo yes)"
# A link planted where the output goes, leading nowhere yet: nothing is
# created through it. (Wine shows a link to an existing file as that file,
# so the refusal of a link to an existing file cannot be shown here.)
ln -s "$case_dir/folder/planted" "$case_dir/link.txt"
run_line 'vornik_probe.exe command vek.exe list X /ws 1^>link.txt'
expect_bytes "output through a dangling link: refused" '[command vek.exe list X /ws 1>link.txt ] 38\r\nrc=1\r\n' "$out"
expect "output through a dangling link: nothing created" "no" \
  "$([ -e "$case_dir/folder/planted" ] && echo yes || echo no)"
run_line 'vornik_probe.exe command no-such-program x'
expect_bytes "no such program: rc" '[command no-such-program x ] 26\r\nrc=127\r\n' "$out"
expect_bytes "no such program: message" 'vornik: no-such-program: not found in the current folder or on PATH\r\n' "$err"

# The stored program's result is the exit code, negative ones as the host
# represents them.
probe_case result
run_line 'vornik_probe.exe return -2'
expect "result -2: exit code" 254 "$code"
run_line 'vornik_probe.exe unknown'
expect "interpreter error: exit code -43" 213 "$code"
expect "interpreter error: reported by the interpreter" "yes" "$(grep -q 'Error 43' "$err" && echo yes)"

# In the applet: a read-only list file is refused before anything runs, with
# its contents and attribute kept; the message ends in CR LF like every other.
new_case erase_read_only
printf "$list1" >"$case_dir/l1.lst"
chmod 0444 "$case_dir/l1.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expect "read-only list: exit code" 8 "$code"
expect_bytes "read-only list: nothing on the console" '' "$out"
expect_bytes "read-only list: refused, CR LF" 'vornik: list file l1.lst is read-only\r\n' "$err"
printf "$list1" >"$work/list1"
expect "erase read-only: list kept" "kept" \
  "$(cmp -s -n "$(stat -c %s "$work/list1")" "$work/list1" "$case_dir/l1.lst" && echo kept)"
expect "erase read-only: still read-only" "-r--r--r--" "$(stat -c %A "$case_dir/l1.lst")"
expect "erase read-only: temporary files gone" "" "$(find "$case_dir" -iname 'qxtemp*')"

# Names the system takes for devices are no list files: refused before vek
# runs, nothing made; a file of such a name is never written either.
new_case devices
printf 'WS0001\r\n' >"$case_dir/l1.lst"
before=$(listing)
for device in prn lpt1.lst AUX com1 nul.txt; do
  for operands in "l1.lst,$device" "$device,l2.lst"; do
    run_line "vornik.exe OFFICE.SUITE.2024,$operands"
    expect "device [$operands]: exit code" 8 "$code"
    expect_bytes "device [$operands]: nothing on the console" '' "$out"
    expect_bytes "device [$operands]: refused, CR LF" "vornik: list file $device is not a regular file\\r\\n" "$err"
  done
done
expect "devices: folder unchanged" "$before" "$(listing)"

# A list file whose name lies outside ASCII: the interpreter's file functions
# and erase name the same file, in the UTF-8 code page vornik.exe asks for and
# in the ANSI code page of a system that ignores that. (cmd reads a batch file
# in the OEM code page, where \202 is the letter e with an acute accent.)
accented=$'\303\251.lst'
for launcher in vornik.exe tests/vornik_ansi.exe; do
  new_case "accented_${launcher//\//_}"
  cp "$build/$launcher" "$case_dir/vornik.exe"
  printf 'WS0003\r\nWS0001\r\n' >"$case_dir/$accented"
  run_line $'vornik.exe OFFICE.SUITE.2024,\202.lst,out.lst'
  expect "accented name [$launcher]: exit code" 1 "$code"
  expect_bytes "accented name [$launcher]: list file 1 rewritten" 'WS0003\r\n' "$case_dir/$accented"
  expect_bytes "accented name [$launcher]: list file 2" 'WS0002\r\nWS0005\r\n007\r\n' \
    "$case_dir/out.lst"
  expect "accented name [$launcher]: no other file" \
    "$(printf '%s\n' out.lst regina.dll regutil.dll run.bat vek-catalog.txt vornik.exe "$accented" | sort)" \
    "$(cd "$case_dir" && ls -A | sort)"
done

# A partly quoted program name is one word, as the C runtime cuts it.
new_case program_name
mkdir "$case_dir/sp ace"
mv "$case_dir/vornik.exe" "$case_dir/regina.dll" "$case_dir/regutil.dll" "$case_dir/sp ace/"
run_line "\"$(windows_path "$case_dir/sp ace")\"\\vornik.exe ?"
expect "partly quoted program name: exit code" 8 "$code"
expect_bytes "partly quoted program name: usage" 'USAGE: <object>,<file1>,<file2>,{display=YES|no}\r\n' "$out"

# vek.exe crashes, and a process of its own still holds its report a while
# (as the debugger it crashed into does, or a helper it started): result 2,
# lists untouched, and the temporary files are gone once they are let go.
new_case crashing_vek
mkdir "$work/crash-tools"
cat >"$work/crash-tools/vek.c" <<'SOURCE'
#include <windows.h>
#include <string.h>
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "hold") == 0) {
    Sleep(3000);
    return 0;
  }
  wchar_t self[MAX_PATH], line[MAX_PATH + 8] = L"\"";
  GetModuleFileNameW(NULL, self, MAX_PATH);
  lstrcatW(lstrcatW(line, self), L"\" hold");
  STARTUPINFOW startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
    return 5;
  *(volatile int*)0 = 0;
  return 0;
}
SOURCE
if x86_64-w64-mingw32-gcc -O2 -o "$work/crash-tools/vek.exe" "$work/crash-tools/vek.c"; then
  prelude="@set PATH=$(windows_path "$work/crash-tools");%PATH%"
  printf "$list1" >"$case_dir/l1.lst"
  printf 'old contents\r\n' >"$case_dir/l2.lst"
  run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
  expect "crashing vek: exit code" 2 "$code"
  expect_bytes "crashing vek: list 1 untouched" "$list1" "$case_dir/l1.lst"
  expect_bytes "crashing vek: list 2 untouched" 'old contents\r\n' "$case_dir/l2.lst"
  # Wine's debugger holds them as long as it takes under load; a name still
  # there a minute on was never removed.
  for _ in $(seq 60); do
    [ -z "$(cd "$case_dir" && ls -A | grep QXTEMP)" ] && break
    sleep 1
  done
  expect "crashing vek: no temporary file left" "" "$(cd "$case_dir" && ls -A | grep QXTEMP)"
  expect "crashing vek: every removal went through" 0 "$(grep -c 'cannot remove' "$err")"
else
  expect "crashing vek: the stand-in builds" 0 1
fi

# Two runs on the same lists take turns: the one that comes second waits for
# the lock the first holds on list 1 while its (slow) vek runs, then works on
# the lists the first left. Both end as two runs one after the other would.
new_case one_after_the_other
printf "$list1" >"$case_dir/l1.lst"
printf 'old contents\r\n' >"$case_dir/l2.lst"
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
expected_l1=$(od -An -c "$case_dir/l1.lst")
expected_l2=$(od -An -c "$case_dir/l2.lst")
new_case two_runs
mkdir "$work/slow-tools"
cat >"$work/slow-tools/vek.c" <<'SOURCE'
#include <windows.h>
int main(void) {
  Sleep(3000);
  wchar_t real[MAX_PATH];
  if (!GetEnvironmentVariableW(L"REAL_VEK", real, MAX_PATH))
    return 5;
  STARTUPINFOW startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(real, GetCommandLineW(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
    return 5;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}
SOURCE
if x86_64-w64-mingw32-gcc -O2 -o "$work/slow-tools/vek.exe" "$work/slow-tools/vek.c"; then
  printf "$list1" >"$case_dir/l1.lst"
  printf 'old contents\r\n' >"$case_dir/l2.lst"
  printf '@set PATH=%s;%%PATH%%& set REAL_VEK=%s\\vek.exe\r\n@vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst\r\n' \
    "$(windows_path "$work/slow-tools")" "$tools" >"$case_dir/first.bat"
  (cd "$case_dir" && wine cmd /c first.bat >"$work/first-out" 2>"$work/first-err"
   echo $? >"$work/first-code") &
  first=$!
  sleep 1.5
  prelude="@set PATH=$(windows_path "$work/slow-tools");%PATH%& set REAL_VEK=$tools\\vek.exe"
  run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
  wait "$first"
  expect "two runs: the first's exit code" 1 "$(cat "$work/first-code")"
  expect_bytes "two runs: the first said nothing on standard error" '' "$work/first-err"
  expect "two runs: the second's exit code" 1 "$code"
  expect_bytes "two runs: the second said nothing on standard error" '' "$err"
  expect "two runs: list 1 as after one run and then another" "$expected_l1" "$(od -An -c "$case_dir/l1.lst")"
  expect "two runs: list 2 as after one run and then another" "$expected_l2" "$(od -An -c "$case_dir/l2.lst")"
  expect "two runs: no temporary file left" "" "$(cd "$case_dir" && ls -A | grep QXTEMP)"
else
  expect "two runs: the stand-in builds" 0 1
fi

# A missing list 2 named like a temporary file in other letters, the other
# 999 names taken: names are the same in any case here, and no file of the
# run takes the list's name; with no name left the run ends before vek runs.
new_case temporary_name
printf "$list1" >"$case_dir/l1.lst"
for n in $(seq -w 0 999); do
  [ "$n" = 500 ] || : >"$case_dir/QXTEMP.$n"
done
run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,qxtemp.500'
expect "temporary name: exit code" 8 "$code"
expect_bytes "temporary name: message" 'vornik: cannot create QXTEMP.???: every such name is taken\r\n' "$err"
expect "temporary name: the list's name stays free" "" "$(cd "$case_dir" && ls | grep -i '^qxtemp\.500$')"

# A run ended while vek runs (TerminateProcess, as the task manager or a
# power cut would end it) leaves vek's report files and its record; the next
# run in that folder removes them, and another program's QXTEMP file stays.
new_case killed_run
if [ -f "$work/slow-tools/vek.exe" ]; then
  printf "$list1" >"$case_dir/l1.lst"
  printf 'old contents\r\n' >"$case_dir/l2.lst"
  printf 'not vornik'"'"'s\r\n' >"$case_dir/QXTEMP.999"
  printf '@set PATH=%s;%%PATH%%& set REAL_VEK=%s\\vek.exe\r\n@vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst\r\n' \
    "$(windows_path "$work/slow-tools")" "$tools" >"$case_dir/killed.bat"
  (cd "$case_dir" && wine cmd /c killed.bat >/dev/null 2>&1) &
  killed=$!
  # Until the run has made its report files and started the slow vek.
  for _ in $(seq 300); do
    [ "$(cd "$case_dir" && ls | grep -cE '^QXTEMP\.[0-9]{3}$')" -ge 3 ] && break
    sleep 0.1
  done
  wine taskkill /F /IM vornik.exe >/dev/null 2>&1
  wine taskkill /F /IM vek.exe >/dev/null 2>&1
  wait "$killed"
  expect "killed run: its record left" 1 "$(cd "$case_dir" && ls | grep -c '^QXTEMP\.vornik-run\.')"
  run_line 'vornik.exe OFFICE.SUITE.2024,l1.lst,l2.lst'
  expect "killed run: the next run's exit code" 1 "$code"
  expect_bytes "killed run: nothing to put back" '' "$err"
  expect "killed run: only the other program's file left" "QXTEMP.999" "$(cd "$case_dir" && ls | grep QXTEMP)"
else
  expect "killed run: the slow stand-in was built" 0 1
fi

finish vornik
