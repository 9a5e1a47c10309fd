#!/usr/bin/env bash
# Line and branch coverage of the library (secmem/ postproc/ pcm/ plugin/
# simd/) from the unit tests plus the replay of every fuzz corpus: builds with
# clang-14 source-based coverage (-fprofile-instr-generate -fcoverage-mapping)
# in build/coverage, runs CTest, merges the profiles and prints llvm-cov's
# summary per file. Writes build/coverage/html/index.html (annotated sources),
# build/coverage/report.txt (the summary) and build/coverage/uncovered.txt
# (every library line that no test executed).
#
# Fails when a line that no test executed is not listed in
# scripts/coverage_unreachable.txt ("path:line — reason", one per line, '#'
# starts a comment); entries that no longer name an uncovered line are
# printed so the list can be kept current.
#
# Only x86-64 code is measured: the NEON paths are compiled for ARM only and
# are covered by the same tests under qemu, not by this report.
# Usage: scripts/run_coverage.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
build="$root/build/coverage"
profiles="$build/profiles"
mkdir -p "$build"
rm -rf "$profiles" "$build/html"
mkdir -p "$profiles"

# -Wno-unknown-attributes: GCC's noipa on the memory functions' refusal paths
# shapes GCC's code only; clang does not know it.
flags="-fprofile-instr-generate -fcoverage-mapping -Wno-unknown-attributes"
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZQ_BUILD_TOOLS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
         -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
         -DCMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate \
         -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate &&
       cmake --build "$build" -j "${ZQ_JOBS:-4}"; } >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "coverage build failed (full log: $build/build.log)"
  exit 1
fi

# %m keeps the plug-in module's counters apart from the executable's. The
# binary-interface check is left out: the profiling runtime linked into the
# plug-in brings the very C++-runtime references that check rejects.
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --test-dir "$build" -j "${ZQ_JOBS:-4}" --output-on-failure \
  -E '^binary_interface$' \
  >"$build/ctest.log" 2>&1 || { tail -n 40 "$build/ctest.log"; echo "tests failed under coverage"; exit 1; }
tail -n 3 "$build/ctest.log"
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$build/merged.profdata"

# Every program the tests ran (as CTest lists them, so that programs of
# tests that no longer exist, left in the build directory, stay out) and the
# plug-in module.
objects=()
while IFS= read -r f; do
  objects+=(-object "$f")
done < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
for t in json.load(sys.stdin)["tests"]:
    exe = (t.get("command") or [""])[0]
    if exe.startswith(sys.argv[1]) and os.access(exe, os.X_OK):
        print(exe)' "$build" | sort -u; ls "$build"/libZQ.AUDIO.PCM.decode.so)
sources=()
for d in secmem postproc pcm plugin simd; do
  [ -d "$d" ] && sources+=("$root/$d")
done

cov=(-instr-profile "$build/merged.profdata" "${objects[@]:1}")
llvm-cov-14 report "${cov[@]}" -show-branch-summary "${sources[@]}" | tee "$build/report.txt"
llvm-cov-14 show "${cov[@]}" -format=html -show-branches=count -output-dir="$build/html" "${sources[@]}" \
  >/dev/null

# Uncovered lines, as "path:line" relative to the root, from llvm-cov's
# annotated text: a line counts as executed when the file view or any
# template instantiation's view gives it a count above zero. The file view
# alone shows 0 for code behind an `if constexpr` branch that returns in some
# instantiations even where the others run it.
llvm-cov-14 show "${cov[@]}" -show-instantiations "${sources[@]}" |
  awk -v root="$root/" '
    function flush() { for (l in zero) if (!(l in run)) print file ":" l; delete zero; delete run }
    /^\/.*:$/ { flush(); file = substr($0, 1, length($0) - 1); sub("^" root, "", file); next }
    {
      line = $0
      inst = sub(/^ *\| */, "", line)
      if (match(line, /^ *[0-9]+\| *[0-9.]+[kMGT]?\|/) == 0) next
      split(substr(line, RSTART, RLENGTH), f, "|")
      n = f[1] + 0; c = f[2]; gsub(/ /, "", c)
      if (c != "0") run[n] = 1
      else if (!inst) zero[n] = 1
    }
    END { flush() }' |
  sort -t: -k1,1 -k2,2n -u >"$build/uncovered.txt"

list=scripts/coverage_unreachable.txt
listed=$(mktemp)
trap 'rm -f "$listed"' EXIT
if [ -f "$list" ]; then
  sed -e 's/#.*//' -e 's/[[:space:]].*//' "$list" | grep -v '^$' | sort -t: -k1,1 -k2,2n -u >"$listed"
fi
unlisted=$(comm -23 <(sort "$build/uncovered.txt") <(sort "$listed") | sort -t: -k1,1 -k2,2n)
stale=$(comm -13 <(sort "$build/uncovered.txt") <(sort "$listed") | sort -t: -k1,1 -k2,2n)
echo "uncovered library lines: $(wc -l <"$build/uncovered.txt"), listed as unreachable: $(wc -l <"$listed")"
echo "report: $build/report.txt, annotated sources: $build/html/index.html"
if [ -n "$stale" ]; then
  echo "listed in $list but executed now (remove or update):"
  echo "$stale" | sed 's/^/  /'
fi
if [ -n "$unlisted" ]; then
  echo "uncovered lines not listed in $list:"
  while IFS=: read -r file line; do
    printf '  %s:%s  %s\n' "$file" "$line" "$(sed -n "${line}p" "$file" | sed 's/^[[:space:]]*//')"
  done <<<"$unlisted"
  exit 1
fi
echo "every library line is covered or listed as unreachable"
