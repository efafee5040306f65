#!/usr/bin/env bash
# bench/zip.sh: extraction speed of the inflate and LZW decoders against the
# usual tools, single-threaded, on the same 200 MB of mixed data:
#   a deflate -6 ZIP      quib vs unzip, 7-Zip
#   the same data as .gz  quib vs gzip -d, libdeflate-gunzip
#   the same data as .Z   quib vs uncompress (ncompress)
# Prints each peer's time divided by quib's (above 1: quib is faster) and
# quib's peak memory without the mapped archive.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${BENCH_SIZE:-200000000}

need=()
for tool in hyperfine:hyperfine libdeflate-gunzip:libdeflate-tools unzip:unzip zip:zip 7zz:7zip \
            gzip:gzip compress:ncompress /usr/bin/time:time python3:python3; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
done
if ((${#need[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}" >/dev/null
fi
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIB_TESTS=OFF >/dev/null
quib=$PWD/build-bench/quib

work=$(mktemp -d /tmp/quib-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"
cd "$work"
# Mixed text and binaries, like the archives people extract.
{ for i in 1 2 3 4 5 6; do tar cf - /usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu 2>/dev/null; done; } \
  | head -c "$size" > data.bin || true # tar ends on the closed pipe
zip -q -6 data.zip data.bin
gzip -6 -c data.bin > data.gz
compress -c data.bin > data.Z
mkdir -p out

ratios() { # json file of one hyperfine run: the first command is quib
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
q = r[0]["mean"]
print(f"  quib {q:.3f} s")
for x in r[1:]:
    print(f"  {x['command']:<48} {x['mean']:.3f} s   ratio {x['mean'] / q:.2f}")
PY
}

echo "ZIP (deflate -6, $(stat -c %s data.zip) bytes):"
hyperfine -N -w 1 -r 5 --export-json zip.json \
  -n quib "$quib -sd out data.zip" \
  -n "unzip" "unzip -o -qq -d out data.zip" \
  -n "7zz x -mmt=1" "7zz x -y -mmt=1 -bso0 -oout data.zip" >/dev/null
ratios zip.json

echo "gzip (-6, $(stat -c %s data.gz) bytes):"
hyperfine -w 1 -r 5 --export-json gz.json \
  -n quib "$quib -sd out data.gz" \
  -n "gzip -d" "gzip -dc data.gz > out/data.bin" \
  -n "libdeflate-gunzip" "libdeflate-gunzip -c data.gz > out/data.bin" >/dev/null
ratios gz.json

echo "compress (16 bits, $(stat -c %s data.Z) bytes):"
hyperfine -w 1 -r 5 --export-json z.json \
  -n quib "$quib -sd out data.Z" \
  -n "uncompress" "uncompress -c data.Z > out/data.bin" >/dev/null
ratios z.json

echo "peak memory of quib (maximum RSS minus the archive's size):"
for archive in data.zip data.gz data.Z; do
  rss=$(/usr/bin/time -f %M "$quib" -sd out "$archive" 2>&1 >/dev/null | tail -n 1)
  echo "  $archive: $(( rss - $(stat -c %s "$archive") / 1024 )) KiB"
done
