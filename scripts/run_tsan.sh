#!/usr/bin/env bash
# Builds the library and tests with ThreadSanitizer (own build directory) and
# runs the multi-threaded decode test, then every other test, with any race
# report fatal. binary_interface is left out: the instrumented plug-in needs
# the sanitizer runtime, which that check rightly refuses.
# Usage: scripts/run_tsan.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
build="$root/build/tsan"
mkdir -p "$build"
flags=-fsanitize=thread
# GCC's flow warnings misfire on TSan-instrumented code (the instrumentation
# changes inlining); they stay errors in every other configuration.
warning_flags="-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=maybe-uninitialized"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TOOLS=OFF \
         -DCMAKE_C_FLAGS="$flags $warning_flags" -DCMAKE_CXX_FLAGS="$flags $warning_flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
         -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" &&
       cmake --build "$build" -j "$(nproc)"; } >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "ThreadSanitizer build failed (full log: $build/build.log)"
  exit 1
fi
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0"
ctest --test-dir "$build" --output-on-failure -R '^thread_safety_test$'
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^(thread_safety_test|binary_interface)$'
echo "ThreadSanitizer: no race reported"
