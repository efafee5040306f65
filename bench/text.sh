#!/usr/bin/env bash
# bench/text.sh: decoding speed of the text encodings against their peers,
# in one run. Makes a random payload (73 MB, which encodes to about 100 MB),
# encodes it with uuencode (sharutils), mpack and binhex (macutils), and times
#   quib on the .uue  against uudecode,
#   quib on the mail  against munpack,
#   quib on the .hqx  against hexbin,
# printing each peer's time divided by quib's (higher is better for quib).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release >/dev/null
for tool in hyperfine uuencode mpack binhex; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install hyperfine sharutils mpack macutils)" >&2; exit 1; }
done
quib=$PWD/build/quib
work=$(mktemp -d /tmp/quib-bench-text-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"
cd "$work"
head -c 73000000 /dev/urandom > payload.bin
uuencode payload.bin payload.bin > big.uue
mpack -s bench -o big.eml payload.bin
binhex -d payload.bin > big.hqx
ls -l big.uue big.eml big.hqx | awk '{printf "%-8s %6.1f MB\n", $9, $5 / 1e6}'
mkdir -p out peer

# Every run writes a new file: rewriting a truncated one makes ext4 flush it
# at close, which would time the disk instead of the decoder.
measure() { # name quib-command peer-command
  hyperfine --warmup 1 --runs 5 --prepare "rm -rf $work/out/*" --prepare "rm -rf $work/peer/*" --export-json "$1.json" \
    --style none -n quib "$2" -n peer "$3" >/dev/null 2>&1
  python3 - "$1" <<'PY'
import json, sys
name = sys.argv[1]
r = {x['command']: x['mean'] for x in json.load(open(name + '.json'))['results']}
print(f"{name:9} quib {r['quib']:.3f} s   peer {r['peer']:.3f} s   ratio {r['peer'] / r['quib']:.2f}x")
PY
}

measure uuencode "$quib -sd out big.uue" "uudecode -o peer/payload.bin big.uue"
cmp out/payload.bin payload.bin
measure mime "$quib -sd out big.eml" "cd peer && munpack -q -f ../big.eml >/dev/null"
cmp out/payload.bin payload.bin
measure binhex "$quib -sd out big.hqx" "cd peer && hexbin -d ../big.hqx"
cmp out/payload.bin payload.bin
