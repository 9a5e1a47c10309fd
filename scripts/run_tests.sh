#!/usr/bin/env bash
# Builds and tests every configuration: native release, native with
# AddressSanitizer + UndefinedBehaviorSanitizer, and 32-bit ARM (armeabi-v7a,
# softfp) under qemu-user. Prints CTest's summary for each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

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
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

run_config release
run_config sanitize -DZQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_config arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake -DZQ_BUILD_TOOLS=OFF
echo "all configurations passed"
