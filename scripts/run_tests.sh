#!/usr/bin/env bash
# Builds and tests every configuration and fails on the first failure:
#   1. native release, x86-64-v2            (CTest; then scripts/run_install_checks.sh)
#   2. native release, plain SSE2 baseline  (CTest)
#   3. native release built by clang, the Android NDK's compiler (CTest)
#   4. native AddressSanitizer + UBSan      (CTest, leak checking on)
#   5. 32-bit ARM (armeabi-v7a, softfp) under qemu-arm (CTest)
#   6. 64-bit ARM (arm64-v8a) under qemu-aarch64 (CTest)
#   7. 32-bit and 64-bit ARM built by clang, as the Android NDK builds them
#      (CTest under qemu)
#   8. ThreadSanitizer                      (scripts/run_tsan.sh)
#   9. valgrind memcheck over the release build's tests (scripts/run_valgrind.sh)
#  10. every libFuzzer target for ZQ_FUZZ_SECONDS (default 60) (scripts/run_fuzz.sh)
# Prints CTest's summary for each configuration and a total at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
passed=0

run_config() {
  local name=$1
  shift
  echo "=== configuration: $name ==="
  mkdir -p "build/$name"
  local log="build/$name/build.log"
  if ! { cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "build/$name" -j "$jobs"; } >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "build of configuration $name failed (full log: $log)"
    exit 1
  fi
  local results="build/$name/ctest.log"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" | tee "$results"
  local total
  total=$(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$results" | tail -n 1)
  passed=$((passed + ${total:-0}))
}

start=$SECONDS
run_config release
echo "=== install checks ==="
bash scripts/run_install_checks.sh build/release
run_config release-sse2 -DZQ_X86_BASELINE=sse2
run_config clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_config sanitize -DZQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_config arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake -DZQ_BUILD_TOOLS=OFF
run_config aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DZQ_BUILD_TOOLS=OFF
run_config arm-clang -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi-clang.cmake -DZQ_BUILD_TOOLS=OFF
run_config aarch64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake -DZQ_BUILD_TOOLS=OFF
echo "=== ThreadSanitizer ==="
bash scripts/run_tsan.sh
echo "=== valgrind memcheck ==="
bash scripts/run_valgrind.sh build/release
echo "=== fuzzing ==="
bash scripts/run_fuzz.sh "${ZQ_FUZZ_SECONDS:-60}"
echo "all configurations passed in $((SECONDS - start)) s"
# Any failure above ends the script at once, so reaching here means none.
echo "ctest: $passed passed, 0 failed"
