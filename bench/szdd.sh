#!/usr/bin/env bash
# bench/szdd.sh [MB]: one SZDD file of MB (default 50) of text and repeated
# noise, made by mscompress: quib against msexpand.
. "$(dirname "$0")/common.sh"
bench_init mscompress:mscompress
mb=${1:-50}
mkdir -p "$work/expect"
python3 - "$work/expect/DATA.BIN" "$mb" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(4000)]
with open(path, 'wb') as f:
    left = mb * 1000 * 1000
    while left > 0:
        if rng.random() < 0.8:
            chunk = (' '.join(rng.choice(words) for _ in range(2000)) + '\r\n').encode()
        else:
            chunk = rng.randbytes(2048) * 4
        chunk = chunk[:left]
        f.write(chunk)
        left -= len(chunk)
PY
# The missing last letter of the name goes into the header, as compress.exe -r does.
cp "$work/expect/DATA.BIN" "$work/DATA.BIN"
(cd "$work" && mscompress DATA.BIN && mv DATA.BIN_ DATA.BI_ && printf 'N' | dd of=DATA.BI_ bs=1 seek=9 conv=notrunc status=none)
rm "$work/DATA.BIN"
bench_compare "$work/expect" "SZDD, $(stat -c %s "$work/DATA.BI_") bytes" \
  quib "$quib $quib_args -sd {out} $work/DATA.BI_" \
  msexpand "msexpand < $work/DATA.BI_ > DATA.BIN"
