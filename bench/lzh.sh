#!/usr/bin/env bash
# bench/lzh.sh: extraction to disk of a 200 MB -lh5- and a 200 MB -lh7-
# archive, quib against every single-threaded peer here that reads LZH
# (7-Zip with one thread, unar, bsdtar, the Java lha of jlha-utils), timed
# in one hyperfine run per archive. Prints each tool's mean time and the
# ratio of the fastest peer's time to quib's (above 1: quib is faster).
# The input is made once into $TMPDIR/quib-bench-lzh/ (kept for the next run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
need=()
for tool in hyperfine:hyperfine 7zz:7zip unar:unar bsdtar:libarchive-tools lha:jlha-utils; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q "${need[@]}" >/dev/null
fi

work=${TMPDIR:-/tmp}/quib-bench-lzh
mkdir -p "$work"
. bench/settings.sh
bench_settings "$work"
cd "$work"
size_mb=${LZH_BENCH_MB:-200}
if [ ! -f input/data.bin ] || [ "$(stat -c %s input/data.bin)" -ne $((size_mb * 1048576)) ]; then
  mkdir -p input
  # Mixed content: word text (long matches, skewed literals), structured
  # records (short matches) and some random bytes (literal runs).
  python3 - "$size_mb" <<'PY'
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
open('input/data.bin', 'wb').write(out[:size])
PY
  rm -f lh5.lzh lh7.lzh
fi
for m in 5 7; do
  [ -f lh$m.lzh ] || (cd input && lha -ao$m "$work/lh$m.lzh" data.bin >/dev/null)
done

quib=$root/build/quib
summary=()
for m in 5 7; do
  archive=$work/lh$m.lzh
  out=$work/out
  hyperfine --warmup 1 --runs "${LZH_BENCH_RUNS:-5}" --export-json "$work/lh$m.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    -n quib "'$quib' -i- -c- -sd '$out' '$archive'" \
    -n 7z "7zz x -mmt1 -y -bso0 -bsp0 -o'$out' '$archive'" \
    -n unar "unar -q -f -o '$out' '$archive'" \
    -n bsdtar "bsdtar -xf '$archive' -C '$out'" \
    -n jlha "cd '$out' && lha -xq '$archive'"
  cmp "$out/data.bin" input/data.bin
  summary+=("$(python3 - "$work/lh$m.json" "-lh$m-" <<'PY'
import json, sys
results = {r['command']: r['mean'] for r in json.load(open(sys.argv[1]))['results']}
quib = results.pop('quib')
best = min(results, key=results.get)
parts = ', '.join(f'{k} {v:.3f} s' for k, v in sorted(results.items(), key=lambda kv: kv[1]))
print(f'{sys.argv[2]}: quib {quib:.3f} s; {parts}; fastest peer {best}: {results[best] / quib:.2f}x')
PY
)")
done
rm -rf "$work/out"
printf '%s\n' "${summary[@]}"
