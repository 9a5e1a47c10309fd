#!/usr/bin/env bash
# Whole-process time of zq_pcm_host against SoX doing the same conversion on
# two 10-minute files: 16-bit stereo (sox in.wav -b 16 out.wav) and 24-bit
# 5.1 (sox in.wav -b 32 out.wav remix -m 1,3,5 2,3,6, the plug-in's downmix).
# Runs alternate between the two programs; prints the median of each and
# their ratio, and checks that both wrote the same samples.
#
#   bash bench/host_vs_sox.sh [RUNS] [TOOL]
#   RUNS: runs of each program per file (default 7)
#   TOOL: the zq_pcm_host to time (default build/release/tools/zq_pcm_host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
tool=${2:-$root/build/release/tools/zq_pcm_host}
if [ ! -x "$tool" ]; then
  echo "no $tool: build it first (cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j4)" >&2
  exit 1
fi
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/host_vs_sox.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making the 10-minute inputs in $work ..."
sox -n -r 48000 -b 16 -c 2 "$work/s16_stereo.wav" synth 600 sine 200 sine 300 gain -3 2>/dev/null
sox -n -r 48000 -b 24 -c 6 "$work/s24_51.wav" synth 600 sine 200 sine 300 sine 400 sine 50 sine 600 sine 700 \
  gain -12 2>/dev/null

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1e6 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_pair NAME "SOX COMMAND" "TOOL COMMAND"
time_pair() {
  local name=$1 sox_cmd=$2 tool_cmd=$3 i t0 t1
  : >"$work/sox.times"
  : >"$work/tool.times"
  eval "$sox_cmd" 2>/dev/null; eval "$tool_cmd"  # warm the page cache
  for ((i = 0; i < runs; ++i)); do
    t0=$(now_ms); eval "$sox_cmd" 2>/dev/null; t1=$(now_ms)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$work/sox.times"
    t0=$(now_ms); eval "$tool_cmd"; t1=$(now_ms)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$work/tool.times"
  done
  local s z
  s=$(median <"$work/sox.times")
  z=$(median <"$work/tool.times")
  printf "%-34s sox %8.1f ms   zq_pcm_host %8.1f ms   ratio %.2f (below 1: zq_pcm_host faster)\n" \
    "$name" "$s" "$z" "$(awk -v a="$z" -v b="$s" 'BEGIN { print a / b }')"
}

echo "median of $runs alternating runs each, whole process (wall clock):"
time_pair "10 min 16-bit stereo" \
  "sox '$work/s16_stereo.wav' -b 16 '$work/sox16.wav'" \
  "'$tool' decode -q '$work/s16_stereo.wav' '$work/zq16.wav'"
time_pair "10 min 24-bit 5.1 -> stereo" \
  "sox '$work/s24_51.wav' -b 32 '$work/sox24.wav' remix -m 1,3,5 2,3,6" \
  "'$tool' decode -q '$work/s24_51.wav' '$work/zq24.wav'"

echo "same samples:"
"$tool" compare "$work/sox16.wav" "$work/zq16.wav" --frames 0 | tail -n 1
"$tool" compare "$work/sox24.wav" "$work/zq24.wav" --frames 0 | tail -n 1
