#!/usr/bin/env bash
# bench/arj.sh [MB]: ten files of text and repeated noise (MB in all, default
# 200) packed by arj with method 1 (the Huffman method) and 4 (the fast one):
# quib against arj, 7-Zip and unar, single-threaded. A peer that cannot read
# an archive is named and left out.
. "$(dirname "$0")/common.sh"
bench_init arj:arj 7zz:7zip unar:unar
mb=${1:-200}
mkdir -p "$work/in"
python3 - "$work/in" "$mb" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(4000)]
for n in range(10):
    with open(f'{path}/part{n}.dat', 'wb') as f:
        left = mb * 100 * 1000
        while left > 0:
            if rng.random() < 0.8:
                chunk = (' '.join(rng.choice(words) for _ in range(2000)) + '\n').encode()
            else:
                chunk = rng.randbytes(2048) * 4
            chunk = chunk[:left]
            f.write(chunk)
            left -= len(chunk)
PY
q="$quib $quib_args"
for method in 4 1; do
  archive="$work/m$method.arj"
  (cd "$work/in" && arj a -m$method -y "$archive" part*.dat >/dev/null)
  peers=()
  for peer in "arj|arj e -y $archive" "7zz -mmt1|7zz e -mmt1 -bso0 $archive" "unar|unar -q -D $archive"; do
    name=${peer%%|*} command=${peer#*|}
    probe=$(mktemp -d "$work/probe-XXXXXX")
    if (cd "$probe" && $command >/dev/null 2>&1) && diff -rq "$probe" "$work/in" >/dev/null; then
      peers+=("$name" "$command")
    else
      echo "method $method: $name does not read this archive; left out"
    fi
    rm -rf "$probe"
  done
  bench_compare "$work/in" "ARJ method $method, $(stat -c %s "$archive") bytes" \
    quib "$q -sd {out} $archive" "${peers[@]}"
done
