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
// that stays clear of the window's edge is copied eight bytes at a time and
// may spill a few bytes past its end, also when its source lies at the
// window's top (the write position is then far below it). Matches whose
// destination or source crosses the edge take the byte-by-byte path.
//
// Past the end of its packed data the reader feeds zeros, which decode as
// literal zero bytes forever; a member that runs out of data stops at the
// next window flush and fails its CRC check, instead of producing filler up
// to a stored size of up to 4 GiB.
#include "formats/arj/ArjFastDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// Most-significant-first bits of the member's packed bytes, zeros after them.
// In place, the stream moves on a large piece at a time (to `last`).
struct Bits {
    static constexpr uint32_t kPiece = 1u << 20;
    const uint8_t* next;
    const uint8_t* end;
    const uint8_t* last;       // the end of the member's bytes
    InputStream* stream;       // skipped along in place, null for a copy
    uint64_t buffer = 0; // next bit at bit 63
    unsigned count = 0;
    uint32_t zeros = 0; // bytes fed after the end

    void takePiece()
    {
        uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(last - end, kPiece));
        stream->skip(n);
        end += n;
    }

    // At least 57 bits in the buffer afterwards.
    inline void refill()
    {
        if (end - next < 8 && end != last)
            takePiece();
        if (end - next >= 8) {
            uint64_t v;
            std::memcpy(&v, next, 8);
            buffer |= __builtin_bswap64(v) >> count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t b = 0;
            if (next != end)
                b = *next++;
            else
                ++zeros;
            buffer |= b << (56 - count);
            count += 8;
        }
    }
    inline uint32_t top() const { return static_cast<uint32_t>(buffer >> 32); }
    inline void drop(unsigned n)
    {
        buffer <<= n;
        count -= n;
    }
};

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
    uint32_t budget = std::min(packedSize, m_input->remaining());
    std::vector<uint8_t> copy;
    const uint8_t* data = m_input->contiguous();
    Bits bits{data, data, data + budget, m_input};
    if (data == nullptr) {
        copy.resize(budget);
        budget = m_input->read(copy.data(), budget);
        data = copy.data();
        bits = Bits{data, data + budget, data + budget, nullptr};
    }

    uint8_t* window = m_window.get();
    uint32_t pos = 0;
    int64_t end = originalSize; // where this member ends, counted from the window's current start
    while (static_cast<int64_t>(pos) < end) {
        // Up to the window's edge or the member's end, whichever comes first.
        uint32_t stop = static_cast<uint32_t>(std::min<int64_t>(end, kWindowSize));
        while (pos < stop) {
            if (bits.count < 32)
                bits.refill();
            uint32_t peek = bits.top();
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
                if (distance >= 8) {
                    copyWords(d, src, length);
                } else {
                    for (uint32_t i = 0; i < length; ++i) // short distances repeat a pattern
                        d[i] = src[i];
                }
                pos += length;
            } else if (pos + length <= kWindowSize && pos + kWindowSize - distance + length <= kWindowSize) {
                // the source wraps to the window's top, far from the destination
                copyWords(d, d + kWindowSize - distance, length);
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
            if (bits.zeros > kLookahead)
                break; // the member's data is used up: what follows would be filler
        }
    }
    if (bits.stream != nullptr)
        m_input->skip(static_cast<uint32_t>(bits.last - bits.end)); // past the member, as the copy reads it
    flush(window, pos, progress, cancel, false);
    return true;
}

} // namespace Lk::Arj
