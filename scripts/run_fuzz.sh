#!/usr/bin/env bash
# Builds the libFuzzer binaries of fuzz/ with clang (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs every target for SECONDS seconds, all
# targets at once (one process, one core each), each seeded from a scratch
# copy of its committed corpus in fuzz/corpus/<target>/. Prints per target the
# executions, executions per second, coverage edges and corpus size; fails on
# any finding, whose inputs and log are kept in <build>/findings/<target>/.
#
# Usage: scripts/run_fuzz.sh [SECONDS] [--release] [--update-corpus]
#   SECONDS          per target; default $ZQ_FUZZ_SECONDS, else 60
#   --release        an hour per target (unless SECONDS is given), built in
#                    build/fuzz-release so that other builds meanwhile leave
#                    the running binaries alone; the summary is also written
#                    to build/fuzz-release/summary.txt
#   --update-corpus  afterwards, minimise committed plus new inputs with
#                    -merge=1, replace fuzz/corpus/<target>/ with the result
#                    and write the hand-made seeds (fuzz/make_seed_corpus.py)
#                    back beside it
set -euo pipefail
seconds=${ZQ_FUZZ_SECONDS:-}
release=0
update=0
for arg in "$@"; do
  case "$arg" in
    --release) release=1 ;;
    --update-corpus) update=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [SECONDS] [--release] [--update-corpus]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
if [ -z "$seconds" ]; then
  if [ "$release" = 1 ]; then seconds=3600; else seconds=60; fi
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
if [ "$release" = 1 ]; then build="$root/build/fuzz-release"; else build="$root/build/fuzz"; fi
mkdir -p "$build"

if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DZQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZQ_BUILD_TOOLS=OFF &&
       cmake --build "$build" -j 4 --target zq_fuzzers; } >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "fuzz build failed (full log: $build/build.log)"
  exit 1
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

# Logs and corpora of the run stay in the build directory, also when the
# run is cut short, until the next run of the same kind starts.
work="$build/run"
rm -rf "$work"
mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, in parallel ($(git rev-parse --short HEAD))"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  (
    cd "$work/$t"
    rc=0
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" corpus >log 2>&1 || rc=$?
    echo "$rc" >rc
  ) &
done
wait

failed=0
summary="$work/summary.txt"  # also copied to $build/summary.txt for --release
printf '%-22s %12s %8s %6s %7s %7s  %s\n' target executions exec/s edges corpus seconds result >"$summary"
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc")
  log="$work/$t/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(find "$work/$t/corpus" -type f | wc -l)
  result=ok
  if [ "$rc" != 0 ] || [ -n "$(ls -A "$work/$t/artifacts")" ]; then
    failed=1
    result="FINDING (exit $rc)"
    mkdir -p "$build/findings/$t"
    cp -r "$work/$t/artifacts/." "$build/findings/$t/" 2>/dev/null || true
    cp "$log" "$build/findings/$t/fuzzer.log"
  fi
  printf '%-22s %12s %8s %6s %7s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${edges:-?}" "$corpus" \
    "$seconds" "$result" >>"$summary"
done
cat "$summary"
[ "$release" = 1 ] && cp "$summary" "$build/summary.txt"
for t in "${targets[@]}"; do
  if [ -d "$build/findings/$t" ] && [ -f "$build/findings/$t/fuzzer.log" ] && [ "$(cat "$work/$t/rc")" != 0 ]; then
    echo "--- $t: finding (inputs and log in $build/findings/$t/) ---"
    grep -E 'contract violated|ERROR: |runtime error|SUMMARY' "$build/findings/$t/fuzzer.log" | head -n 10 || true
  fi
done

if [ "$update" = 1 ] && [ "$failed" = 0 ]; then
  for t in "${targets[@]}"; do
    mkdir -p "$work/$t/merged"
    "$build/fuzz/$t" -merge=1 -rss_limit_mb=4096 "$work/$t/merged" fuzz/corpus/"$t" "$work/$t/corpus" \
      >"$work/$t/merge.log" 2>&1
    rm -rf fuzz/corpus/"$t"
    mkdir -p fuzz/corpus/"$t"
    # Names by content, as libFuzzer gives them, keep reruns stable.
    cp "$work/$t/merged"/* fuzz/corpus/"$t"/
  done
  # The hand-made seeds stay whether or not they add coverage: they pin the
  # cases the replay must always reach (the largest frame, every refusal).
  python3 fuzz/make_seed_corpus.py
  for t in "${targets[@]}"; do
    echo "$t: corpus minimised to $(find fuzz/corpus/"$t" -type f | wc -l) inputs" \
         "($(du -sk --apparent-size fuzz/corpus/"$t" | cut -f1) KiB)"
  done
fi
if [ "$failed" != 0 ]; then
  echo "fuzzing found problems"
  exit 1
fi
echo "fuzzing found nothing"
