// Implode: a sliding dictionary of 4 or 8 KiB whose lengths, distance high
// bits and (optionally) literals are Shannon-Fano coded.
//
// The trees arrive as runs of (bit length, count) nibbles. Their codes are
// the complement of the canonical Huffman codes of the same lengths, so the
// decoder inverts each code bit as it reads it and then decodes canonically,
// one length at a time; the trees have at most 256 symbols and old archives
// are small, so no lookup table is worth building.
#include "formats/zip/ZipDecoders.h"

#include "archive/Error.h"

#include <cstring>

namespace Lk::Zip {
namespace {

// Zero bytes the bit reader may feed past the member before the data counts
// as broken: its look-ahead of 8 bytes plus the 4 a primed reader may take.
constexpr uint32_t kOverrunLimit = 12;
constexpr uint32_t kWindowSize = 32768;
constexpr unsigned kMaxCodeBits = 16;
constexpr uint32_t kFlagLargeDictionary = 0x2, kFlagLiteralTree = 0x4;

// A canonical code given by its count of codes per length.
struct ShannonFanoTree {
    uint16_t count[kMaxCodeBits + 1];
    uint16_t symbol[256];

    // Reads the run-length coded bit lengths of symbolCount symbols.
    void read(LsbBitInput& in, unsigned symbolCount)
    {
        uint8_t lengths[256];
        unsigned runs = in.read(8) + 1, filled = 0;
        for (unsigned r = 0; r < runs; ++r) {
            uint32_t b = in.read(8);
            unsigned length = (b & 0xF) + 1, repeat = (b >> 4) + 1;
            if (filled + repeat > symbolCount)
                fail(Msg::DataBroken);
            std::memset(lengths + filled, static_cast<int>(length), repeat);
            filled += repeat;
        }
        if (filled != symbolCount)
            fail(Msg::DataBroken);
        std::memset(count, 0, sizeof count);
        for (unsigned i = 0; i < symbolCount; ++i)
            ++count[lengths[i]];
        int32_t left = 1;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                fail(Msg::DataBroken); // over-subscribed
        }
        uint16_t offset[kMaxCodeBits + 2] = {};
        for (unsigned len = 1; len <= kMaxCodeBits; ++len)
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        for (unsigned i = 0; i < symbolCount; ++i)
            symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    }

    uint32_t decode(LsbBitInput& in) const
    {
        int32_t code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int32_t>(in.read(1) ^ 1);
            int32_t n = count[len];
            if (code - first < n)
                return symbol[index + (code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        fail(Msg::DataBroken);
    }
};

} // namespace

struct ImplodeDecoder::State {
    ShannonFanoTree literals, lengths, distances;
    uint8_t window[kWindowSize];
};

ImplodeDecoder::ImplodeDecoder(uint32_t methodId) : Decoder(methodId), m_state(new State) {}
ImplodeDecoder::~ImplodeDecoder() = default;

bool ImplodeDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                            CancelFlag* cancel)
{
    State& s = *m_state;
    const uint32_t flags = method >> 16;
    const bool literalTree = (flags & kFlagLiteralTree) != 0;
    const unsigned lowDistanceBits = (flags & kFlagLargeDictionary) ? 7 : 6;
    const uint32_t minimumMatch = literalTree ? 3 : 2;
    startProgress(progress, originalSize);
    LsbBitInput in(*m_input, packedSize);
    std::memset(s.window, 0, kWindowSize);

    if (literalTree)
        s.literals.read(in, 256);
    s.lengths.read(in, 64);
    s.distances.read(in, 64);

    uint32_t position = 0, produced = 0;
    auto put = [&](uint8_t byte) {
        s.window[position++] = byte;
        ++produced;
        if (position == kWindowSize) {
            flush(s.window, kWindowSize, progress, cancel, true);
            position = 0;
        }
    };

    while (produced < originalSize) {
        if (in.zeroBytesFed() > kOverrunLimit)
            fail(Msg::DataBroken); // the codes ran far past the member
        if (in.read(1) == 1) {
            put(static_cast<uint8_t>(literalTree ? s.literals.decode(in) : in.read(8)));
            continue;
        }
        uint32_t low = in.read(lowDistanceBits);
        uint32_t distance = (s.distances.decode(in) << lowDistanceBits | low) + 1;
        uint32_t length = s.lengths.decode(in);
        if (length == 63)
            length += in.read(8);
        length += minimumMatch;
        uint32_t from = (position - distance) & (kWindowSize - 1);
        for (; length != 0 && produced < originalSize; --length) {
            put(s.window[from]);
            from = (from + 1) & (kWindowSize - 1);
        }
    }
    flush(s.window, position, progress, cancel, false);
    return true;
}

} // namespace Lk::Zip
