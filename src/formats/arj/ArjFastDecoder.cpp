// ARJ method 4.
//
// A code is a unary prefix of 1 bits (at most 7 for a length, 4 for a
// position) followed by that many value bits (9 more for a position); a
// length code of 0 is a literal. Every code therefore fits in one 32-bit
// peek of the bit reader: the prefix is a count of leading ones, the value
// one shift away.
//
// No position can reach farther back than 15872 bytes, so the bytes just
// ahead of the write position in the 26624-byte window are dead: a match
// that stays clear of the window's edge is copied eight bytes at a time and
// may spill a few bytes past its end. Matches that cross the edge, or whose
// distance is shorter than a word, take the byte-by-byte path.
#include "formats/arj/ArjFastDecoder.h"

#include <algorithm>
#include <cstring>

namespace Lk::Arj {
namespace {

inline unsigned leadingOnes(uint32_t bits, unsigned limit)
{
    uint32_t zeros = ~bits;
    unsigned n = zeros == 0 ? 32 : static_cast<unsigned>(__builtin_clz(zeros));
    return std::min(n, limit);
}

inline void copyWords(uint8_t* d, const uint8_t* s, uint32_t length)
{
    uint8_t* end = d + length;
    do {
        uint64_t v;
        std::memcpy(&v, s, 8);
        std::memcpy(d, &v, 8);
        d += 8;
        s += 8;
    } while (d < end);
}

} // namespace

// The word copy's spill lands on bytes older than any position can name.
static_assert(ArjFastDecoder::kWindowSize - 8 > 15872 + 256, "spill must hit dead bytes only");

ArjFastDecoder::ArjFastDecoder(uint32_t methodId)
    : Decoder(methodId), m_window(new uint8_t[kWindowSize + kMaxMatch + kSlack]())
{
}

void ArjFastDecoder::copySlow(uint32_t& pos, uint32_t distance, uint32_t length, ProgressCounter* progress,
                              CancelFlag* cancel)
{
    uint32_t src = pos >= distance ? pos - distance : pos + kWindowSize - distance;
    for (uint32_t i = 0; i < length; ++i) {
        m_window[pos++] = m_window[src++];
        if (src == kWindowSize)
            src = 0;
        if (pos == kWindowSize) {
            flush(m_window.get(), kWindowSize, progress, cancel, true);
            pos = 0;
        }
    }
}

bool ArjFastDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t, ProgressCounter* progress,
                            CancelFlag* cancel)
{
    startProgress(progress, originalSize);
    // A budget of 0 would mean "the rest of the stream": give an empty member nothing.
    MemoryInputStream nothing(nullptr, 0);
    MsbBitReader bits(packedSize == 0 ? nothing : *m_input, packedSize);
    uint8_t* window = m_window.get();
    uint32_t pos = 0;
    while (m_produced + pos < originalSize) {
        uint32_t peek = bits.peek();
        unsigned ones = leadingOnes(peek, 7);
        if (ones == 0) { // a literal: the 0 bit and eight bits of data
            window[pos++] = static_cast<uint8_t>(peek >> 23);
            bits.drop(9);
        } else {
            unsigned prefix = ones < 7 ? ones + 1 : 7;
            uint32_t length = (1u << ones) - 1 + ((peek << prefix) >> (32 - ones)) + 2;
            bits.drop(prefix + ones);
            peek = bits.peek();
            unsigned wider = leadingOnes(peek, 4);
            unsigned width = 9 + wider;
            unsigned pprefix = wider < 4 ? wider + 1 : 4;
            uint32_t distance = (1u << width) - 512 + ((peek << pprefix) >> (32 - width)) + 1;
            bits.drop(pprefix + width);
            if (pos + length <= kWindowSize && pos >= distance && distance >= 8) {
                copyWords(window + pos, window + pos - distance, length);
                pos += length;
            } else {
                copySlow(pos, distance, length, progress, cancel);
                continue;
            }
        }
        if (pos == kWindowSize) {
            flush(window, kWindowSize, progress, cancel, true);
            pos = 0;
            if (bits.zeroBytesFed() > kLookahead)
                break; // the member's data is used up: what follows would be filler
        }
    }
    flush(window, pos, progress, cancel, false);
    return true;
}

} // namespace Lk::Arj
