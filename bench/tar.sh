#!/usr/bin/env bash
# bench/tar.sh [SIZE_MB]: tar extraction against GNU tar, bsdtar and 7-Zip:
#   one member of SIZE_MB (default 200) of mixed data, with cp as the floor
#   a mixed tree of the same size (many small files, some medium, a few large)
#   a tree of 3,000 small and medium files five levels deep
. "$(dirname "$0")/common.sh"
bench_init bsdtar:libarchive-tools 7zz:7zip
size_mb=${1:-200}
mkdir -p "$work/one" "$work/mixed" "$work/tree"
bench_mixed "$work/one/data.bin" $((size_mb << 20))
tar -cf "$work/one.tar" -C "$work/one" data.bin
python3 - "$work/mixed" "$size_mb" <<'PY'
import os, random, sys
root, size_mb = sys.argv[1], int(sys.argv[2])
random.seed(1)
budget = size_mb << 20
words = [b"archive", b"member", b"header", b"block", b"window", b"\x95\x5c\x8e\xa6"]
def content(n):
    # Half random, half text-like, as real trees are.
    if random.random() < 0.5:
        return random.randbytes(n)
    line = b" ".join(random.choice(words) for _ in range(12)) + b"\n"
    return (line * (n // len(line) + 1))[:n]
shares = [(0.30, 1 << 10, 64 << 10), (0.30, 1 << 20, 4 << 20), (0.40, 20 << 20, 40 << 20)]
count = 0
for share, low, high in shares:
    left = int(budget * share)
    while left > 0:
        n = min(left, random.randint(low, high))
        d = os.path.join(root, "d%02d" % (count % 37), "s%d" % (count % 5))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.bin" % count), "wb") as f:
            f.write(content(n))
        left -= n
        count += 1
PY
tar -cf "$work/mixed.tar" -C "$work/mixed" .
bench_tree "$work/tree"
tar -cf "$work/tree.tar" -C "$work/tree" .
q="$quib $quib_args"

bench_compare "$work/one" "tar, one member of $size_mb MiB" \
  quib "$q -sd {out} $work/one.tar" \
  cp "cp $work/one/data.bin ." \
  "GNU tar" "tar -xf $work/one.tar" \
  bsdtar "bsdtar -xf $work/one.tar" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/one.tar"
bench_compare "$work/mixed" "tar, mixed tree of $size_mb MiB, $(find "$work/mixed" -type f | wc -l) files" \
  quib "$q -sd {out} $work/mixed.tar" \
  "GNU tar" "tar -xf $work/mixed.tar" \
  bsdtar "bsdtar -xf $work/mixed.tar"
bench_compare "$work/tree" "tar, tree of $(find "$work/tree" -type f | wc -l) files" \
  quib "$q -sd {out} $work/tree.tar" \
  "GNU tar" "tar -xf $work/tree.tar" \
  bsdtar "bsdtar -xf $work/tree.tar" \
  "7zz -mmt1" "7zz x -mmt1 -bso0 $work/tree.tar"
