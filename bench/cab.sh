#!/usr/bin/env bash
# bench/cab.sh [MB]: extraction speed of a MSZIP cabinet (made by gcab) and
# an LZX cabinet (window 21, E8 translation, made by the test LZX compressor
# and checked with cabextract), quib against cabextract and 7-Zip (one
# thread and all), output on tmpfs.
. "$(dirname "$0")/common.sh"
BENCH_TMP=${BENCH_TMP:-/dev/shm}
bench_init gcab:gcab cabextract:cabextract 7zz:7zip
mb=${1:-200}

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

q="$quib $quib_args"
for cab in mszip lzx; do
  bench_compare "$work/in" "CAB $cab, $(stat -c %s "$work/$cab.cab") bytes" \
    quib "$q -sd {out} $work/$cab.cab" \
    cabextract "cabextract -q $work/$cab.cab" \
    "7zz -mmt1" "7zz x -mmt1 -bso0 $work/$cab.cab" \
    "7zz (all threads)" "7zz x -bso0 $work/$cab.cab"
done
