#!/usr/bin/env bash
# Checks the shipped plug-in's binary interface:
#   - exactly the names of the export map are exported, nothing else;
#   - the only NEEDED entry is libc (no C++ runtime, libgcc_s or libm);
#   - no reference to the C++ runtime;
#   - no constructor or destructor of our own and no writable data of our own
#     (the entry record may live only in relocation-read-only data).
# Usage: check_binary_interface.sh MODULE EXPORT_MAP OBJECT...
# ZQ_BINUTILS_PREFIX selects cross binutils (e.g. arm-linux-gnueabi-).
set -u
module=$1 map=$2
shift 2
prefix=${ZQ_BINUTILS_PREFIX:-}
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

# __cxa_finalize is libc's, referenced weakly by the toolchain's start-up files.
undefined=$("$readelf" --dyn-syms -W "$module" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
cxx=$(echo "$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind)' | grep -vx '__cxa_finalize' || true)
[ -z "$cxx" ] || fail "references to the C++ runtime or unwinder: $(echo $cxx)"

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

if [ "$failures" -ne 0 ]; then
  echo "$failures binary-interface check(s) failed for $module"
  exit 1
fi
echo "binary interface of $(basename "$module"): $(echo "$exported" | wc -l) exported names, NEEDED: $(echo $needed)"
