// CRC-32 and CRC-16 of a 64 MiB buffer against zlib's crc32. Each run
// first checks that our CRC-32 equals zlib's on the buffer.
#include "archive/Checksum.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Times CRC-32 and CRC-16 over one shared buffer, which the first benchmark to call buffer()
// builds and checks against zlib before its timed loop begins. Later benchmarks reuse the same
// bytes, so their rates compare directly. Each one reports the bytes it processed, from which the
// library derives a throughput beside the time.
constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& buffer()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kSize);
        // The fixed seed gives the same bytes in each run, so results stay comparable.
        std::mt19937_64 rng(42);
        // Each step writes v[i] to v[i + 7], so kSize has to stay a multiple of 8 or the last step
        // would run past the end.
        for (size_t i = 0; i < kSize; i += 8) {
            uint64_t r = rng();
            for (int k = 0; k < 8; ++k)
                v[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        uint32_t ours = Lk::Crc32::compute(v.data(), v.size());
        uint32_t theirs = static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
        // A mismatch ends the process with status 1 before anything has been timed.
        if (ours != theirs) {
            std::fprintf(stderr, "CRC-32 mismatch: %08x vs zlib %08x\n", ours, theirs);
            std::exit(1);
        }
        return v;
    }();
    return data;
}

void BM_Crc32(benchmark::State& state)
{
    const auto& data = buffer();
    for (auto _ : state) {
        Lk::Crc32 crc;
        crc.update(data.data(), data.size());
        benchmark::DoNotOptimize(crc.value(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Crc16(benchmark::State& state)
{
    const auto& data = buffer();
    for (auto _ : state) {
        Lk::Crc16 crc;
        crc.update(data.data(), data.size());
        benchmark::DoNotOptimize(crc.value(false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& data = buffer();
    for (auto _ : state) {
        uLong crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The block sizes decoders hand over (one window at a time).
void BM_Crc32Window(benchmark::State& state)
{
    const auto& data = buffer();
    const size_t window = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Lk::Crc32 crc;
        for (size_t at = 0; at + window <= data.size(); at += window)
            crc.update(data.data() + at, window);
        benchmark::DoNotOptimize(crc.value(true));
    }
    // A remainder shorter than a window is not hashed, so it is not counted either. With 32768 the
    // 67108864 bytes make 2048 windows and leave none.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (data.size() / window * window)));
}

} // namespace

BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Window)->Arg(32768)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
