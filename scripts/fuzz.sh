#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $ZEL_FUZZ_BUILD) and runs each of them for the
# given number of seconds (default 30), side by side, starting from a scratch copy of the
# committed seed corpus so that the corpus in the tree stays as it is.
#
# Prints one line per target (runs, coverage, features, corpus size) and exits non-zero when a
# target found a crash, a leak, a broken invariant or a slow input, or did not end in time; the
# input that did it is left in <build>/fuzz-artifacts/ and the target's output in
# <build>/fuzz-logs/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target, default 30]" >&2
  exit 2
fi
build=${ZEL_FUZZ_BUILD:-$top/build-fuzz}
targets=(fuzz_line_receiver fuzz_receiver3270 fuzz_typing3270 fuzz_trace_format fuzz_rexx_arguments)

"$top/scripts/install.sh" </dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZEL_FUZZ=ON </dev/null >/dev/null
cmake --build "$build" --target "${targets[@]}" </dev/null

artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
mkdir -p "$artifacts" "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every input here runs in well under a millisecond; one that takes seconds is a hang.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp "$top/tests/fuzz/corpus/$target/"* "$scratch/$target/"
  # A target's dictionary, when it has one, names the protocol's tokens for the mutations.
  dict=()
  [ -f "$top/tests/fuzz/$target.dict" ] && dict=(-dict="$top/tests/fuzz/$target.dict")
  # The outer limit only matters if libFuzzer itself stops answering.
  timeout --kill-after=10 $((seconds + 300)) \
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "${dict[@]}" "$scratch/$target" \
    </dev/null >"$logs/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log=$logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  summary="$target: ${runs:-?} runs (${seconds} s), cov ${cov:-?}, ft ${ft:-?}, corpus ${corpus:-?} inputs"
  if [ "$status" -eq 0 ]; then
    echo "$summary: ok"
  else
    failed=1
    case $status in
      70) what="an input ran too long (hang)" ;;
      124 | 137) what="libFuzzer did not end in time" ;;
      *) what="crash, leak or broken invariant (exit status $status)" ;;
    esac
    echo "$summary: FAILED, $what"
    grep -E 'invariant broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" |
      head -n 3 | sed 's/^/  /' || true
    sed -n 's/.*Test unit written to \(.*\)$/  input left in \1/p' "$log"
    echo "  replay: $build/tests/fuzz/$target <input>; full output in $log"
  fi
done
exit "$failed"
