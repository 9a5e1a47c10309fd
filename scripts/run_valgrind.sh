#!/usr/bin/env bash
# Runs every test of the release build under valgrind memcheck (the GoogleTest
# executables and the fuzz corpus replays): any memory error or definite leak
# fails the run. binary_interface is a shell script over the built module and
# is left out, and so are the *_without_avx tests: the same executables under
# an emulated CPU, run natively here. --soname-synonyms=somalloc=nouserintercepts keeps memcheck from
# replacing a malloc that a test executable defines itself
# (allocation_failure_test's fault-injecting wrapper, which forwards to
# glibc's __libc_malloc, where memcheck does intercept). The suite has no death tests; should one appear, exclude it
# with --gtest_filter here (memcheck and forked death tests do not mix well).
# Usage: scripts/run_valgrind.sh [BUILD_DIR]   (default build/release, shared
# with scripts/run_tests.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
build=${1:-$root/build/release}
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$(nproc)"; } >"$build/valgrind-build.log" 2>&1; then
  tail -n 60 "$build/valgrind-build.log"
  echo "release build failed (full log: $build/valgrind-build.log)"
  exit 1
fi

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
mapfile -t commands < <(ctest --test-dir "$build" -N -V -E '^binary_interface$|_without_avx$' |
                        sed -n 's/^[0-9]*: Test command: //p')
[ ${#commands[@]} -gt 0 ] || { echo "no tests found in $build"; exit 1; }

run_one() {
  local line=$1
  local -a cmd
  eval "cmd=($line)"
  local name
  name=$(basename "${cmd[0]}")
  local start=$SECONDS
  if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --track-origins=yes \
       --errors-for-leak-kinds=definite --soname-synonyms=somalloc=nouserintercepts \
       --log-file="$logs/$name.log" "${cmd[@]}" >"$logs/$name.out" 2>&1; then
    echo "ok    $name ($((SECONDS - start)) s)"
  else
    touch "$logs/$name.failed"
    echo "FAIL  $name ($((SECONDS - start)) s)"
    tail -n 40 "$logs/$name.log"
    tail -n 20 "$logs/$name.out"
  fi
}

# Tests run in parallel, one valgrind per core; each failure leaves a marker.
jobs=$(nproc)
for line in "${commands[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_one "$line" &
done
wait
failures=$(find "$logs" -name '*.failed' | wc -l)
if [ "$failures" != 0 ]; then
  echo "valgrind found errors in $failures test executables (logs in $logs)"
  exit 1
fi
echo "valgrind: ${#commands[@]} test executables clean"
