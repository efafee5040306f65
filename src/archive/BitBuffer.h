// The bit input of the decoders: one bit buffer per bit order, fed by one
// byte source.
//
// A ByteSource hands out a member's packed bytes within a byte budget (the
// member's packed size): in place, a large piece at a time, when the stream
// sits in memory, else in 4 KiB pieces pulled through it (decryption,
// spanning volumes). Past the budget a bit buffer feeds zero bytes and counts
// them, so a decoder never reads into the next member and a truncated member
// decodes zeros until its size or CRC check fails, or the decoder stops on
// the count.
//
// A BitBuffer is a plain, copyable value: a decoding loop copies it into
// locals, so the buffer lives in registers across the stores into the
// window, and hands it back afterwards. Its operations:
//   refill(source)   at least BitBuffer::kRefillBits valid bits afterwards;
//                    eight bytes are loaded at once while eight are at hand
//   peek(n)          the next n bits (1..32), not consumed
//   drop(n)          consumes n bits (at most the valid ones)
//   take(n, source)  peek and drop n bits (0..32), refilling first if fewer
//                    than n are valid
//   refillWord()     refill's word load alone, for a fast loop that has
//                    checked its input margin already: kRefillBytes at next
//   nextRange(source) moves next/end on to the source's next piece once the
//                    current one is used up (false at the end of the budget),
//                    for reading whole bytes in place past the bit buffer
// MsbBitBuffer keeps the next bit at bit 63 (LZH, ARJ, RAR), LsbBitBuffer at
// bit 0 (shrink, reduce, implode, compress). Word16BitBuffer reads 16-bit
// little-endian words, each most significant bit first, and keeps the next
// bit at bit 63 (LZX); it takes whole words only, so a word straddling two
// pieces, or an odd last byte (the high half then zero), still lands whole.
// BitInput pairs a buffer with its source for decoders that read field by
// field.
//
// The margins: the word refill loads kRefillBytes at once and keeps the
// bytes (or 16-bit words) that fit, so it needs kRefillBytes of input in
// hand; a fast loop that tops the buffer up before every step checks exactly
// that, and may consume up to BitBuffer::kRefillBits in the step without
// another look: kRefillBits for the byte orders, kWord16RefillBits for the
// word order. Every loop takes both figures from here, so they follow the
// buffer's width.
#pragma once

#include "archive/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Lk {

// The width of the bit buffer and the bits one refill guarantees: for the
// byte orders the word refill fills to 56..63 bits and the byte refill stops
// above 56; for the 16-bit word order both fill to 48..63 bits.
constexpr unsigned kBitBufferBits = 64;
constexpr unsigned kRefillBits = kBitBufferBits - 8;
constexpr unsigned kWord16RefillBits = kBitBufferBits - 16;
constexpr size_t kRefillBytes = kBitBufferBits / 8;

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(InputStream& stream, uint32_t budget) { open(stream, budget); }
    // The next `budget` bytes of the stream (no more than it holds): in
    // place where the stream lies in memory, read ahead on another thread
    // when they are many and in a file.
    void open(InputStream& stream, uint32_t budget);
    struct Range {
        const uint8_t* next;
        const uint8_t* end;
    };
    // The next piece of input; empty at the end of the budget.
    Range nextRange();
    // Bytes of the budget not yet handed out.
    uint32_t budgetLeft() const { return m_budget; }
    // Moves the stream past what is left of the budget.
    void skipRest();
    // Zero bytes a bit buffer fed after the budget ran out. Bit buffers load
    // ahead of what the decoder consumed, so this runs up to kRefillBytes
    // ahead of the decoder.
    uint32_t zeroBytesFed = 0;

private:
    InputStream* m_stream = nullptr;
    uint32_t m_budget = 0;
    bool m_readFile = false; // read ahead by the file stream, not in place
    std::unique_ptr<uint8_t[]> m_piece;
};

enum class BitOrder { MsbFirst, LsbFirst, MsbFirstWords16 };

template <BitOrder kOrder>
struct BitBuffer {
    static constexpr bool kWords16 = kOrder == BitOrder::MsbFirstWords16;
    static constexpr bool kMsbFirst = kOrder != BitOrder::LsbFirst;
    // The valid bits after any refill.
    static constexpr unsigned kRefillBits = kWords16 ? kWord16RefillBits : Lk::kRefillBits;

    uint64_t bits = 0;  // MSB first: next bit at bit 63; LSB first: at bit 0
    unsigned count = 0; // valid bits in `bits`; below them the stream's next bits or zeros
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;

    inline void refill(ByteSource& source)
    {
        if (end - next >= static_cast<ptrdiff_t>(kRefillBytes)) [[likely]] {
            refillWord();
            return;
        }
        refillSlowly(source);
    }
    // The bytes loaded but not taken into the count (up to 7 past it) are
    // loaded again, at the same place, by the next refill.
    inline void refillWord()
    {
        uint64_t word;
        std::memcpy(&word, next, kRefillBytes);
        if constexpr (kWords16) {
            // The four words first to last from bit 63 down; the whole
            // words that fit are counted.
            bits |= reverseWords(word) >> count;
            next += ((kBitBufferBits - 1 - count) >> 3) & ~size_t(1);
        } else if constexpr (kMsbFirst) {
            bits |= __builtin_bswap64(word) >> count;
            next += (kBitBufferBits - 1 - count) >> 3;
        } else {
            bits |= word << count;
            next += (kBitBufferBits - 1 - count) >> 3;
        }
        count |= kRefillBits;
    }
    inline bool nextRange(ByteSource& source)
    {
        if (next != end)
            return true;
        ByteSource::Range r = source.nextRange();
        next = r.next;
        end = r.end;
        return next != end;
    }
    inline uint32_t peek(unsigned n) const
    {
        if constexpr (kMsbFirst)
            return static_cast<uint32_t>(bits >> (kBitBufferBits - n));
        else
            return static_cast<uint32_t>(bits & ((uint64_t(1) << n) - 1));
    }
    inline void drop(unsigned n)
    {
        if constexpr (kMsbFirst)
            bits <<= n;
        else
            bits >>= n;
        count -= n;
    }
    inline uint32_t take(unsigned n, ByteSource& source)
    {
        if (count < n)
            refill(source);
        if (n == 0)
            return 0;
        uint32_t v = peek(n);
        drop(n);
        return v;
    }

private:
    // The four 16-bit words of a little-endian load in the opposite order.
    static inline uint64_t reverseWords(uint64_t v)
    {
        v = v << 32 | v >> 32;
        return (v & 0x0000FFFF0000FFFFull) << 16 | ((v >> 16) & 0x0000FFFF0000FFFFull);
    }
    // Byte by byte near the end of a piece, moving on to the next piece and
    // past the budget feeding zeros.
    void refillSlowly(ByteSource& source)
    {
        if constexpr (kWords16) {
            while (count < kRefillBits) {
                uint64_t word = loadByte(source);
                word |= loadByte(source) << 8;
                bits |= word << (kBitBufferBits - 16 - count);
                count += 16;
            }
            return;
        }
        while (count <= kRefillBits) {
            uint64_t byte = loadByte(source);
            if constexpr (kMsbFirst)
                bits |= byte << (kRefillBits - count);
            else
                bits |= byte << count;
            count += 8;
        }
    }
    inline uint64_t loadByte(ByteSource& source)
    {
        if (nextRange(source))
            return *next++;
        ++source.zeroBytesFed;
        return 0;
    }
};

using MsbBitBuffer = BitBuffer<BitOrder::MsbFirst>;
using LsbBitBuffer = BitBuffer<BitOrder::LsbFirst>;
using Word16BitBuffer = BitBuffer<BitOrder::MsbFirstWords16>;

// A bit buffer with its source, for decoders that read field by field with
// no loop of their own to hold the buffer in: every operation tops the
// buffer up first when it holds fewer bits than asked for.
template <BitOrder kOrder>
struct BitInput {
    BitInput(InputStream& stream, uint32_t budget) : source(stream, budget) {}
    inline void ensure(unsigned n)
    {
        if (bits.count < n)
            bits.refill(source);
    }
    inline uint32_t read(unsigned n) { return bits.take(n, source); } // 0..32 bits
    inline uint32_t peek(unsigned n) // 1..32 bits
    {
        ensure(n);
        return bits.peek(n);
    }
    inline void drop(unsigned n) // 0..kRefillBits bits
    {
        ensure(n);
        bits.drop(n);
    }
    uint32_t zeroBytesFed() const { return source.zeroBytesFed; }

    BitBuffer<kOrder> bits;
    ByteSource source;
};

using MsbBitInput = BitInput<BitOrder::MsbFirst>;
using LsbBitInput = BitInput<BitOrder::LsbFirst>;

} // namespace Lk
