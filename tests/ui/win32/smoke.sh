#!/usr/bin/env bash
# Smoke tests of the real quib.exe under Wine, driven from outside with
# xdotool as a user would: an overwrite question answered, a password typed,
# the destination chosen, Cancel confirmed, the log window read. Every
# dialog met is photographed into BUILD_DIR/shots/ (for a person to look
# at; nothing compares them). The in-process dialog tests run first, with
# their own photographs of the save-as dialog.
#
#   tests/ui/win32/smoke.sh BUILD_DIR        (a Windows build: quib.exe, quib_dialog_tests.exe)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "$here/../../data" && pwd)
shots=$build/shots
work=$(mktemp -d /tmp/quib-smoke.XXXXXX)
mkdir -p "$shots" "$work/home"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ja_JP.UTF-8 HOME=$work/home

display=:$((100 + RANDOM % 400))
# No key auto-repeat: on a loaded machine a key held between xdotool's press
# and release would repeat, and the extra Return answers the next box unseen.
Xvfb "$display" -screen 0 1024x768x24 -r >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1

timeout 120 wineboot -i >/dev/null 2>&1 || true
wineserver -p5 || true
reg() { timeout 30 wine reg add 'HKCU\Software\Larkspire\quib' /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The window titled exactly $1, once it shows (empty after 60 s: a loaded
# machine makes Wine slow to map a window). xdotool gives up at its first X
# error, and a window destroyed while it walks the tree is one (BadWindow):
# the question just answered and the progress window close right before the
# success message opens. So each search is a single pass, retried until the
# time is out, never --sync.
window() {
  local deadline=$((SECONDS + 60)) id
  while :; do
    id=$(timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ "$SECONDS" -lt "$deadline" ] || return 0
    sleep 0.2
  done
}
# The titles of the visible windows, for a failure's report (retried like a search).
visible_names() {
  local i names=
  for i in 1 2 3 4 5; do
    names=$(timeout 10 xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null) && break
    sleep 0.2
  done
  tr '\n' '|' <<<"$names"
}
shot() { import -window "$1" "$shots/$2.png" 2>/dev/null || true; }
# Waits for the window, photographs it, focuses it and sends the keys.
answer() {
  local id
  id=$(window "$1")
  if [ -z "$id" ]; then
    fail "no window \"$1\"; the visible ones: $(visible_names)"
    import -window root "$shots/missing-$2.png" 2>/dev/null || true
    return 1
  fi
  shot "$id" "$2"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  shift 2
  [ $# -gt 0 ] && xdotool key --delay 50 "$@"
  return 0
}
quib() { timeout 120 wine "$build/quib.exe" "$@" >/dev/null 2>&1; }
winpath() { echo "Z:${1//\//\\}"; }

echo "-- in-process dialog tests"
QUIB_SHOTS=$(winpath "$shots") timeout 300 wine "$build/tests/ui/win32/quib_dialog_tests.exe" 2>&1 | tr -d '\r' |
  grep -a -E '^\[  (PASSED|FAILED) ' || fail "the dialog tests"
for bmp in "$shots"/*.bmp; do
  [ -e "$bmp" ] && /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
done

# Past the first start (whose wizard would wait for a user): the values the
# test needs; the others take their defaults.
reg FirstRun REG_DWORD 0
reg AutoCreate REG_DWORD 0
reg AutoOpen REG_DWORD 0
reg ConfirmOverwrite REG_DWORD 1
reg ConfirmSuccess REG_DWORD 1
reg Destination REG_DWORD 0
reg PasswordModeDefault REG_DWORD 2 # the password dialog offers "this archive"
mkdir -p "$work/src" "$work/out"
reg Path REG_SZ "$(winpath "$work/out")"

echo "-- overwrite answered with Yes, then the success message"
printf 'new x\n' >"$work/src/x.txt"
tar cf "$work/a.tar" -C "$work/src" x.txt
printf 'old\n' >"$work/out/x.txt"
quib "$(winpath "$work/a.tar")" &
pid=$!
answer "上書き確認" overwrite Return && answer "確認" success Return
wait $pid || true
[ "$(cat "$work/out/x.txt")" = "new x" ] && pass "overwrite" || fail "overwrite: x.txt holds $(cat "$work/out/x.txt")"

echo "-- password typed once, masked"
rm -f "$work/out/"*
quib "$(winpath "$data/zip/encrypted-stored.zip")" &
pid=$!
if answer "パスワードの入力" password; then
  xdotool type --delay 20 "pass-public"
  shot "$(window "パスワードの入力")" password-typed
  xdotool key Return
fi
answer "確認" password-success Return || true
wait $pid || true
[ "$(find "$work/out" -type f | wc -l)" = 2 ] && [ "$(stat -c %s "$work/out/readme.txt" 2>/dev/null)" = 3000 ] &&
  pass "password" || fail "password: the members were not both extracted"

echo "-- destination asked (-s1), the typed folder used"
mkdir -p "$work/chosen"
quib -s1 "$(winpath "$work/a.tar")" &
pid=$!
if answer "解凍先の指定" destination; then
  xdotool key End shift+Home
  xdotool type --delay 10 "$(winpath "$work/chosen")"
  xdotool key Return
fi
answer "確認" destination-success Return || true
wait $pid || true
[ -f "$work/chosen/x.txt" ] && pass "destination" || fail "destination: nothing in the chosen folder"

echo "-- Cancel confirmed with Yes during a long extraction, the log shown"
mkdir -p "$work/many"
for i in $(seq 1 3000); do printf 'member %s\n' "$i" >"$work/many/m$i.txt"; done
tar cf "$work/many.tar" -C "$work/many" .
rm -rf "$work/out" && mkdir -p "$work/out"
quib "$(winpath "$work/many.tar")" &
pid=$!
if answer "quib 進行状況" progress; then
  xdotool key Escape
  answer "確認" cancel-question Return && answer "エラーログ" log
  id=$(window "エラーログ")
  [ -n "$id" ] && xdotool windowfocus --sync "$id" key Return
fi
wait $pid || true
n=$(find "$work/out" -type f | wc -l)
[ "$n" -lt 3000 ] && pass "cancel ($n of 3000 members written)" || fail "cancel: all members were written"

wineserver -w || true
echo "shots in $shots: $(ls "$shots" | tr '\n' ' ')"
[ "$failures" -eq 0 ]
