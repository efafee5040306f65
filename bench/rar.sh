#!/usr/bin/env bash
# bench/rar.sh: a RAR 2.x archive of 326 MiB (text, random data, and audio
# packed with the multimedia filter; made by the test RAR writer): quib
# against unar.
. "$(dirname "$0")/common.sh"
bench_init unar:unar
mkdir -p "$work/src"

cat >"$work/make.cpp" <<'EOF'
// Writes the content files into DIR/src and their archive to DIR/bench.rar.
#include "formats/rar/RarWriter.h"
#include <cstdio>
#include <fstream>
#include <string>
using namespace RarWriter;
static void save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
int main(int, char** argv)
{
    std::string dir = argv[1];
    const uint32_t mib = 1 << 20;
    Member text, binary, audio;
    text.name = "text.txt";
    text.data = textData(150 * mib, 1);
    binary.name = "binary.bin";
    binary.data = randomData(136 * mib, 2);
    audio.name = "audio.raw";
    audio.packing = Packing::Audio;
    audio.channels = 2;
    audio.data = audioData(40 * mib, 2, 3);
    std::vector<Member> members = {text, binary, audio};
    Options options;
    options.chainDepth = 2;
    options.tailPadding = 2; // unar reads a little past the end of a stream
    for (Member& m : members) {
        m.blockSize = 4 * mib;
        save(dir + "/src/" + m.name, m.data);
    }
    Result r = write(members, options);
    save(dir + "/bench.rar", r.volumes[0]);
    std::printf("archive: %zu bytes, content: %u MiB\n", r.volumes[0].size(), 326u);
}
EOF
g++ -std=c++20 -O2 -I tests "$work/make.cpp" tests/formats/rar/RarWriter.cpp -o "$work/make"
"$work/make" "$work"

bench_compare "$work/src" "RAR 2.x, $(stat -c %s "$work/bench.rar") bytes" \
  quib "$quib $quib_args -sd {out} $work/bench.rar" \
  unar "unar -q -D $work/bench.rar"
