#!/usr/bin/env bash
# bench/lzh.sh: -lh5- and -lh7- archives of 200 MB of text, records and noise
# (made by the Java lha of jlha-utils), and a -lh5- archive of a tree of
# 3,000 files: quib against 7-Zip, unar, bsdtar and jlha, single-threaded.
. "$(dirname "$0")/common.sh"
bench_init 7zz:7zip unar:unar bsdtar:libarchive-tools lha:jlha-utils
size_mb=${LZH_BENCH_MB:-200}
mkdir -p "$work/input" "$work/tree"
python3 - "$size_mb" "$work/input/data.bin" <<'PY'
import random, sys
random.seed(7)
size = int(sys.argv[1]) * 1048576
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 10)))
         for _ in range(4000)]
out = bytearray()
while len(out) < size:
    kind = random.random()
    if kind < 0.6:
        out += (' '.join(random.choice(words) for _ in range(random.randint(50, 400))) + '\n').encode()
    elif kind < 0.9:
        for _ in range(random.randint(20, 200)):
            out += b'%08d;%s;%d;%.3f\r\n' % (random.randint(0, 99999999), random.choice(words).encode(),
                                             random.randint(0, 1000), random.random())
    else:
        out += random.randbytes(random.randint(256, 4096))
open(sys.argv[2], 'wb').write(out[:size])
PY
for m in 5 7; do
  (cd "$work/input" && lha -ao$m "$work/lh$m.lzh" data.bin >/dev/null)
done
bench_tree "$work/tree"
(cd "$work/tree" && lha -ao5 "$work/tree.lzh" $(find . -type f | sed 's|^\./||' | sort) >/dev/null)
q="$quib $quib_args"
for m in 5 7; do
  bench_compare "$work/input" "LZH -lh$m-, $(stat -c %s "$work/lh$m.lzh") bytes" \
    quib "$q -sd {out} $work/lh$m.lzh" \
    "7zz -mmt1" "7zz x -mmt1 -bso0 $work/lh$m.lzh" \
    unar "unar -q -D $work/lh$m.lzh" \
    bsdtar "bsdtar -xf $work/lh$m.lzh" \
    jlha "lha -xq $work/lh$m.lzh"
done
bench_compare "$work/tree" "LZH -lh5- of a tree, $(find "$work/tree" -type f | wc -l) files" \
  quib "$q -sd {out} $work/tree.lzh" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/tree.lzh" \
  bsdtar "bsdtar -xf $work/tree.lzh"
