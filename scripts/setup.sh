#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing), then
# configures and builds into the directory given as $1 with the CMake
# options that follow it.
set -euo pipefail

# Build tools and libraries, then the peer tools the tests compare against.
QUIB_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libbenchmark-dev libbz2-dev zlib1g-dev
  tar bzip2 gzip ncompress zip unzip
  cabextract gcab python3 hyperfine 7zip
  arj mscompress
  unar libarchive-tools
  jlha-utils openjdk-17-jdk-headless
  7zip
  sharutils mpack macutils
  xvfb xclip xauth
)

missing=()
for package in "${QUIB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi

build_dir=$1
shift
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$build_dir"
