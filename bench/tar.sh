#!/usr/bin/env bash
# bench/tar.sh [SIZE_MB]: extracts a tar of mixed files (about 200 MB by
# default: many small files, some medium and a few large ones) with
# build/quib and with GNU tar into the same file system, in one hyperfine
# run, and prints the ratio quib / tar of the mean times.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-200}
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q hyperfine >/dev/null
}

work=${BENCH_DIR:-$PWD/build/bench-tar}
mkdir -p "$work"
. bench/settings.sh
bench_settings "$work"
archive=$work/mixed-$size_mb.tar
if [ ! -f "$archive" ]; then
  rm -rf "$work/tree"
  python3 - "$work/tree" "$size_mb" <<'PY'
import os, random, sys
root, size_mb = sys.argv[1], int(sys.argv[2])
random.seed(1)
budget = size_mb << 20
words = [b"archive", b"member", b"header", b"block", b"window", b"\x95\x5c\x8e\xa6"]
def content(n):
    # Half random, half text-like, as real trees are.
    if random.random() < 0.5:
        return os.urandom(n)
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
print("files:", count, file=sys.stderr)
PY
  tar -cf "$archive" -C "$work/tree" .
  rm -rf "$work/tree"
fi
echo "archive: $(du -h "$archive" | cut -f1) in $archive"

out=$work/out
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/tar.json" \
  --prepare "rm -rf '$out' && mkdir -p '$out' && sync" \
  -n quib "build/quib -i- -sd '$out' '$archive'" \
  -n "GNU tar" "tar -xf '$archive' -C '$out'"
rm -rf "$out"
python3 - "$work/tar.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("quib %.3f s, GNU tar %.3f s, ratio quib/tar = %.3f" % (r["quib"], r["GNU tar"], r["quib"] / r["GNU tar"]))
PY
