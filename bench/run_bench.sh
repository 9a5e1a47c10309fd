#!/usr/bin/env bash
# Builds the x86-64 benchmarks (Release) and runs them, then prints one
# markdown table of every row beside its baseline of the same run.
#
#   bash bench/run_bench.sh [options]
#     --src DIR          library sources to measure (default: this tree)
#     --rev REV          the sources of a git revision or branch of this repository
#     --filter REGEX     Google Benchmark filter over the row names (default: all)
#     --min-time S       seconds per row and run (default 0.05)
#     --repetitions N    run each program N times, report medians (default 5)
#     --before DIR       an earlier run's output directory: its figures as columns
#     --out DIR          results (default build/bench-results/<name>)
#
# DIR/*.json are Google Benchmark's output, DIR/table.md the table (printed
# too), DIR/machine.txt where it ran. The benchmarks themselves are always
# this tree's bench/ sources; with --src or --rev they are built over the
# other sources' public headers and static archive.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

src=
rev=
filter=
min_time=0.05
repetitions=5
before=
out=
while [ $# -gt 0 ]; do
  case $1 in
    --src) src=$(cd "$2" && pwd); shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --out) mkdir -p "$2"; out=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "run_bench.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

for tool in cmake python3 lscpu; do
  command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool not found" >&2; exit 1; }
done

if [ -n "$rev" ]; then
  name=$(printf '%s' "$rev" | tr -c 'A-Za-z0-9._-' '_')
elif [ -n "$src" ]; then
  name=$(basename "$src")
else
  name=$(basename "$root")
fi
[ -n "$out" ] || out=$root/build/bench-results/$name
mkdir -p "$out"
rm -f "$out"/*.json

if [ -n "$rev" ]; then
  src=$out/src
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$rev" | tar -x -C "$src"
fi

# Which commit, and the last one that changed the library itself.
library_paths=(CMakeLists.txt cmake include secmem postproc pcm simd plugin)
describe() {  # DIR
  if [ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" != "$1" ]; then echo "not a git tree"; return; fi
  local d
  d="$(git -C "$1" describe --always --dirty --exclude '*'), library as of $(git -C "$1" log -1 --format=%h -- "${library_paths[@]}")"
  [ -z "$(git -C "$1" status --porcelain -- "${library_paths[@]}")" ] || d="$d + uncommitted changes"
  echo "$d"
}

log=$out/build.log
if [ -z "$src" ]; then
  build=$root/build/bench
  configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_BENCH=ON)
  bin=$build/bench
  label="$root ($(describe "$root"))"
else
  build=$out/build
  configure=(cmake -S "$root/bench" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZQ_SOURCE_DIR="$src")
  bin=$build
  if [ -n "$rev" ]; then
    label="$rev ($(git -C "$root" rev-parse --short "$rev"), library as of $(git -C "$root" log -1 --format=%h "$rev" -- "${library_paths[@]}"))"
  else
    label="$src ($(describe "$src"))"
  fi
fi
if ! { "${configure[@]}" && cmake --build "$build" -j4; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run_bench.sh: build failed (log: $log)" >&2
  exit 1
fi

{
  echo "sources: $label"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores online"
  echo "kernel: $(uname -sr); compiler: $(c++ --version | head -n 1)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

# Each repetition is a run of its own: a new process may land on another
# core, whose neighbours' load moves the ratios more than anything within one
# process does, so the medians are taken over processes.
for ((rep = 1; rep <= repetitions; rep++)); do
  for exe in "$bin"/*_bench; do
    [ -x "$exe" ] || continue
    bname=$(basename "$exe")
    args=(--benchmark_min_time="$min_time"
          --benchmark_out="$out/$bname.$rep.json" --benchmark_out_format=json)
    [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
    echo "running $bname ($rep of $repetitions)" >&2
    "$exe" "${args[@]}" >"$out/$bname.$rep.txt" 2>&1
  done
done

{
  sed 's/^/    /' "$out/machine.txt"
  echo
  if [ -n "$before" ]; then
    python3 "$root/bench/bench_table.py" --before "$before" "$out"
  else
    python3 "$root/bench/bench_table.py" "$out"
  fi
} >"$out/table.md"
cat "$out/table.md"
