#!/usr/bin/env bash
# The cost of the progress status line: the same extraction of a large tar,
# interactive (status line refreshed every 100 ms by its own thread) against
# -i-, both inside a pseudo-terminal made by script(1). Target: at most 2%.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-800}
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
command -v hyperfine >/dev/null || { sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo; $sudo apt-get install -y -q hyperfine >/dev/null; }
quib=$PWD/build/quib

work=$(mktemp -d /tmp/quib-bench-progress-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
for i in $(seq 8); do head -c $((size_mb / 8))M /dev/urandom > "$work/src/part$i.bin"; done
for i in $(seq 2000); do echo "small $i" > "$work/src/s$i.txt"; done
tar cf "$work/big.tar" -C "$work/src" .
rm -rf "$work/src"
. bench/settings.sh
bench_settings "$work" '"ConfirmOverwrite"=dword:00000000'
hyperfine --warmup 1 --runs 7 --export-json "$work/times.json" \
  --prepare "rm -rf '$work/out'" \
  -n "with status line" "script -qec \"$quib -sd '$work/out' '$work/big.tar'\" /dev/null" \
  -n "no status line" "script -qec \"$quib -i- -sd '$work/out' '$work/big.tar'\" /dev/null"

python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
a, b = runs["with status line"], runs["no status line"]
print(f"with status line {a:.3f} s, -i- (no status line) {b:.3f} s; overhead {(a / b - 1) * 100:+.2f}%")
PY
