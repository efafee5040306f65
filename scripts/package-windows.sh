#!/usr/bin/env bash
# Builds the Windows release for both architectures and writes
# dist/quib-1.5.2-win32.zip:
#
#   quib-1.5.2/quib.exe quib_ctx.dll quib_dnd.dll README.txt   32-bit
#   quib-1.5.2/x64/quib.exe quib_ctx.dll quib_dnd.dll          64-bit
#
# The 64-bit folder is complete on its own: 64-bit Explorer loads only 64-bit
# extensions, and an extension starts the quib.exe beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=1.5.2
name=quib-$version

bzip2_source=()
if [ -x scripts/setup-windows.sh ]; then
  bzip2_source=(-DQUIB_BZIP2_SOURCE="$(scripts/setup-windows.sh build-release/src | tail -n1)")
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/x64"

for arch in i686 x86_64; do
  build=build-release/$arch
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" "${bzip2_source[@]}" >/dev/null
  fi
  cmake --build "$build" --target quib quib_ctx quib_dnd
  target=$stage/$name
  [ "$arch" = x86_64 ] && target=$stage/$name/x64
  for file in quib.exe quib_ctx.dll quib_dnd.dll; do
    [ -f "$build/$file" ] || { echo "$build/$file was not built" >&2; exit 1; }
    "$arch-w64-mingw32-strip" -o "$target/$file" "$build/$file"
  done
done

# The user's README, in the code page and line ends of the systems it is for.
iconv -f UTF-8 -t CP932 <<'TEXT' | sed 's/$/\r/' >"$stage/$name/README.txt"
quib 1.5.2 - アーカイブ解凍ツール

■ 内容
  quib.exe       本体
  quib_ctx.dll   右クリックメニュー「quib で解凍」
  quib_dnd.dll   右ドラッグメニュー「quib でここに解凍」
  x64\           64 ビット版 Windows 用の同じ 3 ファイル

■ インストール
  好きなフォルダにこのフォルダごとコピーして、quib.exe を起動してください。
  初回起動時のウィザードで、ショートカット、右クリックメニュー、
  関連付けを設定できます（あとから設定画面でも変更できます）。
  64 ビット版 Windows では x64 フォルダの quib.exe を使ってください。

  メニューを手動で登録する場合は、DLL のあるフォルダで
    regsvr32 quib_ctx.dll
    regsvr32 quib_dnd.dll
  を実行します（64 ビット版 Windows では x64 フォルダの DLL を登録）。

■ アンインストール
  quib.exe を起動し、設定画面で設定を削除してください
  （ショートカット、メニュー、関連付けが元に戻ります）。
  手動で登録したメニューは
    regsvr32 /u quib_ctx.dll
    regsvr32 /u quib_dnd.dll
  で解除します。そのあとフォルダごと削除してください。

■ 設定
  設定はレジストリ HKEY_CURRENT_USER\Software\Larkspire\quib に保存されます。
TEXT

mkdir -p dist
rm -f "dist/$name-win32.zip"
(cd "$stage" && zip -q -X -r "$root/dist/$name-win32.zip" "$name")
unzip -l "dist/$name-win32.zip"
