#!/usr/bin/env bash
# Installs what is missing (only that), then configures and builds into the
# directory given as $1 with the CMake options that follow it.
#   QUIB_WITH_TEST_TOOLS=1  also installs the peer tools the tests compare against.
#   QUIB_QUIET=1            prints nothing when there is nothing to build.
set -euo pipefail

# What building and running quib need.
QUIB_PACKAGES=(
  cmake ninja-build g++ pkg-config libbz2-dev
)
# What the tests, the fuzz targets and the benchmarks need besides: the test
# framework, clang for fuzzing, and the peers that make and check fixtures.
QUIB_TEST_PACKAGES=(
  clang libclang-rt-14-dev libgtest-dev libbenchmark-dev zlib1g-dev
  tar bzip2 gzip ncompress zip unzip libarchive-tools
  cabextract gcab python3 hyperfine 7zip
  arj mscompress
  lbzip2 pigz tabix
  unar
  unar libarchive-tools
  jlha-utils openjdk-17-jdk-headless
  sharutils mpack macutils
  xvfb xclip xauth
)

wanted=("${QUIB_PACKAGES[@]}")
[ "${QUIB_WITH_TEST_TOOLS:-0}" = 1 ] && wanted+=("${QUIB_TEST_PACKAGES[@]}")
missing=()
for package in "${wanted[@]}"; do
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
elif [ "${QUIB_WITH_TEST_TOOLS:-0}" = 1 ] && grep -q 'GTest_DIR:PATH=GTest_DIR-NOTFOUND' "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" "$@" >/dev/null # configured by ./run.sh before GoogleTest was there
fi
if [ "${QUIB_QUIET:-0}" = 1 ]; then
  # Nothing to do is silent; a real build shows what it did (on stderr).
  if ! ninja -C "$build_dir" -n 2>/dev/null | grep -q 'no work to do'; then
    cmake --build "$build_dir" >&2
  fi
else
  cmake --build "$build_dir"
fi
