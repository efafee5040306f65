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

void HuffmanDecoder::build(const uint8_t* lengths, uint32_t count, unsigned primaryBits)
{
    uint32_t perLength[kMaxLength + 1] = {};
    unsigned maxLength = 0;
    if (count > kMaxSymbols)
        fail(Msg::DataBroken);
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] > kMaxLength)
            fail(Msg::DataBroken);
        ++perLength[lengths[s]];
        maxLength = std::max<unsigned>(maxLength, lengths[s]);
    }
    // Throws on an over-subscribed set before any member changes, so the previous table survives a
    // failure here.
    int32_t left = unusedCodeSpace(perLength, kMaxLength);
    // First code of each length. Starting at 2 keeps perLength[0], the symbols without a code, out
    // of the sum; lengths 1, 2, 2 give the codes 0, 10 and 11.
    uint32_t nextCode[kMaxLength + 2] = {};
    for (unsigned len = 2; len <= kMaxLength; ++len)
        nextCode[len] = (nextCode[len - 1] + perLength[len - 1]) << 1;

    // A complete code writes every entry it can reach; only an incomplete one
    // needs the others marked first. The storage only grows, so a decoder
    // rebuilding its tables block after block allocates once.
    bool complete = left == 0;
    m_primaryBits = primaryBits;
    m_subBits = maxLength > primaryBits ? maxLength - primaryBits : 0;
    size_t primarySize = size_t(1) << primaryBits;
    // Upper bound: there can be no more subtables than symbols, nor more than primary prefixes.
    size_t needed = primarySize + std::min<size_t>(count, primarySize) * (size_t(1) << m_subBits);
    if (m_entries.size() < needed)
        m_entries.resize(needed);
    uint32_t* entries = m_entries.data();
    if (!complete)
        std::fill_n(entries, primarySize, kInvalid);
    // Symbols in code order (by length, then symbol), so that the long codes
    // sharing a primary prefix come one after the other.
    uint16_t sorted[kMaxSymbols];
    uint32_t offset[kMaxLength + 2] = {};
    for (unsigned len = 1; len <= kMaxLength; ++len)
        offset[len + 1] = offset[len] + perLength[len];
    for (uint32_t s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    // The sort moved each offset past its own group, so the last one now equals the number of
    // symbols that have a code.
    uint32_t used = offset[kMaxLength];

    uint32_t subtables = 0;
    uint32_t lastPrefix = UINT32_MAX;
    uint32_t* subtable = nullptr;
    for (uint32_t i = 0; i < used; ++i) {
        uint32_t s = sorted[i];
        unsigned len = lengths[s];
        uint32_t code = nextCode[len]++;
        uint32_t entry = s << 16 | len;
        if (len <= primaryBits) {
            // A short code owns every index that starts with it: with 9 primary bits, the 7-bit
            // code 5 fills entries 20 to 23.
            uint32_t first = code << (primaryBits - len);
            std::fill_n(entries + first, size_t(1) << (primaryBits - len), entry);
            continue;
        }
        unsigned extra = len - primaryBits;
        uint32_t prefix = code >> extra;
        if (prefix != lastPrefix) {
            subtable = entries + primarySize + (size_t(subtables) << m_subBits);
            if (!complete)
                std::fill_n(subtable, size_t(1) << m_subBits, kInvalid);
            entries[prefix] = subtables << 16 | kSubtable;
            ++subtables;
            lastPrefix = prefix;
        }
        // The remaining bits are left-aligned in the subtable: with m_subBits 3, a code whose 2
        // extra bits are 01 fills entries 2 and 3.
        uint32_t low = (code & ((1u << extra) - 1)) << (m_subBits - extra);
        std::fill_n(subtable + low, size_t(1) << (m_subBits - extra), entry);
    }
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
