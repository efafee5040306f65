#!/usr/bin/env bash
# bench/szdd.sh [MB]: times quib against msexpand on one SZDD file of MB
# megabytes (default 50) of mixed data, both writing the output file, and
# prints the speed-up. Needs hyperfine (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-50}
for package in hyperfine mscompress python3; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ -n "${missing[*]:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
quib=$PWD/build/quib

work=$(mktemp -d /tmp/quib-bench-szdd-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"
python3 - "$work/DATA.BIN" "$mb" <<'PY'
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
(cd "$work" && mscompress DATA.BIN && mv DATA.BIN_ DATA.BI_ && printf 'N' | dd of=DATA.BI_ bs=1 seek=9 conv=notrunc status=none)
mkdir -p "$work/out"
echo "input: $(stat -c %s "$work/DATA.BI_") bytes compressed, $(stat -c %s "$work/DATA.BIN") bytes of data"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  --prepare "rm -f '$work/out/DATA.BIN' '$work/copy'" \
  -n quib "$quib -i- -c- -sd '$work/out' '$work/DATA.BI_'" \
  -n msexpand "msexpand < '$work/DATA.BI_' > '$work/copy'"
rm -f "$work/out/DATA.BIN" && "$quib" -i- -c- -sd "$work/out" "$work/DATA.BI_" && cmp "$work/out/DATA.BIN" "$work/DATA.BIN"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x['command']: x['median'] for x in json.load(open(sys.argv[1]))['results']}
q, m = r['quib'], r['msexpand']
print(f"quib {q:.3f} s, msexpand {m:.3f} s: quib is {m / q:.2f}x as fast (target >= 2)")
PY
