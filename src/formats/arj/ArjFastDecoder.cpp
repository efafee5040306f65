// ARJ method 4.
//
// A code is a unary prefix of 1 bits (at most 7 for a length, 4 for a
// position) followed by that many value bits (9 more for a position); a
// length code of 0 is a literal. Every code therefore fits in one 32-bit
// look at the bit buffer: the prefix is a count of leading ones, the value
// one shift away. The bit buffer lives in locals for the whole member (the
// window stores could alias a buffer kept in memory and force it to be
// reloaded after every byte), and it is refilled eight bytes at a time.
//
// No position can reach farther back than 15872 bytes, so the bytes just
// ahead of the write position in the 26624-byte window are dead: a match
// that stays clear of the window's edge is copied by copyMatch, which may
// spill up to kMatchCopySlack bytes past its end, also when its source lies at the
// window's top (the write position is then far below it). Matches whose
// destination or source crosses the edge take the byte-by-byte path.
//
// Past the end of its packed data the reader feeds zeros, which decode as
// literal zero bytes forever; a member that runs out of data stops at the
// next window flush and fails its CRC check, instead of producing filler up
// to a stored size of up to 4 GiB.
#include "formats/arj/ArjFastDecoder.h"

#include "archive/BitBuffer.h"
#include "archive/MatchCopy.h"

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

} // namespace

// The match copy's spill lands on bytes older than any position can name.
static_assert(ArjFastDecoder::kWindowSize - kMatchCopySlack > 15872 + 256, "spill must hit dead bytes only");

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
    ByteSource source(*m_input, packedSize);
    MsbBitBuffer bits;

    uint8_t* window = m_window.get();
    uint32_t pos = 0;
    int64_t end = originalSize; // where this member ends, counted from the window's current start
    while (static_cast<int64_t>(pos) < end) {
        // Up to the window's edge or the member's end, whichever comes first.
        uint32_t stop = static_cast<uint32_t>(std::min<int64_t>(end, kWindowSize));
        while (pos < stop) {
            if (bits.count < 32)
                bits.refill(source);
            uint32_t peek = bits.peek(32);
            if ((peek & 0x80000000u) == 0) { // a literal: the 0 bit and eight bits of data
                window[pos++] = static_cast<uint8_t>(peek >> 23);
                if ((peek & 0x00400000u) == 0 && pos < stop) { // literals come in runs: often another follows
                    window[pos++] = static_cast<uint8_t>(peek >> 14);
                    bits.drop(18);
                    continue;
                }
                bits.drop(9);
                continue;
            }
            unsigned ones = leadingOnes(peek, 7);
            unsigned prefix = ones < 7 ? ones + 1 : 7;
            uint32_t length = (1u << ones) + 1 + ((peek << prefix) >> (32 - ones));
            peek <<= prefix + ones; // at most 14 bits used: the position code is in the other 18
            unsigned wider = leadingOnes(peek, 4);
            unsigned width = 9 + wider;
            unsigned pprefix = wider < 4 ? wider + 1 : 4;
            uint32_t distance = (1u << width) - 511 + ((peek << pprefix) >> (32 - width));
            bits.drop(prefix + ones + pprefix + width);
            uint8_t* d = window + pos;
            if (pos + length <= kWindowSize && pos >= distance) {
                const uint8_t* src = d - distance;
                copyMatch(d, src, length);
                pos += length;
            } else if (pos + length <= kWindowSize && pos + kWindowSize - distance + length <= kWindowSize) {
                // the source wraps to the window's top, far from the destination
                copyMatch(d, d + kWindowSize - distance, length);
                pos += length;
            } else {
                uint32_t before = m_produced;
                copySlow(pos, distance, length, progress, cancel);
                end -= m_produced - before;
                stop = static_cast<uint32_t>(std::min<int64_t>(end, kWindowSize));
            }
        }
        if (pos == kWindowSize) {
            flush(window, kWindowSize, progress, cancel, true);
            pos = 0;
            end -= kWindowSize;
            if (source.zeroBytesFed > kLookahead)
                break; // the member's data is used up: what follows would be filler
        }
    }
    source.skipRest(); // past the member, whatever the codes used
    flush(window, pos, progress, cancel, false);
    return true;
}

} // namespace Lk::Arj
