#!/usr/bin/env bash
# bench/arj.sh [MB]: times quib against arj, 7-Zip (one thread) and unar on
# ARJ archives of MB megabytes (default 200) of mixed data made with method 1
# and method 4, every tool writing the files, and prints quib's speed-up over
# the fastest peer for each method. Needs hyperfine (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-200}
for package in hyperfine arj 7zip unar python3; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ -n "${missing[*]:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
quib=$PWD/build/quib
sevenzip=$(command -v 7zz || command -v 7z)

work=$(mktemp -d /tmp/quib-bench-arj-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"
mkdir -p "$work/in"
# Ten files of mixed text and binary data (ARJ members stay below 4 GiB and
# the tools handle many members the way they handle one).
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

report="$work/report.txt"
for method in 4 1; do
  archive="$work/m$method.arj"
  (cd "$work/in" && arj a -m$method -y "$archive" part*.dat >/dev/null)
  echo "method $method: $(stat -c %s "$archive") bytes for $(cat "$work/in"/part*.dat | wc -c) bytes of data"
  out="$work/out"
  # Only peers that read the archive (and give back the data) take part.
  declare -A peer=(
    [arj]="cd '$out' && arj e -y '$archive' >/dev/null"
    [7z]="'$sevenzip' e -mmt1 -y -o'$out' '$archive' >/dev/null"
    [unar]="unar -q -f -D -o '$out' '$archive' >/dev/null"
  )
  commands=(-n quib "$quib -i- -c- -sd '$out' '$archive'")
  for name in arj 7z unar; do
    rm -rf "$out" && mkdir -p "$out"
    if bash -c "${peer[$name]}" 2>/dev/null && cat "$out"/part*.dat 2>/dev/null | cmp -s - <(cat "$work/in"/part*.dat); then
      commands+=(-n "$name" "${peer[$name]}")
    else
      echo "method $method: $name does not read this archive; left out" | tee -a "$report"
    fi
  done
  hyperfine --warmup 1 --runs 5 --export-json "$work/m$method.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" "${commands[@]}"
  rm -rf "$out" && mkdir -p "$out" && "$quib" -i- -c- -sd "$out" "$archive"
  for f in "$work/in"/part*.dat; do cmp "$f" "$out/$(basename "$f")"; done
  python3 - "$work/m$method.json" "$method" >>"$report" <<'PY'
import json, sys
r = {x['command']: x['median'] for x in json.load(open(sys.argv[1]))['results']}
peers = {k: v for k, v in r.items() if k != 'quib'}
best = min(peers, key=peers.get)
print(f"method {sys.argv[2]}: quib {r['quib']:.3f} s; " + ', '.join(f'{k} {v:.3f} s' for k, v in peers.items())
      + f"; quib is {peers[best] / r['quib']:.2f}x as fast as the fastest peer ({best}; target >= 1.5)")
PY
done
cat "$report"
