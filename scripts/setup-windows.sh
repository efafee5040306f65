#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need (only what is
# missing): the posix-thread mingw-w64 compilers, Wine for both
# architectures, Xvfb, fonts, the ja_JP.UTF-8 locale and the bzip2 source
# (libbz2 for mingw is not packaged; the build compiles it from this source).
#
#   scripts/setup-windows.sh [SOURCE_DIR]
#
# SOURCE_DIR (default build-win/src) receives the unpacked bzip2 source;
# its path is printed on the last line for -DQUIB_BZIP2_SOURCE.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=${1:-build-win/src}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt() { flock /tmp/apt.lock $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine64 wine32:i386 fonts-wine
  xvfb xauth xdotool imagemagick fonts-ipafont-gothic locales dpkg-dev
  cmake ninja-build googletest python3
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# deb-src lines for `apt-get source`, next to the binary ones.
sources=/etc/apt/sources.list.d/debian.sources
src_list=/etc/apt/sources.list.d/quib-deb-src.sources
need_update=0
if [ -f "$sources" ] && [ ! -f "$src_list" ]; then
  sed 's/^Types: deb$/Types: deb-src/' "$sources" | $sudo tee "$src_list" >/dev/null
  need_update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi
if ((${#missing[@]})) || ((need_update)); then
  echo "installing: ${missing[*]:-(source lists only)}" >&2
  apt update -q >/dev/null
  ((${#missing[@]})) && apt install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# Without the generated locale every non-ASCII name fails under Wine.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi

# The bzip2 source, unpacked once into the build tree.
mkdir -p "$source_root"
bzip2_dir=$(find "$source_root" -maxdepth 1 -type d -name 'bzip2-*' | head -n1)
if [ -z "$bzip2_dir" ] || [ ! -f "$bzip2_dir/bzlib.h" ]; then
  (cd "$source_root" && apt-get source -q bzip2 >/dev/null 2>&1)
  bzip2_dir=$(find "$source_root" -maxdepth 1 -type d -name 'bzip2-*' | head -n1)
fi
[ -f "$bzip2_dir/bzlib.h" ] || { echo "the bzip2 source could not be fetched" >&2; exit 1; }
realpath "$bzip2_dir"
