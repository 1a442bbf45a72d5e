#!/usr/bin/env bash
# Installs clang 14 when missing, builds the libFuzzer targets with it into
# ./build-fuzz (or FUZZ_BUILD_DIR) and runs each for FUZZ_SECONDS (default 60)
# on a working copy of its seed corpus in fuzz/corpus/<target>/. Any crash,
# leak, sanitizer report or broken check fails the script; the input that
# caused it is kept in <build>/artifacts/<target>/ and shown in hex.
#
#   fuzz/run.sh                       every target, the default time
#   FUZZ_SECONDS=3600 fuzz/run.sh normalise_text
#   FUZZ_JOBS=2 FUZZ_SECONDS=600 fuzz/run.sh   two processes per target
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz
root=$(pwd)
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(normalise_text command_line command editorconfig_resolver)

# TALVEN_WARNINGS_AS_ERRORS=1 (as CI sets it) makes every warning an error.
warnings=()
[ "${TALVEN_WARNINGS_AS_ERRORS:-}" = 1 ] && warnings=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVEN_FUZZ=ON -DTALVEN_BUILD_TESTS=OFF "${warnings[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Absolute paths throughout: a target may change its working folder.
build_dir=$(cd "$build_dir" && pwd)
# fuzz_editorconfig_resolver asks the EditorConfig library too, whose own
# leak after a file it cannot parse is no finding of ours.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan_suppressions.txt:print_suppressions=0}
declare -A max_len=([normalise_text]=4096 [command_line]=512 [command]=512 [editorconfig_resolver]=1024)
for target in "${targets[@]}"; do
  work="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$build_dir/fuzz_$target.log"
  echo "== fuzz_$target: ${seconds} s"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  status=0
  (cd "$build_dir" && "$build_dir/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
    -dict="$root/fuzz/$target.dict" -max_total_time="$seconds" \
    -max_len="${max_len[$target]:-4096}" -timeout=10 -print_final_stats=1 "${parallel[@]}" \
    -artifact_prefix="$artifacts/") >"$log" 2>&1 || status=$?
  if [ "$jobs" -gt 1 ]; then
    cat "$build_dir"/fuzz-*.log >>"$log" 2>/dev/null || true
    rm -f "$build_dir"/fuzz-*.log
  fi
  runs=$( (grep -h 'stat::number_of_executed_units' "$log" || true) | awk '{s += $2} END {print s + 0}')
  echo "   executions: $runs, corpus: $(ls "$work" | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    for input in "$artifacts"/*; do
      [ -f "$input" ] && { echo "-- $input"; od -An -c "$input" | head -n 20; }
    done
    echo "fuzz_$target failed" >&2
    exit 1
  fi
done
