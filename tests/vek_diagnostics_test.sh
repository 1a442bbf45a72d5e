#!/usr/bin/env bash
# The stand-in vek's diagnostics, each as vek(1) gives it: the exact line on
# standard error, nothing on standard output, and the exit status.
#   tests/vek_diagnostics_test.sh PATH_OF_VEK
set -uo pipefail
vek=$(realpath "$1")
work=$(mktemp -d)
suite=vek
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'WS0001 INRU\nobject A\nWS0002 INRU\n' >client-first.txt
printf 'object A\nWS0001\n' >no-status.txt
printf 'object A\nWS0001 INRU\n' >good.txt
mkdir folder.txt

check() {  # label catalog expected-exit expected-stderr [vek arguments]
  local label=$1 catalog=$2 code=$3 message=$4
  shift 4
  VEK_CATALOG=$catalog "$vek" "$@" >out 2>err
  expect "$label: exit status" "$code" "$?"
  expect_bytes "$label: message" "$message" err
  expect_bytes "$label: no report" '' out
}
check "usage" good.txt 2 'usage: vek list OBJECT /ws\n' list A
check "no catalog" absent.txt 3 'vek: cannot read the catalog absent.txt: No such file or directory\n' list A /ws
check "a client first" client-first.txt 3 \
  'vek: client-first.txt, line 1: expected "object NAME" before the first client\n' list A /ws
check "a client without status" no-status.txt 3 \
  'vek: no-status.txt, line 2: expected "object NAME" or "CLIENT STATUS"\n' list A /ws
check "not in the catalog" good.txt 1 'vek: object B is not in the catalog good.txt\n' list B /ws
VEK_CATALOG=good.txt "$vek" list A /ws >/dev/full 2>err
expect "report not written: exit status" 4 "$?"
expect "report not written: message" 1 "$(grep -c '^vek: cannot write the report: ' err)"
finish diagnostics
