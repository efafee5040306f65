// Canonical Huffman decoding for codes sent most significant bit first, with
// two-level tables.
//
// A code of up to primaryBits bits resolves with one lookup; a longer code
// lands on a primary entry that names a subtable indexed by the next bits,
// so every code resolves with at most two lookups and no loop. Codes are at
// most 16 bits. build() is the one place that checks a set of code lengths:
// an over-subscribed set, a length above 16 or too many symbols throw
// Msg::DataBroken. An incomplete set is accepted, and a code that reaches no
// symbol throws Msg::DataBroken when it is met. A table may also be a
// constant (a format that sends one symbol instead of lengths): every entry
// then gives that symbol and uses no bits.
//
// An entry is symbol << 16 | flags | length, so a decoding loop needs the
// entry word alone; a subtable entry holds the subtable's number instead of
// a symbol.
#pragma once

#include "archive/BitBuffer.h"

#include <cstdint>
#include <vector>

namespace Lk {

// The code space that codes of the given lengths leave unused: 0 for a
// complete code, more for an incomplete one. perLength[len] counts the
// codes of each length 1..maxLength (perLength[0] is not looked at). Throws
// Msg::DataBroken for an over-subscribed set: the one place that check is
// made, for every table builder.
int32_t unusedCodeSpace(const uint32_t* perLength, unsigned maxLength);

class HuffmanDecoder {
public:
    static constexpr unsigned kMaxLength = 16;
    static constexpr unsigned kMaxSymbols = 1024;

    // lengths[0..count) of at most kMaxLength each, count <= kMaxSymbols.
    void build(const uint8_t* lengths, uint32_t count, unsigned primaryBits);
    void buildConstant(uint32_t symbol, unsigned primaryBits);

    // What decoding needs, small enough for a decoding loop to keep in registers.
    struct View {
        const uint32_t* entries;
        unsigned primaryBits;
        unsigned subBits;
    };
    View view() const { return View{m_entries.data(), m_primaryBits, m_subBits}; }

    // Needs at least kMaxLength valid bits in `b`: an MsbBitBuffer, or any
    // buffer that keeps its next bit at bit 63 of `bits` and has drop().
    // With the table's primary width as a constant the lookup index is one
    // fixed shift.
    template <unsigned kPrimaryBits, class Bits>
    static inline uint32_t decode(View t, Bits& b)
    {
        return consume(t, lookup<kPrimaryBits>(t, b), b);
    }
    template <class Bits>
    static inline uint32_t decode(View t, Bits& b)
    {
        return consume(t, t.entries[b.bits >> (kBitBufferBits - t.primaryBits)], b);
    }
    template <class Bits>
    inline uint32_t decode(Bits& b) const
    {
        return decode(view(), b);
    }

    // decode in two halves, so that a loop can look the next code's entry up
    // before it branches on the current one: the entry for the next bits
    // (at least kPrimaryBits valid), then the symbol, consuming its bits
    // (at least kMaxLength valid).
    template <unsigned kPrimaryBits, class Bits>
    static inline uint32_t lookup(View t, const Bits& b)
    {
        return t.entries[b.bits >> (kBitBufferBits - kPrimaryBits)];
    }
    template <class Bits>
    static inline uint32_t consume(View t, uint32_t e, Bits& b)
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
    std::vector<uint32_t> m_entries; // the primary part, then the subtables
};

} // namespace Lk
