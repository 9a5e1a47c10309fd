#!/usr/bin/env bash
# Builds the libFuzzer binaries of fuzz/ with clang (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs every target for SECONDS seconds
# (default 60), all targets at once, each seeded from a scratch copy of its
# committed corpus in fuzz/corpus/<target>/ (the committed corpus is never
# written). Prints the executions of each target; fails on any finding, whose
# inputs are kept in build/fuzz/findings/<target>/.
# Usage: scripts/run_fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
build="$root/build/fuzz"
mkdir -p "$build"

if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DZQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZQ_BUILD_TOOLS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target zq_fuzzers; } >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "fuzz build failed (full log: $build/build.log)"
  exit 1
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, in parallel"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  (
    cd "$work/$t"
    rc=0
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" corpus >log 2>&1 || rc=$?
    echo "$rc" >rc
  ) &
done
wait

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -n 1)
  corpus=$(find "$work/$t/corpus" -type f | wc -l)
  printf '%-24s %12s executions  %6s corpus files  exit %s\n' "$t" "${execs:-?}" "$corpus" "$rc"
  if [ "$rc" != 0 ] || [ -n "$(ls -A "$work/$t/artifacts")" ]; then
    failed=1
    mkdir -p "$build/findings/$t"
    cp -r "$work/$t/artifacts/." "$build/findings/$t/" 2>/dev/null || true
    cp "$work/$t/log" "$build/findings/$t/fuzzer.log"
    echo "--- $t: finding (inputs and log in $build/findings/$t/) ---"
    grep -E 'contract violated|ERROR: |runtime error|SUMMARY' "$work/$t/log" | head -n 10 || true
  fi
done
if [ "$failed" != 0 ]; then
  echo "fuzzing found problems"
  exit 1
fi
echo "fuzzing found nothing"
