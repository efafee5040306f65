#!/usr/bin/env bash
# bench/bzip2.sh [MB]: times quib against `bzip2 -d` on one bzip2 file of
# MB megabytes (default 200) of mixed text and binary data, both writing the
# output file, and prints the ratio. Needs hyperfine (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-200}
for package in hyperfine bzip2 python3; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ -n "${missing[*]:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
quib=$PWD/build/quib

work=$(mktemp -d /tmp/quib-bench-bzip2-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"
python3 - "$work/data" "$mb" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(4000)]
with open(path, 'wb') as f:
    left = mb * 1000 * 1000
    while left > 0:
        if rng.random() < 0.8:
            chunk = (' '.join(rng.choice(words) for _ in range(2000)) + '\n').encode()
        else:
            chunk = rng.randbytes(2048) * 4
        chunk = chunk[:left]
        f.write(chunk)
        left -= len(chunk)
PY
bzip2 -9 -k "$work/data"
mkdir -p "$work/out"
echo "input: $(stat -c %s "$work/data.bz2") bytes compressed, $(stat -c %s "$work/data") bytes of data"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  --prepare "rm -f '$work/out/data' '$work/data.copy'" \
  -n quib "$quib -i- -c- -sd '$work/out' '$work/data.bz2'" \
  -n "bzip2 -d" "bzip2 -dc '$work/data.bz2' > '$work/data.copy'"
rm -f "$work/out/data" && "$quib" -i- -c- -sd "$work/out" "$work/data.bz2" && cmp "$work/out/data" "$work/data"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x['command']: x['median'] for x in json.load(open(sys.argv[1]))['results']}
q, b = r['quib'], r['bzip2 -d']
print(f"quib {q:.3f} s, bzip2 -d {b:.3f} s: quib takes {q / b:.3f}x the time of bzip2 -d (target <= 1.05)")
PY
