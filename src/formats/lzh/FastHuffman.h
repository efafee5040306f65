// Two-level canonical Huffman tables for the static LZH methods.
//
// A code of up to primaryBits bits resolves with one lookup; a longer code
// lands on a primary entry that points to a subtable indexed by the next
// bits, so every code resolves with at most two lookups and no loop. Codes
// are at most 16 bits. A table may be a constant (the format transmits one
// symbol instead of lengths): every entry then gives that symbol and uses
// no bits. Entries no code reaches throw 0x5006 when met.
#pragma once

#include "formats/lzh/LzDecoder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Lk::Lzh {

class FastHuffman {
public:
    static constexpr unsigned kMaxLength = 16;
    static constexpr unsigned kMaxSymbols = 512;

    // lengths[0..count) of at most 16 each, count <= 512; an over-subscribed
    // set throws 0x5006.
    void build(const uint8_t* lengths, uint32_t count, unsigned primaryBits);
    void buildConstant(uint32_t symbol, unsigned primaryBits);

    // What decoding needs, small enough for a decoding loop to keep in registers.
    struct View {
        const uint32_t* entries;
        unsigned primaryBits;
        unsigned subBits;
    };
    View view() const { return View{m_entries.data(), m_primaryBits, m_subBits}; }

    // Needs at least 16 valid bits in `b`. With the table's primary width
    // as a constant the lookup index is one fixed shift.
    template <unsigned kPrimaryBits>
    static inline uint32_t decode(View t, PackedBits& b)
    {
        uint32_t e = t.entries[b.peek(kPrimaryBits)];
        if (e & (kSubtable | kInvalid)) [[unlikely]]
            e = resolve(t, e, b.bits);
        b.drop(e & kLengthMask);
        return e >> 16;
    }
    static inline uint32_t decode(View t, PackedBits& b)
    {
        uint32_t e = t.entries[b.peek(t.primaryBits)];
        if (e & (kSubtable | kInvalid)) [[unlikely]]
            e = resolve(t, e, b.bits);
        b.drop(e & kLengthMask);
        return e >> 16;
    }
    inline uint32_t decode(PackedBits& b) const { return decode(view(), b); }
    // decode in two halves, so that a loop can look the next code's entry up
    // before it branches on the current one: the entry for the next bits
    // (at least kPrimaryBits valid), then the symbol, consuming its bits
    // (at least 16 valid).
    template <unsigned kPrimaryBits>
    static inline uint32_t lookup(View t, const PackedBits& b)
    {
        return t.entries[b.peek(kPrimaryBits)];
    }
    static inline uint32_t consume(View t, uint32_t e, PackedBits& b)
    {
        if (e & (kSubtable | kInvalid)) [[unlikely]]
            e = resolve(t, e, b.bits);
        b.drop(e & kLengthMask);
        return e >> 16;
    }

private:
    static constexpr uint32_t kLengthMask = 0x1F, kSubtable = 0x20, kInvalid = 0x40;
    // By value, so that a decoding loop's buffer and views never have their address taken.
    static uint32_t resolve(View t, uint32_t entry, uint64_t bits);

    unsigned m_primaryBits = 0;
    unsigned m_subBits = 0;
    std::vector<uint32_t> m_entries; // symbol << 16 | flags | length; subtables after the primary part
};

} // namespace Lk::Lzh
