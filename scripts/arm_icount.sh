#!/usr/bin/env bash
# Exact instruction counts per call on 32-bit ARM (armv7-a, softfp, NEON),
# each beside the cross sysroot's glibc memcpy (memset, memchr) of the same
# bytes, counted under qemu-user by the arm-icount plugin.
#
#   bash scripts/arm_icount.sh [options]
#     --src DIR        library sources to measure (default: this tree)
#     --rev REV        measure the sources of a git revision or branch of this
#                      repository instead (exported to the output directory)
#     --build DIR      measure an already built tree (its module, or its
#                      archive with --static); skips configuring and building
#     --arch arm|aarch64|x86_64   target (default arm; aarch64 runs under
#                      qemu-aarch64; x86_64 counts the native build under
#                      qemu-x86_64 -cpu max, with glibc's 32-byte vector
#                      loops in place of rep movsb/stosb, whose iterations
#                      qemu counts one by one: exact counts to compare
#                      kernels before and after, while x86-64 speed is
#                      judged by timings, not by these ratios)
#     --static         link the static archive instead of dlopen'ing the module
#     --prof           also profile the counted regions (implies --static; best
#                      with a --filter of one case): DIR/prof.txt lists the
#                      hottest blocks with their function names
#     --rate HZ        frames of 20 ms at this rate (default 48000: 960 samples)
#     --offset N       decode input N bytes past a 64-byte boundary (default 0)
#     --calls N        calls per region (default 8)
#     --filter ERE     only the cases whose name matches (see --list)
#     --list           print the case names and stop
#     --before FILE    rows.tsv of an earlier run: adds its figures as columns
#     --out DIR        where the results go (default build/arm-icount/<arch>-<name>)
#
# Writes DIR/table.md (printed too), DIR/rows.tsv (case, instructions per
# call, baseline, its instructions per call, ratio) and the raw material:
# DIR/regions.txt (the driver's list of regions) and DIR/counts.txt (the
# plugin's count of each region). Per call = (region - empty loop) / calls + 1:
# the empty loop calls a lone return instruction, so this counts every
# instruction of the callee, its return included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

src=$root
rev=
build=
arch=arm
link=module
rate=48000
offset=0
calls=8
filter=
list=0
before=
out=
prof=0
while [ $# -gt 0 ]; do
  case $1 in
    --src) src=$(cd "$2" && pwd); shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --static) link=static; shift ;;
    --prof) prof=1; link=static; shift ;;
    --rate) rate=$2; shift 2 ;;
    --offset) offset=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --list) list=1; shift ;;
    --before) before=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --out) mkdir -p "$2"; out=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "arm_icount.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

case $arch in
  arm)
    triple=arm-linux-gnueabi
    qemu=qemu-arm
    arch_flags="-march=armv7-a -mfloat-abi=softfp -mfpu=neon" ;;
  aarch64)
    triple=aarch64-linux-gnu
    qemu=qemu-aarch64
    arch_flags= ;;
  x86_64)
    triple=x86_64-linux-gnu
    qemu=qemu-x86_64
    arch_flags= ;;
  *) echo "arm_icount.sh: --arch is arm, aarch64 or x86_64" >&2; exit 2 ;;
esac
sysroot=/usr/$triple
qemu_cpu=()
if [ "$arch" = x86_64 ]; then
  sysroot=/
  qemu_cpu=(-cpu max -E GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=1000000:glibc.cpu.x86_rep_stosb_threshold=1000000)
fi
cxx=$triple-g++

for tool in "$cxx" "$triple-nm" "$triple-addr2line" "$qemu" gcc cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "arm_icount.sh: $tool not found (bash scripts/ensure_packages.sh installs the toolchains;" \
         "the AArch64 one is g++-aarch64-linux-gnu)" >&2
    exit 1
  fi
done

# The counting plugin's source: beside the repository (shared/), or named by ARM_ICOUNT_DIR.
plugin_dir=${ARM_ICOUNT_DIR:-}
if [ -z "$plugin_dir" ]; then
  for d in "$root/../shared/tools/arm-icount" "$root/../../shared/tools/arm-icount" /work/shared/tools/arm-icount; do
    if [ -f "$d/icount.c" ]; then plugin_dir=$d; break; fi
  done
fi
if [ -z "$plugin_dir" ] || [ ! -f "$plugin_dir/icount.c" ]; then
  echo "arm_icount.sh: arm-icount plugin source not found (set ARM_ICOUNT_DIR)" >&2
  exit 1
fi

if [ -n "$rev" ]; then
  name=$(printf '%s' "$rev" | tr -c 'A-Za-z0-9._-' '_')
else
  name=$(basename "$src")
fi
[ -n "$out" ] || out=$root/build/arm-icount/$arch-$name
mkdir -p "$out"

if [ -n "$rev" ]; then
  src=$out/src
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$rev" | tar -x -C "$src"
fi

log=$out/build.log
: >"$log"

# 1. The library, cross-compiled in Release.
if [ -z "$build" ] && [ $list -eq 0 ]; then
  build=$out/lib
  toolchain=()
  if [ "$arch" = arm ]; then
    tc=$src/cmake/arm-linux-gnueabi.cmake
    [ -f "$tc" ] || tc=$root/cmake/arm-linux-gnueabi.cmake
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$tc")
  elif [ "$arch" = x86_64 ]; then
    toolchain=()
  elif [ -f "$src/cmake/aarch64-linux-gnu.cmake" ]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake")
  else
    toolchain=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
               -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++
               -DCMAKE_FIND_ROOT_PATH="$sysroot")
  fi
  target=zq_plugin
  [ $link = static ] && target=zq_static
  if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" \
           -DZQ_BUILD_TOOLS=OFF -DBUILD_TESTING=OFF -DZQ_BUILD_BENCH=OFF &&
         cmake --build "$build" -j4 --target "$target"; } >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "arm_icount.sh: building the library failed (log: $log)" >&2
    exit 1
  fi
fi

# 2. The driver, against the public headers of the measured sources.
driver=$out/arm_icount_driver
driver_flags=(-O2 $arch_flags -std=c++17 -Wall -Wextra -Werror -I"$src/include" -no-pie)
if [ $link = static ] && [ $list -eq 0 ]; then
  archive=$(find "$build" -name libzq_static.a | head -n 1)
  [ -n "$archive" ] || { echo "arm_icount.sh: no libzq_static.a in $build" >&2; exit 1; }
  driver_flags+=(-DZQ_ICOUNT_STATIC)
  driver_libs=("$archive")
else
  driver_libs=(-ldl)
fi
if ! "$cxx" "${driver_flags[@]}" "$root/bench/arm_icount_driver.cpp" -o "$driver" "${driver_libs[@]}" >>"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "arm_icount.sh: building the driver failed (log: $log)" >&2
  exit 1
fi

driver_args=(--rate "$rate" --offset "$offset" --calls "$calls")
[ -n "$filter" ] && driver_args+=(--filter "$filter")
if [ $list -eq 1 ]; then
  "$qemu" "${qemu_cpu[@]}" -L "$sysroot" "$driver" --list "${driver_args[@]}"
  exit 0
fi
if [ $link = module ]; then
  module=$(find "$build" -name 'libZQ.AUDIO.PCM.decode.so' | head -n 1)
  [ -n "$module" ] || { echo "arm_icount.sh: no libZQ.AUDIO.PCM.decode.so in $build" >&2; exit 1; }
  driver_args+=(--module "$module")
fi

# 3. The plugin (a host shared object), then the counted run.
plugin=$out/libicount.so
gcc -O2 -shared -fPIC -I"$plugin_dir" -o "$plugin" "$plugin_dir/icount.c"
start=0x$("$triple-nm" "$driver" | awk '$3=="mark_start"{print $1}')
stop=0x$("$triple-nm" "$driver" | awk '$3=="mark_stop"{print $1}')
plugin_args="$plugin,start=$start,stop=$stop,out=$out/counts.txt"
[ $prof -eq 1 ] && plugin_args="$plugin_args,prof=$out/prof.raw"
"$qemu" "${qemu_cpu[@]}" -L "$sysroot" -plugin "$plugin_args" "$driver" "${driver_args[@]}" >"$out/regions.txt"
if [ $prof -eq 1 ]; then
  # vaddr, instructions per block, executions, instructions in all: one line
  # per block, hottest first, with the function that holds it.
  {
    echo "# vaddr insns_per_block executions insns function"
    grep -v '^#' "$out/prof.raw" | while read -r addr n execs total; do
      fn=$("$triple-addr2line" -f -C -e "$driver" "$addr" | head -n 1)
      echo "$addr $n $execs $total $fn"
    done
  } >"$out/prof.txt"
fi

# 4. Per call: (region - its empty loop) / calls; ratio to the baseline.
awk -v counts="$out/counts.txt" '
  FILENAME == counts { count[$1] = $2; next }
  $1 == "R" {
    k = $2; role = $3; name = $4; calls = $5
    if (!(k in count)) { print "missing count of region " k > "/dev/stderr"; exit 1 }
    c = count[k]
    if (role == "empty") empty[name] = c
    else if (role == "ours") { ours[name] = (c - empty[name]) / calls + 1; order[++n] = name }
    else if (role == "base_empty") bempty[name] = c
    else if (role == "base") { base[name] = (c - bempty[name]) / calls + 1; bname[name] = $7 }
  }
  END {
    for (i = 1; i <= n; i++) {
      m = order[i]
      r = base[m] > 0 ? ours[m] / base[m] : 0
      printf "%s\t%.1f\t%s\t%.1f\t%.2f\n", m, ours[m], bname[m], base[m], r
    }
  }' "$out/counts.txt" "$out/regions.txt" >"$out/rows.tsv.tmp"
mv "$out/rows.tsv.tmp" "$out/rows.tsv"

# Which commit, and the last one that changed the library itself.
library_paths=(CMakeLists.txt cmake include secmem postproc pcm simd plugin)
if [ -n "$build" ] && [ "$build" != "$out/lib" ]; then
  commit="the build in $build"
elif [ -n "$rev" ]; then
  commit="$(git -C "$root" rev-parse --short "$rev"), library as of $(git -C "$root" log -1 --format=%h "$rev" -- "${library_paths[@]}")"
elif [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  commit="$(git -C "$src" describe --always --dirty --exclude '*'), library as of $(git -C "$src" log -1 --format=%h -- "${library_paths[@]}")"
  [ -z "$(git -C "$src" status --porcelain -- "${library_paths[@]}")" ] || commit="$commit + uncommitted changes"
else
  commit="not a git tree"
fi
{
  echo "Instructions per call, $arch under $qemu, $rate Hz frames ($(( (20 * (rate / 1000)) & ~7 )) samples per channel), decode input at +$offset, sources: ${rev:-$src} ($commit)"
  echo
  awk -F'\t' -v before="$before" '
    before != "" && FILENAME == before { prev[$1] = $2; prevratio[$1] = $5; next }
    {
      split($1, parts, "/"); group = parts[1]
      if (group != last) {
        if (last != "") print ""
        if (before != "") {
          print "| case | before | instructions/call | baseline | baseline/call | before ratio | ratio |"
          print "|---|---:|---:|---|---:|---:|---:|"
        } else {
          print "| case | instructions/call | baseline | baseline/call | ratio |"
          print "|---|---:|---|---:|---:|"
        }
        last = group
      }
      if (before != "")
        printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, ($1 in prev) ? prev[$1] : "-", $2, $3, $4,
               ($1 in prevratio) ? prevratio[$1] : "-", $5
      else
        printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5
    }' ${before:+"$before"} "$out/rows.tsv"
} >"$out/table.md"
cat "$out/table.md"
echo
echo "rows: $out/rows.tsv  raw: $out/regions.txt $out/counts.txt"
[ $prof -eq 0 ] || { echo "hottest blocks: $out/prof.txt"; head -n 12 "$out/prof.txt"; }
