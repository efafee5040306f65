// Canonical Huffman decoding with two-level tables, for codes sent most or
// least significant bit first.
//
// A code of up to primaryBits bits resolves with one lookup; a longer code
// lands on a primary entry that names a subtable indexed by the next bits,
// so every code resolves with at most two lookups and no loop. Codes are at
// most 16 bits. countCodeLengths() is the one place that checks a set of code
// lengths: an over-subscribed set, a length above the format's limit or too
// many symbols throw Msg::DataBroken. An incomplete set is accepted, and a
// code that reaches no symbol throws Msg::DataBroken when it is met.
//
// fillHuffmanTable() is the one table builder, for both bit orders: most
// significant bit first, a code's entries are a run of the primary table
// (the next bits of an MsbBitBuffer, read from its top, are the index);
// least significant bit first, the index is the bit-reversed code, so its
// entries lie every 2^length apart. A subtable is 2^subBits entries indexed
// the same way by the bits after the primary ones. What an entry holds is
// the decoder's (a Layout: symbol, subtable and invalid entries), so a
// decoding loop finds in one word all it needs.
//
// HuffmanDecoder is the table of the MSB-first decoders (LZH, ARJ, RAR,
// LZX): an entry is symbol << 16 | flags | length, a subtable entry holds
// the subtable's number instead of a symbol. A table may also be a constant
// (a format that sends one symbol instead of lengths): every entry then
// gives that symbol and uses no bits.
#pragma once

#include "archive/BitBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Lk {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxCodeSymbols = 1024;

// The code space that codes of the given lengths leave unused: 0 for a
// complete code, more for an incomplete one. perLength[len] counts the
// codes of each length 1..maxLength (perLength[0] is not looked at). Throws
// Msg::DataBroken for an over-subscribed set: the one place that check is
// made, for every table builder.
int32_t unusedCodeSpace(const uint32_t* perLength, unsigned maxLength);

// A set of code lengths, counted and checked (see above).
struct CodeLengthCounts {
    uint32_t perLength[kMaxCodeLength + 1]; // perLength[0]: the unused symbols
    unsigned longest;                       // the longest code, 0 for none
    bool complete;                          // every bit pattern reaches a symbol
};
// lengths[0..count) of at most maxLength (<= kMaxCodeLength) each, count <= kMaxCodeSymbols.
CodeLengthCounts countCodeLengths(const uint8_t* lengths, uint32_t count, unsigned maxLength);

// The subtable width a table of these codes needs, and the entries it needs
// at most (the primary part, then one subtable per long code).
inline unsigned huffmanSubBits(const CodeLengthCounts& c, unsigned primaryBits)
{
    return c.longest > primaryBits ? c.longest - primaryBits : 0;
}
constexpr size_t huffmanTableSize(uint32_t symbols, unsigned primaryBits, unsigned subBits)
{
    size_t primarySize = size_t(1) << primaryBits;
    return primarySize + std::min<size_t>(symbols, primarySize) * (size_t(1) << subBits);
}

// The code `length` bits of `code` in the opposite order.
inline uint32_t reverseCode(uint32_t code, unsigned length)
{
    code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
    code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
    code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
    code = (code & 0x00FF) << 8 | (code >> 8 & 0x00FF);
    return code >> (16 - length);
}

// n copies of an entry; n is a power of two, so a run of four or more goes
// sixteen bytes at a time.
inline void fillEntries(uint32_t* at, size_t n, uint32_t entry)
{
    if (n < 4) {
        for (size_t k = 0; k < n; ++k)
            at[k] = entry;
        return;
    }
    const uint32_t four[4] = {entry, entry, entry, entry};
    for (size_t k = 0; k < n; k += 4)
        std::memcpy(at + k, four, sizeof four);
}

// Fills entries[0, huffmanTableSize(...)) for the codes `counts` describes:
// layout.symbol(s, length) for the bit patterns that begin with symbol s's
// code, layout.subtable(number, start) in a primary entry that leads to the
// subtable at entries + start, layout.invalid() where no code leads (only
// an incomplete set has such entries). Subtables are 2^subBits entries
// each, subBits = huffmanSubBits(counts, primaryBits); their entries carry
// the code's whole length.
template <BitOrder kOrder, class Layout>
void fillHuffmanTable(uint32_t* entries, const CodeLengthCounts& counts, const uint8_t* lengths, uint32_t count,
                      unsigned primaryBits, const Layout& layout)
{
    constexpr bool kMsbFirst = kOrder != BitOrder::LsbFirst;
    const unsigned subBits = huffmanSubBits(counts, primaryBits);
    const size_t primarySize = size_t(1) << primaryBits;
    const size_t subSize = size_t(1) << subBits;
    // A complete code writes every entry it can reach; only an incomplete one
    // needs the others marked first.
    if (kMsbFirst && !counts.complete)
        fillEntries(entries, primarySize, layout.invalid());

    // Symbols in code order (by length, then symbol), so that the long codes
    // sharing a primary prefix come one after the other.
    uint32_t nextCode[kMaxCodeLength + 2] = {};
    uint32_t offset[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= counts.longest; ++len) {
        nextCode[len + 1] = (nextCode[len] + counts.perLength[len]) << 1;
        offset[len + 1] = offset[len] + counts.perLength[len];
    }
    uint16_t sorted[kMaxCodeSymbols];
    for (uint32_t s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    const uint32_t used = offset[counts.longest];

    uint32_t i = 0;
    if constexpr (!kMsbFirst) {
        // The short codes, by doubling: in the first 2^len entries a code of
        // len bits has exactly one, at its reversed code. Those entries,
        // copied once, are the first 2^(len+1) for the codes up to len bits,
        // and the next length's codes go into the copy.
        entries[0] = entries[1] = layout.invalid();
        for (unsigned len = 1;; ++len) {
            const uint32_t n = len <= kMaxCodeLength ? counts.perLength[len] : 0;
            for (const uint32_t last = i + n; i < last; ++i)
                entries[reverseCode(nextCode[len]++, len)] = layout.symbol(sorted[i], len);
            if (len == primaryBits)
                break;
            std::memcpy(entries + (size_t(1) << len), entries, sizeof(uint32_t) << len);
        }
    }

    uint32_t subtables = 0;
    uint32_t lastPrefix = UINT32_MAX;
    uint32_t* subtable = nullptr;
    for (; i < used; ++i) {
        const uint32_t s = sorted[i];
        const unsigned len = lengths[s];
        const uint32_t code = nextCode[len]++;
        const uint32_t entry = layout.symbol(s, len);
        if (len <= primaryBits) { // most significant bit first only
            fillEntries(entries + (code << (primaryBits - len)), size_t(1) << (primaryBits - len), entry);
            continue;
        }
        const unsigned extra = len - primaryBits;
        const uint32_t high = code >> extra, low = code & ((1u << extra) - 1);
        const uint32_t prefix = kMsbFirst ? high : reverseCode(high, primaryBits);
        if (prefix != lastPrefix) {
            const size_t start = primarySize + (size_t(subtables) << subBits);
            subtable = entries + start;
            if (!counts.complete)
                fillEntries(subtable, subSize, layout.invalid());
            entries[prefix] = layout.subtable(subtables, static_cast<uint32_t>(start));
            ++subtables;
            lastPrefix = prefix;
        }
        if constexpr (kMsbFirst) {
            fillEntries(subtable + (low << (subBits - extra)), size_t(1) << (subBits - extra), entry);
        } else {
            for (size_t at = reverseCode(low, extra); at < subSize; at += size_t(1) << extra)
                subtable[at] = entry;
        }
    }
}

class HuffmanDecoder {
public:
    static constexpr unsigned kMaxLength = kMaxCodeLength;
    static constexpr unsigned kMaxSymbols = kMaxCodeSymbols;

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
    struct Layout;
    // By value, so that a decoding loop's buffer and views never have their address taken.
    static uint32_t resolve(View t, uint32_t entry, uint64_t bits);

    unsigned m_primaryBits = 0;
    unsigned m_subBits = 0;
    std::vector<uint32_t> m_entries; // the primary part, then the subtables
};

} // namespace Lk
