#!/usr/bin/env bash
# bench/cab.sh [MB]: extraction speed of a MSZIP cabinet (made by gcab) and
# an LZX cabinet (window 21, E8 translation, made by the test LZX compressor
# and checked with cabextract), quib against cabextract and 7-Zip, all
# single-threaded, output on tmpfs. Prints the times and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-200}
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIB_TESTS=OFF >/dev/null
for tool in gcab cabextract 7zz hyperfine; do
  command -v $tool >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/quib-bench-cab-XXXXXX)
trap 'rm -rf "$work"' EXIT
. bench/settings.sh
bench_settings "$work"

# The input: text, x86-like code with E8 calls, tables and some noise, and
# the LZX cabinet of it, written by a small driver of the test compressor.
cat >"$work/make.cpp" <<'EOF'
#include "CabWriter.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
int main(int argc, char** argv)
{
    size_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    std::mt19937 rng(2024);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        for (int k = 3 + rng() % 8; k > 0; --k)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    std::vector<uint8_t> data;
    data.reserve(size + 4096);
    while (data.size() < size) {
        unsigned kind = rng() % 10;
        if (kind < 5) { // text
            for (int i = 0; i < 200; ++i) {
                const std::string& w = words[std::min<size_t>(rng() % 4000, rng() % 4000)];
                data.insert(data.end(), w.begin(), w.end());
                data.push_back(i % 12 == 11 ? '\n' : ' ');
            }
        } else if (kind < 8) { // code: short instructions and relative calls
            for (int i = 0; i < 300; ++i) {
                if (rng() % 6 == 0) {
                    data.push_back(0xE8);
                    int32_t target = static_cast<int32_t>(rng() % 65536) - static_cast<int32_t>(data.size() % 65536);
                    for (int b = 0; b < 4; ++b)
                        data.push_back(static_cast<uint8_t>(target >> (8 * b)));
                } else {
                    static const uint8_t ops[] = {0x8B, 0x89, 0x55, 0x5D, 0xC3, 0x83, 0xEC, 0x48, 0x0F, 0x85};
                    data.push_back(ops[rng() % 10]);
                    data.push_back(static_cast<uint8_t>(rng() % 16));
                }
            }
        } else if (kind < 9) { // a table of small numbers
            for (int i = 0; i < 512; ++i)
                data.push_back(static_cast<uint8_t>((i * 7 + rng() % 3) & 0xFF));
        } else { // noise
            for (int i = 0; i < 256; ++i)
                data.push_back(static_cast<uint8_t>(rng()));
        }
    }
    data.resize(size);
    std::FILE* f = std::fopen(argv[2], "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);

    LzxTest::LzxOptions options;
    options.windowBits = 21;
    options.e8 = true;
    options.e8Size = 12000000;
    options.blockSize = 1 << 20;
    options.kinds = {LzxTest::BlockKind::Verbatim, LzxTest::BlockKind::Aligned, LzxTest::BlockKind::Verbatim,
                     LzxTest::BlockKind::Uncompressed};
    options.chainDepth = 8;
    CabTest::CabinetOut cab;
    cab.folders.push_back({CabTest::lzxType(21), CabTest::lzxBlocks(data, options)});
    cab.files.push_back({"data.bin", static_cast<uint32_t>(data.size()), 0, 0});
    std::vector<uint8_t> bytes = CabTest::writeCabinet(cab);
    f = std::fopen(argv[3], "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
EOF
g++ -O2 -std=c++20 -Itests/formats/cab "$work/make.cpp" tests/formats/cab/LzxEncoder.cpp \
  tests/formats/cab/CabWriter.cpp -o "$work/make"
mkdir -p "$work/in"
echo "making ${mb} MB of input and its LZX cabinet ..." >&2
"$work/make" "$mb" "$work/in/data.bin" "$work/lzx.cab"
(cd "$work/in" && gcab -c -z -n "$work/mszip.cab" data.bin)

# The LZX cabinet must be what cabextract reads too.
cabextract -q -d "$work/check" "$work/lzx.cab"
cmp "$work/check/data.bin" "$work/in/data.bin"
rm -rf "$work/check"
ls -l "$work/in/data.bin" "$work/mszip.cab" "$work/lzx.cab" >&2

quib=$PWD/build-bench/quib
for cab in mszip lzx; do
  out="$work/out"
  hyperfine --style basic --warmup 1 --runs 3 --export-json "$work/$cab.json" \
    --prepare "rm -rf '$out' && mkdir '$out'" \
    -n quib "$quib -sd '$out' '$work/$cab.cab'" \
    -n cabextract "cabextract -q -d '$out' '$work/$cab.cab'" \
    -n 7z "7zz x -y -bso0 -mmt1 -o'$out' '$work/$cab.cab'" >&2
  cmp "$out/data.bin" "$work/in/data.bin" # the last run's output (7-Zip); quib is checked below
  rm -rf "$out" && mkdir "$out" && "$quib" -sd "$out" "$work/$cab.cab" && cmp "$out/data.bin" "$work/in/data.bin"
  python3 - "$work/$cab.json" "$cab" <<'EOF'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
q = results["quib"]
print(f"{sys.argv[2]:6s} quib {q:.3f} s | cabextract {results['cabextract']:.3f} s ({results['cabextract'] / q:.2f}x) | "
      f"7z {results['7z']:.3f} s ({results['7z'] / q:.2f}x)")
EOF
done
