# shellcheck shell=bash disable=SC2154
# What the bench scripts share; sourced once `runs` is set, in the folder the
# timings are to be kept in.

# compare LABEL, then name / prepare / command triples. The commands of a
# comparison are timed in turn, one run of each per round, so that a burst of
# the machine's other load falls on all of them alike rather than on the runs
# of one; a first round, untimed, warms up. Every other round takes them in
# the opposite order: what one command leaves behind (memory it freed, data
# still to be written out) then falls on each of the others alike too. Each
# run is timed by hyperfine after its prepare command, untimed, and its
# seconds go to LABEL.times as "name,seconds".
compare() {
  local label=$1
  shift
  : >"$label.times"
  local round
  local forward=("$@") backward=()
  while [ $# -gt 0 ]; do
    backward=("$1" "$2" "$3" "${backward[@]}")
    shift 3
  done
  for ((round = 0; round <= runs; round++)); do
    echo "== $label: round $round of $runs" >&2
    local triples=("${forward[@]}")
    [ $((round % 2)) -eq 0 ] || triples=("${backward[@]}")
    while [ ${#triples[@]} -gt 0 ]; do
      hyperfine --runs 1 --style none --export-csv run.csv --command-name "${triples[0]}" \
        --prepare "${triples[1]}" "${triples[2]}" >/dev/null
      if [ "$round" -gt 0 ]; then
        awk -F, -v name="${triples[0]}" 'NR == 2 { print name "," $2 }' run.csv >>"$label.times"
      fi
      triples=("${triples[@]:3}")
    done
  done
  rm -f run.csv
}

# The median, the fastest and the slowest of a command's runs: label, name.
times() { awk -F, -v name="$2" '$1 == name { print $2 }' "$1.times" | sort -g; }
median() { times "$1" "$2" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
spread() { times "$1" "$2" | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.3f-%.3f", low, high }'; }
