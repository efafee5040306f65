// Two-level canonical Huffman tables; see HuffmanDecoder.h.
#include "archive/HuffmanDecoder.h"

#include "archive/Error.h"

#include <algorithm>
#include <climits>

namespace Lk {

// left is the number of codes still free at the current length: each further bit doubles it, each
// symbol takes one. Lengths 1, 2, 2 give 2-1=1, then 2-2=0, a complete code. Lengths 2, 2 alone
// leave 2, doubled again at every longer length; the clamp keeps a large remainder positive in the
// 32-bit result.
int32_t unusedCodeSpace(const uint32_t* perLength, unsigned maxLength)
{
    int64_t left = 1;
    for (unsigned len = 1; len <= maxLength; ++len) {
        left = (left << 1) - perLength[len];
        if (left < 0)
            fail(Msg::DataBroken); // over-subscribed
    }
    return static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

CodeLengthCounts countCodeLengths(const uint8_t* lengths, uint32_t count, unsigned maxLength)
{
    CodeLengthCounts c{};
    if (count > kMaxCodeSymbols)
        fail(Msg::DataBroken);
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] > maxLength)
            fail(Msg::DataBroken);
        ++c.perLength[lengths[s]];
        c.longest = std::max<unsigned>(c.longest, lengths[s]);
    }
    c.complete = unusedCodeSpace(c.perLength, maxLength) == 0;
    return c;
}

void HuffmanDecoder::buildConstant(uint32_t symbol, unsigned primaryBits)
{
    m_primaryBits = primaryBits;
    m_subBits = 0;
    size_t primarySize = size_t(1) << primaryBits;
    if (m_entries.size() < primarySize)
        m_entries.resize(primarySize);
    // The low half, the code length, is 0: whatever bits come, the lookup gives this symbol with a
    // length of zero.
    std::fill_n(m_entries.begin(), primarySize, symbol << 16);
}

// The entries of the MSB-first decoders: the symbol or the subtable's number
// in the upper half, so that resolve() finds a subtable from the table's
// widths alone.
struct HuffmanDecoder::Layout {
    static uint32_t symbol(uint32_t s, unsigned length) { return s << 16 | length; }
    static uint32_t subtable(uint32_t number, uint32_t) { return number << 16 | kSubtable; }
    static uint32_t invalid() { return kInvalid; }
};

void HuffmanDecoder::build(const uint8_t* lengths, uint32_t count, unsigned primaryBits)
{
    const CodeLengthCounts counts = countCodeLengths(lengths, count, kMaxLength);
    // The storage only grows, so a decoder rebuilding its tables block after
    // block allocates once.
    m_primaryBits = primaryBits;
    m_subBits = huffmanSubBits(counts, primaryBits);
    size_t needed = huffmanTableSize(count, primaryBits, m_subBits);
    if (m_entries.size() < needed)
        m_entries.resize(needed);
    fillHuffmanTable<BitOrder::MsbFirst>(m_entries.data(), counts, lengths, count, primaryBits, Layout{});
}

uint32_t HuffmanDecoder::resolve(View t, uint32_t entry, uint64_t bits)
{
    if (entry & kInvalid)
        fail(Msg::DataBroken); // a code that walks off the tree
    size_t base = (size_t(1) << t.primaryBits) + (size_t(entry >> 16) << t.subBits);
    // Codes sit at the top of the buffer: the shift keeps the first primaryBits + subBits bits,
    // and the mask removes the primary part already looked up.
    uint32_t index = static_cast<uint32_t>(bits >> (kBitBufferBits - t.primaryBits - t.subBits)) &
                     ((1u << t.subBits) - 1);
    uint32_t sub = t.entries[base + index];
    if (sub & kInvalid)
        fail(Msg::DataBroken);
    return sub;
}

} // namespace Lk
