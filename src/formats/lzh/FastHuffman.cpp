// Two-level canonical Huffman tables; see FastHuffman.h.
#include "formats/lzh/FastHuffman.h"

#include "archive/Error.h"

namespace Lk::Lzh {

// Every primary slot gets the same symbol with a length field of 0, and there are no subtables.
void FastHuffman::buildConstant(uint32_t symbol, unsigned primaryBits)
{
    m_primaryBits = primaryBits;
    m_subBits = 0;
    m_entries.assign(size_t(1) << primaryBits, symbol << 16);
}

void FastHuffman::build(const uint8_t* lengths, uint32_t count, unsigned primaryBits)
{
    uint32_t perLength[kMaxLength + 1] = {};
    unsigned maxLength = 0;
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] > kMaxLength)
            fail(Msg::DataBroken);
        ++perLength[lengths[s]];
        maxLength = std::max<unsigned>(maxLength, lengths[s]);
    }
    // Counts the codes still free at each length; lengths 1, 2, 2 give 1, then 0. An incomplete
    // set passes, and its unused slots stay kInvalid.
    int32_t left = 1;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        left = (left << 1) - static_cast<int32_t>(perLength[len]);
        if (left < 0)
            fail(Msg::DataBroken); // over-subscribed
    }
    // First canonical code of each length: lengths 1, 2, 2 give the codes 0, 10 and 11.
    uint32_t nextCode[kMaxLength + 2] = {};
    for (unsigned len = 2; len <= kMaxLength; ++len)
        nextCode[len] = (nextCode[len - 1] + perLength[len - 1]) << 1;

    m_primaryBits = primaryBits;
    // All subtables share the size the longest code needs, so resolve() can use one index width.
    m_subBits = maxLength > primaryBits ? maxLength - primaryBits : 0;
    m_entries.assign(size_t(1) << primaryBits, kInvalid);
    for (uint32_t s = 0; s < count; ++s) {
        unsigned len = lengths[s];
        if (len == 0)
            continue;
        uint32_t code = nextCode[len]++;
        uint32_t entry = s << 16 | len;
        if (len <= primaryBits) {
            // A short code owns every index that begins with it: with 3 primary bits, code 10
            // fills slots 4 and 5.
            uint32_t first = code << (primaryBits - len);
            std::fill_n(m_entries.begin() + first, size_t(1) << (primaryBits - len), entry);
            continue;
        }
        unsigned extra = len - primaryBits;
        uint32_t prefix = code >> extra;
        if ((m_entries[prefix] & kSubtable) == 0) {
            uint32_t offset = static_cast<uint32_t>(m_entries.size());
            m_entries.resize(m_entries.size() + (size_t(1) << m_subBits), kInvalid);
            m_entries[prefix] = offset << 16 | kSubtable;
        }
        uint32_t base = m_entries[prefix] >> 16;
        // With 3 primary and 3 sub bits, code 11010 goes under prefix 110 and fills subtable slots
        // 4 and 5.
        uint32_t low = (code & ((1u << extra) - 1)) << (m_subBits - extra);
        std::fill_n(m_entries.begin() + base + low, size_t(1) << (m_subBits - extra), entry);
    }
}

uint32_t FastHuffman::resolve(uint32_t entry, const PackedBits& b) const
{
    if (entry & kInvalid)
        fail(Msg::DataBroken); // a code that walks off the tree
    uint32_t index = b.peek(m_primaryBits + m_subBits) & ((1u << m_subBits) - 1);
    uint32_t sub = m_entries[(entry >> 16) + index];
    if (sub & kInvalid)
        fail(Msg::DataBroken);
    // The length in this entry is that of the whole code, primary bits included.
    return sub;
}

} // namespace Lk::Lzh
