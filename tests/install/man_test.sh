#!/usr/bin/env bash
# Every manual page renders without a single warning from man/groff.
set -euo pipefail
status=0
for page in "$1"/docs/man/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  fi
done
exit $status
