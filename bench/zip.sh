#!/usr/bin/env bash
# bench/zip.sh: the inflate, stored and LZW paths against the usual tools,
# single-threaded unless named, on the same 200 MB of mixed data:
#   a deflate -6 ZIP      quib vs unzip, 7-Zip (1 thread and all), bsdtar
#   a stored ZIP          quib vs unzip, 7-Zip, cp (the floor)
#   the same data as .gz  quib vs gzip -d, libdeflate-gunzip, pigz -d, 7-Zip
#   the same data as .Z   quib vs uncompress (ncompress), 7-Zip
#   a tree of 3,000 files as a deflate ZIP: quib vs unzip, bsdtar, 7-Zip
. "$(dirname "$0")/common.sh"
bench_init libdeflate-gunzip:libdeflate-tools unzip:unzip zip:zip 7zz:7zip gzip:gzip compress:ncompress \
  pigz:pigz bsdtar:libarchive-tools
size=${BENCH_SIZE:-200000000}
mkdir -p "$work/expect" "$work/tree"
bench_mixed "$work/expect/data.bin" "$size"
(cd "$work/expect" && zip -q -6 ../data.zip data.bin && zip -q -0 ../stored.zip data.bin)
gzip -6 -c "$work/expect/data.bin" >"$work/data.bin.gz"
compress -c "$work/expect/data.bin" >"$work/data.bin.Z"
bench_tree "$work/tree"
(cd "$work/tree" && zip -q -r -6 ../tree.zip .)
q="$quib $quib_args"

bench_compare "$work/expect" "ZIP deflate -6, $(stat -c %s "$work/data.zip") bytes" \
  quib "$q -sd {out} $work/data.zip" \
  unzip "unzip -qq $work/data.zip" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/data.zip" \
  "7zz (all threads)" "7zz x -bso0 $work/data.zip" \
  bsdtar "bsdtar -xf $work/data.zip"
bench_compare "$work/expect" "ZIP stored, $(stat -c %s "$work/stored.zip") bytes" \
  quib "$q -sd {out} $work/stored.zip" \
  cp "cp $work/expect/data.bin ." \
  unzip "unzip -qq $work/stored.zip" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/stored.zip"
bench_compare "$work/expect" "gzip -6, $(stat -c %s "$work/data.bin.gz") bytes" \
  quib "$q -sd {out} $work/data.bin.gz" \
  "gzip -d" "gzip -dc $work/data.bin.gz > data.bin" \
  libdeflate-gunzip "libdeflate-gunzip -c $work/data.bin.gz > data.bin" \
  "pigz -d" "pigz -dc $work/data.bin.gz > data.bin" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/data.bin.gz"
bench_compare "$work/expect" "compress 16 bits, $(stat -c %s "$work/data.bin.Z") bytes" \
  quib "$q -sd {out} $work/data.bin.Z" \
  uncompress "uncompress -c $work/data.bin.Z > data.bin" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/data.bin.Z"
bench_compare "$work/tree" "ZIP of a tree, $(find "$work/tree" -type f | wc -l) files, $(stat -c %s "$work/tree.zip") bytes" \
  quib "$q -sd {out} $work/tree.zip" \
  unzip "unzip -qq $work/tree.zip" \
  bsdtar "bsdtar -xf $work/tree.zip" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/tree.zip"
