#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing
# fxjson; skips everything already present. Needs root or sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  wine wine32:i386
  libgtest-dev libcli11-dev
  libbenchmark-dev libbenchmark-dev:i386
  # Peers of the benchmarks (make bench). simdjson's development files take
  # one architecture only; the i386 build links its i386 runtime library.
  rapidjson-dev nlohmann-json3-dev libboost-json1.81-dev
  libsimdjson-dev libsimdjson14:i386
  gnuplot-nox
  clang libclang-rt-14-dev
  # make lint and make format.
  clang-tidy cppcheck clang-format
  lib32asan8 lib32ubsan1
  valgrind libc6-dbg:i386
  zip unzip python3
  # shasum, the other checker the release zip is checked with.
  perl
  "$@"
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
