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

    // lengths[0..count) of at most 16 each; an over-subscribed set throws 0x5006.
    void build(const uint8_t* lengths, uint32_t count, unsigned primaryBits);
    void buildConstant(uint32_t symbol, unsigned primaryBits);

    // Needs at least 16 valid bits in `b`.
    inline uint32_t decode(PackedBits& b) const
    {
        uint32_t e = m_entries[b.peek(m_primaryBits)];
        if (e & (kSubtable | kInvalid)) [[unlikely]]
            e = resolve(e, b);
        b.drop(e & kLengthMask);
        return e >> 16;
    }

private:
    static constexpr uint32_t kLengthMask = 0x1F, kSubtable = 0x20, kInvalid = 0x40;
    uint32_t resolve(uint32_t entry, const PackedBits& b) const;

    unsigned m_primaryBits = 0;
    unsigned m_subBits = 0;
    std::vector<uint32_t> m_entries; // symbol << 16 | flags | length; subtables after the primary part
};

} // namespace Lk::Lzh
