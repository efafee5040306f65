#!/usr/bin/env bash
# bench/text.sh: 73 MB of random bytes as uuencode (sharutils), MIME base64
# (mpack) and BinHex (macutils): quib against uudecode, munpack and hexbin.
. "$(dirname "$0")/common.sh"
bench_init uuencode:sharutils mpack:mpack binhex:macutils
mkdir -p "$work/expect"
head -c 73000000 /dev/urandom >"$work/expect/payload.bin"
(cd "$work/expect" && uuencode payload.bin payload.bin >"$work/big.uue" && mpack -s bench -o "$work/big.eml" payload.bin \
  && binhex -d payload.bin >"$work/big.hqx")
q="$quib $quib_args"
bench_compare "$work/expect" "uuencode, $(stat -c %s "$work/big.uue") bytes" \
  quib "$q -sd {out} $work/big.uue" uudecode "uudecode $work/big.uue"
bench_compare "$work/expect" "MIME base64, $(stat -c %s "$work/big.eml") bytes" \
  quib "$q -sd {out} $work/big.eml" munpack "munpack -q $work/big.eml"
bench_compare "$work/expect" "BinHex, $(stat -c %s "$work/big.hqx") bytes" \
  quib "$q -sd {out} $work/big.hqx" hexbin "hexbin -d $work/big.hqx && mv payload.bin.data payload.bin"
