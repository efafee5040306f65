#!/usr/bin/env bash
# bench/progress.sh [SIZE_MB]: what the status line costs. The same tar of
# eight large and 2,000 small files (SIZE_MB in all, default 800) extracted
# on a terminal (script(1)) with the status line and with -i- (none).
. "$(dirname "$0")/common.sh"
bench_init script:bsdutils
size_mb=${1:-800}
mkdir -p "$work/src"
for i in $(seq 8); do head -c $((size_mb / 8))M /dev/urandom >"$work/src/part$i.bin"; done
for i in $(seq 2000); do echo "small $i" >"$work/src/s$i.txt"; done
tar cf "$work/big.tar" -C "$work/src" .
RUNS=${RUNS:-7} bench_compare "$work/src" "status line on a terminal, $size_mb MiB" \
  "with status line" "script -qec \"$quib -c- -sd {out} $work/big.tar\" /dev/null" \
  "no status line (-i-)" "script -qec \"$quib -i- -c- -sd {out} $work/big.tar\" /dev/null"
