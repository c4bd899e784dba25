#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets in fuzz/ with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every one of
# them, all at once, for a bounded time from the seed corpus in
# fuzz/corpus/. Fails on any crash, sanitizer report or broken invariant;
# the input that did it is kept in build-fuzz/findings/.
#
# MIVRA_FUZZ_SECONDS sets the time per target (default 60). A longer run:
#   MIVRA_FUZZ_SECONDS=3600 .ci/steps/20-fuzz.sh
# What the fuzzers find worth keeping grows build-fuzz/corpus/ from run to
# run; fuzz/corpus/ is only read.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${MIVRA_FUZZ_SECONDS:-60}

# shellcheck source=.ci/packages.sh
. .ci/packages.sh
command -v clang++ >/dev/null || need_packages -- clang
major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)
need_packages -- "libclang-rt-$major-dev"

build=${MIVRA_FUZZ_BUILD:-build-fuzz}
targets=()
for source in fuzz/*_fuzz.cc; do
  targets+=("$(basename "$source" .cc)")
done
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DMIVRA_FUZZ=ON \
      -DMIVRA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build/findings" "$build/logs"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  extra=()
  # Keeps its records from input to input (see the target).
  [ "$t" = treatment_fuzz ] && extra=(-detect_leaks=0)
  "$build/$t" "${extra[@]}" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-20s %8s %14s  %s\n' target seconds executions result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -n1)
  printf '%-20s %8s %14s  %s\n' "$t" "$seconds" "${runs:-?}" "$result"
done
if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if grep -q -E 'ERROR: |check failed|runtime error' "$build/logs/$t.log"; then
      echo "== $t"
      grep -E -A30 'ERROR: |check failed|runtime error' "$build/logs/$t.log" | head -n 60
    fi
  done
  echo "the inputs are in $build/findings/"
  exit 1
fi
