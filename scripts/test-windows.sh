#!/usr/bin/env bash
# Builds quib.exe and the test suite for Windows (i686 and x86_64) and runs
# the tests under Wine: one throw-away prefix with a scratch HOME and an Xvfb
# of its own, ctest per architecture, the system code page 932 (Japanese)
# and, for the 32-bit program, 1252 as well. Ends with one line
# "N passed, N failed".
#
#   scripts/test-windows.sh            build and test
#   QUIB_CORPUS=DIR scripts/test-windows.sh
#                                     also extract the corpus in DIR with
#                                     quib.exe (scripts/wine-quib)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bzip2_source=$(scripts/setup-windows.sh build-win/src | tail -n1)
for arch in i686 x86_64; do
  dir=build-win/$arch
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$arch.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIB_BZIP2_SOURCE="$bzip2_source" >/dev/null
  fi
  ninja -C "$dir" -j "$jobs" >/dev/null
done

scratch=$(mktemp -d /tmp/quib-wine-XXXXXX)
xvfb_pid=
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
source scripts/wine-env.sh "$scratch"

display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -r -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

# A persistent server: Debian's wrapper would otherwise stop it after every program.
mkdir -p "$WINEPREFIX"
wineserver -p5
timeout 300 wine wineboot -i >/dev/null 2>&1
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
# No window manager: without Managed=N Wine waits 2 s whenever a window closes.
cat >"$scratch/wine.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
wine_import "$scratch/wine.reg"
wine_import "$PWD/tests/data/windows/settings.reg"

passed=0
failed=0
# One test at a time: the tests of a prefix share its one registry. A test
# that fails runs once more: now and then Wine cannot start a program at all
# ("ShellExecuteEx" fails with an internal error, the test never ran); the
# first failure stays in the kept log.
run_suite() { # architecture, locale, ctest options
  local log="$scratch/ctest-$1-$2.log"
  LANG=$2 LC_ALL=$2 ctest --test-dir "build-win/$1" -j 1 --timeout 120 --output-on-failure --repeat until-pass:2 \
    "${@:3}" >"$log" 2>&1 || true
  cp "$log" "build-win/ctest-$1-$2.log" # kept for a look at what failed
  tr -d '\r' <"$log" | grep -E '^(The following tests FAILED|[[:space:]]+[0-9]+ - )' || true
  local line total bad
  line=$(tr -d '\r' <"$log" | grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n1)
  if [ -z "$line" ]; then
    echo "$1 ($2): no test summary" >&2
    tail -n 20 "$log" >&2
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  echo "$1 ($2): $line" >&2
  [ "$bad" -eq 0 ] || tr -d '\r' <"$log" | grep -a -A6 -E ': Failure$' | head -n 60 >&2 || true
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}
run_suite i686 ja_JP.UTF-8
run_suite x86_64 ja_JP.UTF-8
run_suite i686 C.UTF-8

# The real quib.exe driven from outside with xdotool (its own prefix and Xvfb).
# A failed round is reported and gets one more, for what Wine itself does
# now and then under load; both logs are kept for a look at what failed.
smoke_round() { tests/ui/win32/smoke.sh build-win/i686 >"build-win/smoke-$1.log" 2>&1; }
rm -f build-win/smoke-*.log
if smoke_round 1 || { grep -a -E '^FAIL:' build-win/smoke-1.log >&2; echo "smoke: round 1 failed, one more" >&2; smoke_round 2; }; then
  passed=$((passed + 1))
  echo "smoke: passed" >&2
else
  failed=$((failed + 1))
  echo "smoke: failed" >&2
  grep -a -E '^(FAIL|ok):' build-win/smoke-2.log >&2 || tail -n 20 build-win/smoke-2.log >&2
fi


if [ -n "${QUIB_CORPUS:-}" ]; then
  for arch in i686 x86_64; do
    if QUIB_WINE_EXE="$PWD/build-win/$arch/quib.exe" python3 "$QUIB_CORPUS/../tools/check-corpus.py" \
        --quib "$PWD/scripts/wine-quib" --corpus "$QUIB_CORPUS" --names >"$scratch/corpus-$arch.log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
    tail -n 1 "$scratch/corpus-$arch.log" >&2
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
