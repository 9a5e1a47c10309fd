#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when they are missing.
# As root it runs apt-get; otherwise it names what to install and fails.
set -euo pipefail
packages=(cmake make g++ gcc libgtest-dev libbenchmark-dev libsndfile1-dev
          gcc-arm-linux-gnueabi g++-arm-linux-gnueabi binutils-arm-linux-gnueabi
          gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
          clang libclang-rt-14-dev llvm-14 valgrind sox)
# The install checks: pkg-config for the consumer, dpkg-shlibdeps for the package's dependencies.
packages+=(pkgconf dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
