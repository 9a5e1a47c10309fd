#!/usr/bin/env bash
# Checks a native build the way someone outside the project meets it:
#   1. `cmake --install` into a temporary prefix, which is then moved
#      elsewhere: everything below runs from the moved tree;
#   2. no installed file holds the path of the build, the sources or the
#      original prefix;
#   3. a find_package consumer and a pkg-config consumer
#      (tests/consumers/) build against the tree and load its plug-in;
#   4. the installed programs run: zq_pcm_selftest with its default plug-in
#      path, zq_pcm_host --version, selftest and info (when the tools are built), and
#      the self-test beside a copy of the plug-in in one directory, as on a
#      device;
#   5. `cpack -G DEB` builds the Debian package; its files (dpkg-deb -c) must
#      be exactly those of install_manifest.txt, it declares libc6 (and
#      libsndfile1 with the tools), and its unpacked self-test passes.
# Any failure fails the script; every step's log is kept on failure.
# Usage: scripts/run_install_checks.sh BUILD_DIR   (a configured, built tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "$build is not a CMake build tree" >&2; exit 2; }
if grep -q '^CMAKE_CROSSCOMPILING_EMULATOR:' "$cache" ||
   grep -q '^CMAKE_TOOLCHAIN_FILE:' "$cache"; then
  echo "$build is a cross build; the install checks run the installed programs natively" >&2
  exit 2
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")

work=$(mktemp -d "${TMPDIR:-/tmp}/zq_install_checks.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run NAME COMMAND...: runs quietly into a log, shows the log on failure.
run() {
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    return 0
  fi
  fail "$name: $*"
  tail -n 30 "$work/$name.log"
  return 1
}

echo "--- install into a temporary prefix, then move it"
stage="$work/stage"
run install cmake --install "$build" --prefix "$stage" || exit 1
manifest="$build/install_manifest.txt"
sed "s|^$stage/||" "$manifest" | sort >"$work/manifest.txt"
prefix="$work/moved/prefix"
mkdir -p "$work/moved"
mv "$stage" "$prefix"
echo "installed $(wc -l <"$work/manifest.txt") files"

echo "--- no build, source or prefix path in the installed files"
while IFS= read -r file; do
  if grep -qF -e "$build" -e "$root" -e "$stage" "$prefix/$file"; then
    fail "$file holds a path of the build, the sources or the install prefix"
  fi
done <"$work/manifest.txt"

echo "--- consumers"
if run cmake-consumer-configure cmake -S "$root/tests/consumers/cmake" -B "$work/cmake-consumer" \
       -DCMAKE_PREFIX_PATH="$prefix" &&
   run cmake-consumer-build cmake --build "$work/cmake-consumer" &&
   run cmake-consumer-run "$work/cmake-consumer/plugin_consumer"; then
  cat "$work/cmake-consumer-run.log"
fi
pcdir=$(dirname "$(grep '/zq_pcm_decode\.pc$' "$work/manifest.txt")")
mkdir -p "$work/pkgconfig-consumer"
export PKG_CONFIG_PATH="$prefix/$pcdir"
if [ "$(pkg-config --modversion zq_pcm_decode 2>/dev/null)" != "$version" ]; then
  fail "pkg-config --modversion zq_pcm_decode is not $version"
fi
if run pkgconfig-consumer-build make -C "$root/tests/consumers/pkgconfig" OUT="$work/pkgconfig-consumer" &&
   run pkgconfig-consumer-run "$work/pkgconfig-consumer/plugin_consumer"; then
  cat "$work/pkgconfig-consumer-run.log"
fi
unset PKG_CONFIG_PATH

echo "--- installed programs"
if run installed-selftest "$prefix/bin/zq_pcm_selftest"; then
  tail -n 1 "$work/installed-selftest.log"
fi
if [ -x "$prefix/bin/zq_pcm_host" ]; then
  if run installed-host-version "$prefix/bin/zq_pcm_host" --version; then
    if grep -qF "$version" "$work/installed-host-version.log"; then
      head -n 1 "$work/installed-host-version.log"
    else
      fail "zq_pcm_host --version does not name $version: $(cat "$work/installed-host-version.log")"
    fi
  fi
  if run installed-host-selftest "$prefix/bin/zq_pcm_host" selftest; then
    echo "zq_pcm_host selftest: $(tail -n 1 "$work/installed-host-selftest.log")"
  fi
  if run installed-host-info "$prefix/bin/zq_pcm_host" info --channels 2 --rate 44100 --bits 16; then
    grep -q '35200' "$work/installed-host-info.log" ||
      fail "zq_pcm_host info does not report the 35200-byte maximum output: $(cat "$work/installed-host-info.log")"
  fi
fi
mkdir -p "$work/device"
cp "$prefix/bin/zq_pcm_selftest" "$prefix/$(grep '/libZQ\.AUDIO\.PCM\.decode\.so$' "$work/manifest.txt")" \
   "$work/device/"
if run device-layout-selftest "$work/device/zq_pcm_selftest"; then
  echo "beside the plug-in: $(tail -n 1 "$work/device-layout-selftest.log")"
fi

echo "--- Debian package"
if run cpack bash -c "cd '$build' && cpack -G DEB -B '$work/deb'"; then
  deb=$(ls "$work"/deb/*.deb)
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  # Files and links, without the leading ./usr/ (CPACK_PACKAGING_INSTALL_PREFIX).
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$work/deb-files.txt"
  if ! diff -u "$work/manifest.txt" "$work/deb-files.txt" >"$work/deb-diff.txt"; then
    fail "the package's files differ from install_manifest.txt:"
    cat "$work/deb-diff.txt"
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *libc6* ]] || fail "the package does not depend on libc6: $depends"
  if [ -x "$prefix/bin/zq_pcm_host" ]; then
    [[ "$depends" == *libsndfile1* ]] || fail "the package does not depend on libsndfile1: $depends"
  fi
  dpkg-deb -x "$deb" "$work/deb/root"
  if run deb-selftest "$work/deb/root/usr/bin/zq_pcm_selftest"; then
    echo "unpacked package: $(tail -n 1 "$work/deb-selftest.log")"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "install checks: $failures failed (logs in $work)"
  exit 1
fi
rm -rf "$work"
echo "install checks passed: install, relocation, consumers, installed programs, Debian package"
