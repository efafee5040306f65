#!/usr/bin/env bash
# bench/rar.sh: RAR 2.0 extraction, quib against unar.
#
# Writes a RAR 2.0 archive of about 200 MB with the test writer (a text
# member, an incompressible binary member and a 2-channel multimedia
# member; new tables every 4 MiB), checks that unar extracts it to exactly
# the written content, then times both extracting it on one CPU in one
# hyperfine run and prints the ratio. Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
command -v hyperfine >/dev/null || { echo "hyperfine missing (apt-get install hyperfine)" >&2; exit 1; }
quib=$root/build-bench/quib

work=${TMPDIR:-/tmp}/quib-bench-rar
rm -rf "$work"
mkdir -p "$work/src"
. bench/settings.sh
bench_settings "$work" '"AutoCreate"=dword:00000000'
trap 'rm -rf "$work"' EXIT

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

same() { # same DIR: the extracted files equal the written ones
  for f in "$work"/src/*; do cmp -s "$f" "$1/$(basename "$f")" || { echo "MISMATCH in $1: $(basename "$f")" >&2; exit 1; }; done
}
unar -q -f -D -o "$work/out-unar" "$work/bench.rar" >/dev/null
same "$work/out-unar"
mkdir -p "$work/out-quib"
"$quib" -sd "$work/out-quib" "$work/bench.rar"
same "$work/out-quib"
echo "cross-check: unar and quib both reproduce the content"

hyperfine --style basic --runs 3 --export-json "$work/times.json" \
  --prepare "rm -rf '$work/out-quib' '$work/out-unar'; mkdir -p '$work/out-quib'" \
  -n quib "taskset -c 0 '$quib' -sd '$work/out-quib' '$work/bench.rar'" \
  -n unar "taskset -c 0 unar -q -f -D -o '$work/out-unar' '$work/bench.rar'"
python3 - "$work/times.json" <<'EOF'
import json, sys
r = {x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}
print(f"quib {r['quib']:.3f} s, unar {r['unar']:.3f} s: quib is {r['unar'] / r['quib']:.2f}x as fast as unar")
EOF
