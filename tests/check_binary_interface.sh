#!/usr/bin/env bash
# Checks the shipped plug-in's binary interface:
#   - exactly the names of the export map are exported, nothing else;
#   - the only NEEDED entry is libc (no C++ runtime, libgcc_s or libm);
#   - no reference to the C++ runtime;
#   - every undefined name is one of an explicit list of C library functions
#     that Android's libc (bionic) exports at API level 21 as glibc does;
#   - no constructor or destructor of our own and no writable data of our own
#     (the entry record may live only in relocation-read-only data);
#   - x86-64: 32-byte (ymm) instructions only in the AVX2 forms that the loader
#     picks for CPUs that have it, none leaked into code every CPU runs (an
#     inline function compiled for AVX2 and merged with the plain copy).
# Usage: check_binary_interface.sh MODULE EXPORT_MAP OBJECT...
# ZQ_BINUTILS_PREFIX selects cross binutils (e.g. arm-linux-gnueabi-); when
# that objdump cannot read the module, the prefix follows the module's machine.
set -u
module=$1 map=$2
shift 2
prefix=${ZQ_BINUTILS_PREFIX:-}
if ! "${prefix}objdump" -f "$module" >/dev/null 2>&1; then
  case "$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')" in
    ARM) prefix=arm-linux-gnueabi- ;;
    AArch64) prefix=aarch64-linux-gnu- ;;
    *) prefix= ;;
  esac
fi
readelf=${prefix}readelf
objdump=${prefix}objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort -u)
# Defined (non-UND) global or weak dynamic symbols.
exported=$("$readelf" --dyn-syms -W "$module" |
  awk '$5 == "GLOBAL" || $5 == "WEAK" { if ($7 != "UND") { sub(/@.*/, "", $8); print $8 } }' | sort -u)

extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
[ -z "$extra" ] || fail "exported but not part of the interface: $(echo $extra)"
[ -z "$missing" ] || fail "interface names not exported: $(echo $missing)"

needed=$("$readelf" -d -W "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so|libc.so.*) ;;
    *) fail "NEEDED entry other than libc: $lib" ;;
  esac
done

# __cxa_finalize and __cxa_atexit are libc's, referenced by the toolchain's start-up files.
undefined=$("$readelf" --dyn-syms -W "$module" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
cxx=$(echo "$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind)' | grep -vxE '__cxa_(finalize|atexit)' || true)
[ -z "$cxx" ] || fail "references to the C++ runtime or unwinder: $(echo $cxx)"

# The C library functions the plug-in may take, each exported by bionic at
# API level 21 as well as by glibc:
#   malloc free                       the decoder handle
#   memcpy memset memmove memchr      the memory functions and the framed-stream
#                                     scan (memmove: compilers turn copy loops into it)
#   printf puts                       the adapter's diagnostic lines
#   raise                             32-bit ARM with GCC: libgcc's division-by-zero
#                                     hook, linked in statically with the division helpers
#   __cxa_finalize __cxa_atexit       the toolchain's start-up files (crtbegin)
#   __stack_chk_fail __stack_chk_guard  stack protector, on by default in the NDK
#   __memcpy_chk __memmove_chk __memset_chk  _FORTIFY_SOURCE, on by default in the
#                                     NDK (bionic has them from API level 17)
# Names only glibc has (__printf_chk and glibc's other fortified functions,
# __isoc99_*) and anything else fail.
allowed_libc="malloc free memcpy memset memmove memchr printf puts raise __cxa_finalize __cxa_atexit
  __stack_chk_fail __stack_chk_guard __memcpy_chk __memmove_chk __memset_chk"
# Weak references of GCC's start-up files, left unresolved where nothing defines them.
allowed_weak="_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __gmon_start__"
undefined_of() {  # BINDING: the module's undefined names of that binding, unversioned
  "$readelf" --dyn-syms -W "$module" | awk -v b="$1" '$7 == "UND" && $5 == b { sub(/@.*/, "", $8); print $8 }' | sort -u
}
words() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -u; }
strong_undefined=$(undefined_of GLOBAL)
not_allowed=$(comm -23 <(words $strong_undefined) <(words $allowed_libc))
[ -z "$not_allowed" ] || fail "undefined names outside the C library functions allowed: $(echo $not_allowed)"
not_allowed=$(comm -23 <(words $(undefined_of WEAK)) <(words $allowed_libc $allowed_weak))
[ -z "$not_allowed" ] || fail "weak undefined names outside the allowed ones: $(echo $not_allowed)"

# Undefined C++ names are fine only when another of our objects defines them.
defined_here=$(for obj in "$@"; do "$objdump" -t "$obj" | awk '$0 !~ /\*UND\*/ { print $NF }'; done | sort -u)
for obj in "$@"; do
  objref=$("$objdump" -t "$obj" | awk '$0 ~ /\*UND\*/ { print $NF }' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind)' |
    sort -u | comm -23 - <(echo "$defined_here") || true)
  [ -z "$objref" ] || fail "$(basename "$obj") references the C++ runtime: $(echo $objref)"
  sections=$("$readelf" -S -W "$obj")
  if echo "$sections" | grep -qE '\.(init_array|fini_array|ctors|dtors)'; then
    fail "$(basename "$obj") has a constructor or destructor section"
  fi
  # Symbols in writable sections; relocation-read-only data is write-protected after loading.
  writable=$("$objdump" -t "$obj" | awk '$0 ~ / \.(data|bss|tbss|tdata)/ && $0 !~ /\.data\.rel\.ro/ && $NF !~ /^\./ { print $NF }')
  [ -z "$writable" ] || fail "$(basename "$obj") has writable data: $(echo $writable)"
done

if [ "$("$readelf" -h "$module" | sed -n 's/^ *Machine: *//p')" = "Advanced Micro Devices X86-64" ]; then
  wide=$("$objdump" -d --no-show-raw-insn "$module" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = $2 } /%ymm/ { print fn }' | sort -u | grep -v '^<_ZN2zq4simd8wide_x864avx2' || true)
  [ -z "$wide" ] || fail "32-byte vector code outside the AVX2 forms: $(echo $wide)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures binary-interface check(s) failed for $module"
  exit 1
fi
echo "binary interface of $(basename "$module"): $(echo "$exported" | wc -l) exported names, NEEDED: $(echo $needed)," \
     "from the C library: $(echo $strong_undefined)"
