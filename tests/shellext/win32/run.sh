#!/usr/bin/env bash
# Builds the shell extensions with their Windows tests for both architectures
# and runs the tests under Wine, in a throw-away prefix with a scratch HOME,
# its own X server and the Japanese code page.
#
#   tests/shellext/win32/run.sh [i686|x86_64]...
#
# Needs the mingw-w64 compilers, Wine for both architectures, Xvfb and the
# ja_JP.UTF-8 locale (what scripts/setup-windows.sh installs).
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
arches=("$@")
((${#arches[@]})) || arches=(i686 x86_64)

scratch=$(mktemp -d /tmp/quib-shellext.XXXXXX)
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
mkdir -p "$HOME" "$WINEPREFIX"
display=$((100 + RANDOM % 800))
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

# One server for the many short test processes (else it stops after each).
wineserver -p5
timeout 180 wineboot -i >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true

status=0
for arch in "${arches[@]}"; do
  build=build-win-$arch/shellext
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S src/shellext -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" >/dev/null
  fi
  cmake --build "$build" -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  echo "== $arch"
  ctest --test-dir "$build" --output-on-failure >"$scratch/ctest-$arch.log" 2>&1 || status=1
  tr -d '\r' <"$scratch/ctest-$arch.log" | grep -E "tests passed|\*\*\*Failed|Failure|Expected|Which is|Value of|  Actual" || true
done
wineserver -w
exit $status
