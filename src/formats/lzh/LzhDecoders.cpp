// The adaptive Huffman, blocked static Huffman and LArc methods; see
// LzhDecoders.h. These methods are rare today, so they favour plain code
// over speed; they share the window, bit buffer and word copies of the loop.
#include "formats/lzh/LzhDecoders.h"

#include "archive/Error.h"
#include "formats/lzh/Lzh.h"

#include <algorithm>
#include <cstring>

namespace Lk::Lzh {

// ---- adaptive Huffman ------------------------------------------------------

void AdaptiveHuffman::startCodes(int codeCount)
{
    codes = codeCount;
    for (int i = 0; i < kTreeSize; ++i) {
        // `stock` is the pool of free block numbers: avail++ takes one, --avail gives one back.
        // Number 0 is never handed out, so the zeros left behind a tree's last node match no live
        // block when swapIncrement looks at block[p + 1].
        stock[i] = static_cast<int16_t>(i);
        block[i] = 0;
    }
    int i, j;
    // Leaves fill the back half in reverse: with 314 codes, code 0 sits at node 626 and code 313
    // at node 313. A negative child, ~symbol, marks a leaf.
    for (i = 0, j = codes * 2 - 2; i < codes; ++i, --j) {
        freq[j] = 1;
        child[j] = static_cast<int16_t>(~i);
        leaf[i] = static_cast<int16_t>(j);
        block[j] = 1;
    }
    avail = 2;
    edge[1] = static_cast<int16_t>(codes - 1);
    i = codes * 2 - 2;
    // Pairs nodes from the back, so children lie behind their parent. `child` keeps the higher
    // index of a pair and the sibling is one below: nodes 626 and 625 go under node 312, with
    // frequency 2.
    while (j >= 0) {
        int f = freq[j] = static_cast<uint16_t>(freq[i] + freq[i - 1]);
        child[j] = static_cast<int16_t>(i);
        parent[i] = parent[i - 1] = static_cast<int16_t>(j);
        // A node as frequent as the one behind it joins that block and, being further forward,
        // becomes its leader.
        if (f == freq[j + 1])
            edge[block[j] = block[j + 1]] = static_cast<int16_t>(j);
        else
            edge[block[j] = stock[avail++]] = static_cast<int16_t>(j);
        i -= 2;
        --j;
    }
}

void AdaptiveHuffman::startPositions()
{
    // The distance tree begins as one leaf, symbol 0. Distance symbols are stored with kCodes
    // added so that both trees can share `leaf`.
    freq[kRootP] = 1;
    child[kRootP] = static_cast<int16_t>(~kCodes);
    leaf[kCodes] = kRootP;
    edge[block[kRootP] = stock[avail++]] = kRootP;
    mostP = kRootP;
    totalP = 0;
}

// Halves the leaf frequencies of nodes [start, end) and rebuilds the tree.
void AdaptiveHuffman::reconstruct(int start, int end)
{
    int i, j, k, l, b = 0;
    unsigned f, g;
    for (i = j = start; i < end; ++i) {
        // Gathers the leaves at the front. Halving rounds up, so 5 becomes 3 and 1 stays 1 instead
        // of dropping to 0.
        if ((k = child[i]) < 0) {
            freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
            child[j] = static_cast<int16_t>(k);
            ++j;
        }
        // Only the leader hands its block number back, so each number returns to the stock once.
        if (edge[b = block[i]] == i)
            stock[--avail] = static_cast<int16_t>(b);
    }
    --j;
    i = end - 1;
    l = end - 2;
    // Refills the nodes from the back: i is the next slot to fill, j the last leaf not yet placed,
    // and l and l + 1 the next pair to get a parent.
    while (i >= start) {
        while (i >= l) {
            freq[i] = freq[j];
            child[i] = child[j];
            --i, --j;
        }
        f = freq[l] + freq[l + 1];
        // Leaves no more frequent than the new parent go behind it, which keeps the frequencies
        // falling from front to back.
        for (k = start; f < freq[k]; ++k) {
        }
        while (j >= k) {
            freq[i] = freq[j];
            child[i] = child[j];
            --i, --j;
        }
        freq[i] = static_cast<uint16_t>(f);
        child[i] = static_cast<int16_t>(l + 1);
        --i;
        l -= 2;
    }
    f = 0;
    // Moving the nodes made `leaf`, `parent` and the blocks stale, so all three are set again
    // here.
    for (i = start; i < end; ++i) {
        if ((j = child[i]) < 0)
            leaf[~j] = static_cast<int16_t>(i);
        else
            parent[j] = parent[j - 1] = static_cast<int16_t>(i);
        if ((g = freq[i]) == f) {
            block[i] = static_cast<int16_t>(b);
        } else {
            edge[b = block[i] = stock[avail++]] = static_cast<int16_t>(i);
            f = g;
        }
    }
}

// Increments a node, first swapping it with the leader of its block; returns its parent.
int AdaptiveHuffman::swapIncrement(int p)
{
    int b = block[p];
    int q = edge[b];
    if (q != p) {
        // Only the contents change places. Both nodes have the same frequency, so `freq` and
        // `block` stay right; the links that point at the moved contents must follow them.
        int r = child[p], s = child[q];
        child[p] = static_cast<int16_t>(s);
        child[q] = static_cast<int16_t>(r);
        if (r >= 0)
            parent[r] = parent[r - 1] = static_cast<int16_t>(q);
        else
            leaf[~r] = static_cast<int16_t>(q);
        if (s >= 0)
            parent[s] = parent[s - 1] = static_cast<int16_t>(p);
        else
            leaf[~s] = static_cast<int16_t>(p);
        p = q;
    } else if (b != block[p + 1]) {
        // The node is alone in its block, so it can rise in place; its block number is freed only
        // if it draws level with the node ahead.
        if (++freq[p] == freq[p - 1]) {
            stock[--avail] = static_cast<int16_t>(b); // the block is gone
            block[p] = block[p - 1];
        }
        return parent[p];
    }
    // The rest of the block keeps the old frequency, so the lead passes to the next node before
    // this one leaves.
    ++edge[b];
    if (++freq[p] == freq[p - 1])
        block[p] = block[p - 1];
    else
        edge[block[p] = stock[avail++]] = static_cast<int16_t>(p); // a new block
    return parent[p];
}

void AdaptiveHuffman::updateCode(int symbol)
{
    // The root holds the sum of all leaves, so halving at 0x8000 keeps every frequency within 16
    // bits.
    if (freq[kRootC] == 0x8000)
        reconstruct(0, codes * 2 - 1);
    // The root is raised before the walk up; otherwise node 1 could draw level with it and join
    // its block.
    ++freq[kRootC];
    int q = leaf[symbol];
    do
        q = swapIncrement(q);
    while (q != kRootC);
}

void AdaptiveHuffman::updatePosition(int symbol)
{
    // totalP counts in place of the root's frequency, which is held at 0xFFFF so that no node
    // behind can equal it. The rebuild puts the true sum in the root, so it is copied out and the
    // guard restored.
    if (totalP == 0x8000) {
        reconstruct(kRootP, mostP + 1);
        totalP = freq[kRootP];
        freq[kRootP] = 0xFFFF;
    }
    int q = leaf[symbol + kCodes];
    while (q != kRootP)
        q = swapIncrement(q);
    ++totalP;
}

// Splits the last node into itself and a new leaf of frequency 0.
void AdaptiveHuffman::addPosition(int symbol)
{
    // The last node is a leaf, since children lie behind their parents. It becomes the parent of
    // its own old leaf, now at r, and of the new one at q.
    int r = mostP + 1, q = r + 1;
    leaf[~(child[r] = child[mostP])] = static_cast<int16_t>(r);
    child[q] = static_cast<int16_t>(~(symbol + kCodes));
    child[mostP] = static_cast<int16_t>(q);
    freq[r] = freq[mostP];
    freq[q] = 0;
    block[r] = block[mostP];
    if (mostP == kRootP) {
        freq[kRootP] = 0xFFFF;
        ++edge[block[kRootP]];
    }
    parent[r] = parent[q] = static_cast<int16_t>(mostP);
    edge[block[q] = stock[avail++]] = leaf[symbol + kCodes] = static_cast<int16_t>(q);
    mostP = q;
    // Lifts the new leaf from 0 to 1 and carries the increment up to its ancestors.
    updatePosition(symbol);
}

// ---- -lh1- -----------------------------------------------------------------

namespace {
// The distance table of -lh1-: the code lengths of its 64 upper-bit values.
void fixedLengths(uint8_t* lengths, unsigned count, unsigned firstLength, const unsigned* boundaries)
{
    unsigned length = firstLength;
    for (unsigned i = 0; i < count; ++i) {
        // A boundary listed twice lengthens the code by two bits. The closing 0 matches nothing,
        // because i is past 0 by the time it is reached.
        while (*boundaries == i) {
            ++length;
            ++boundaries;
        }
        lengths[i] = static_cast<uint8_t>(length);
    }
}
// From length 3 this gives value 0 three bits, 1 to 3 four, 4 to 11 five, and so on to eight bits
// from 48.
constexpr unsigned kLh1Boundaries[] = {1, 4, 12, 24, 48, 0};
// From length 2, value 0 gets two bits and the double 1 takes values 1 and 2 straight to four;
// those from 78 get nine.
constexpr unsigned kLh3Boundaries[] = {1, 1, 3, 6, 13, 31, 78, 0};
} // namespace

int Lh1Decoder::walk(int c)
{
    while (c > 0) {
        if (m_bits.count == 0)
            m_bits.refill(m_source);
        // A 0 bit takes the node itself, a 1 bit the sibling one below. A lone root leaf is
        // negative from the outset, so it costs no bits.
        c = m_tree->child[c - static_cast<int>(m_bits.peek(1))];
        m_bits.drop(1);
    }
    return ~c;
}

void Lh1Decoder::start(uint32_t)
{
    m_tree->startCodes(314);
    uint8_t lengths[64];
    fixedLengths(lengths, 64, 3, kLh1Boundaries);
    m_positions.build(lengths, 64, 8);
}

uint32_t Lh1Decoder::decodeCode()
{
    int c = walk(m_tree->child[AdaptiveHuffman::kRootC]);
    // The tree may change only after the symbol is read, because the code was written with the
    // tree as it stood before.
    m_tree->updateCode(c);
    return static_cast<uint32_t>(c);
}

uint32_t Lh1Decoder::decodePosition()
{
    if (m_bits.count < 32)
        m_bits.refill(m_source);
    uint32_t upper = m_positions.decode(m_bits);
    // The table gives the upper bits and six plain bits follow: upper 3 and lower 5 make 3 * 64 +
    // 5 = 197.
    return upper << 6 | m_bits.take(6, m_source);
}

// ---- -lh2- -----------------------------------------------------------------

namespace {
constexpr int kLh2Codes = 286;
constexpr uint64_t kLh2Dictionary = 8192;
constexpr uint64_t kNoMoreLeaves = UINT64_MAX;
} // namespace

void Lh2Decoder::start(uint32_t)
{
    // startCodes must come first: it resets the block stock that startPositions draws from.
    m_tree->startCodes(kLh2Codes);
    m_tree->startPositions();
    m_nextCount = 64;
}

uint32_t Lh2Decoder::decodeCode()
{
    int c = walk(m_tree->child[AdaptiveHuffman::kRootC]);
    m_tree->updateCode(c);
    // The last code is an escape, extended by eight bits to 285 through 540.
    if (c == kLh2Codes - 1)
        c += static_cast<int>(m_bits.take(8, m_source));
    return static_cast<uint32_t>(c);
}

uint32_t Lh2Decoder::decodePosition()
{
    // The distance tree gains the leaf of the next 64-byte step once the
    // output has passed it, up to the dictionary size.
    while (m_decoded > m_nextCount) {
        // Literals do not come through here, so several leaves may be due: at 200 bytes, 64, 128
        // and 192 add symbols 1, 2 and 3. The last one added is 127, which fills the 128 leaves
        // the tree has room for.
        m_tree->addPosition(static_cast<int>(m_nextCount / 64));
        m_nextCount += 64;
        if (m_nextCount >= kLh2Dictionary)
            m_nextCount = kNoMoreLeaves;
    }
    int c = walk(m_tree->child[AdaptiveHuffman::kRootP]) - AdaptiveHuffman::kCodes;
    m_tree->updatePosition(c);
    return static_cast<uint32_t>(c) << 6 | m_bits.take(6, m_source);
}

// ---- -lh3- -----------------------------------------------------------------

void Lh3Decoder::start(uint32_t) { m_blockSize = 0; }

// 286 lengths, each a presence bit and 4 bits (length - 1); when the first
// three are all 1 the block sends its one code in 9 bits instead.
void Lh3Decoder::readCodeTable()
{
    uint8_t lengths[kCodes] = {};
    for (unsigned i = 0; i < kCodes; ++i) {
        if (m_bits.count < 16)
            m_bits.refill(m_source);
        lengths[i] = m_bits.take(1, m_source) ? static_cast<uint8_t>(m_bits.take(4, m_source) + 1) : 0;
        // Three one-bit codes cannot exist together, so this pattern is free to serve as a marker.
        // The remaining lengths are then not in the stream.
        if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
            uint32_t symbol = m_bits.take(9, m_source);
            // Nine bits can hold up to 511, beyond the 286 codes.
            if (symbol >= kCodes)
                fail(Msg::DataBroken);
            m_c.buildConstant(symbol, 12);
            return;
        }
    }
    m_c.build(lengths, kCodes, 12);
}

// 128 lengths of 4 bits, or (first three all 1) the one code in 7 bits.
void Lh3Decoder::readPositionTable()
{
    uint8_t lengths[kPositions] = {};
    for (unsigned i = 0; i < kPositions; ++i) {
        lengths[i] = static_cast<uint8_t>(m_bits.take(4, m_source));
        if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
            // Seven bits cannot exceed 127, so this symbol needs no range check.
            m_p.buildConstant(m_bits.take(7, m_source), 8);
            return;
        }
    }
    m_p.build(lengths, kPositions, 8);
}

void Lh3Decoder::readBlockHeader()
{
    m_blockSize = m_bits.take(16, m_source);
    // A stored 0 means a full 65536, which does not fit in 16 bits.
    if (m_blockSize == 0)
        m_blockSize = 65536;
    readCodeTable();
    if (m_bits.take(1, m_source)) {
        readPositionTable();
    } else {
        uint8_t lengths[kPositions];
        fixedLengths(lengths, kPositions, 2, kLh3Boundaries);
        m_p.build(lengths, kPositions, 8);
    }
}

uint32_t Lh3Decoder::decodeCode()
{
    // The block size counts codes, not output bytes; start leaves it at 0 so that the first call
    // reads a header.
    if (m_blockSize == 0)
        readBlockHeader();
    --m_blockSize;
    // decode has no access to the source, so the bits must be in the buffer beforehand.
    if (m_bits.count < 32)
        m_bits.refill(m_source);
    uint32_t c = m_c.decode(m_bits);
    if (c == kCodes - 1)
        c += m_bits.take(8, m_source);
    return c;
}

uint32_t Lh3Decoder::decodePosition()
{
    if (m_bits.count < 32)
        m_bits.refill(m_source);
    uint32_t upper = m_p.decode(m_bits);
    return upper << 6 | m_bits.take(6, m_source);
}

// ---- -lzs- -----------------------------------------------------------------

namespace {
constexpr uint32_t kLzsMagic = 18, kLz5Magic = 19;
}

void LzsDecoder::start(uint32_t)
{
    m_lengthOffset = 254;
    m_matchPosition = 0;
}

uint32_t LzsDecoder::decodeCode()
{
    if (m_bits.take(1, m_source))
        return m_bits.take(8, m_source);
    // The position precedes the length in the stream, so it is kept here for decodePosition, which
    // reads no bits.
    m_matchPosition = m_bits.take(11, m_source);
    return 256 + m_bits.take(4, m_source);
}

// Turns an absolute ring position into a distance, wrapping at 2048: m_pos 10 and match position
// 2040 give -2048, masked to 0.
uint32_t LzsDecoder::decodePosition() { return (m_pos - m_matchPosition - kLzsMagic) & 0x7FF; }

// ---- -lz5- -----------------------------------------------------------------

// LArc's initial ring, 4 KiB shifted by 18, repeated over the whole window so
// that every distance into the unwritten part finds what LArc would.
void Lz5Decoder::start(uint32_t)
{
    uint8_t* w = m_window.get();
    uint8_t ring[4096];
    std::memset(ring, ' ', sizeof ring);
    // The ring holds 18 spaces, 13 of each byte value, the values rising and then falling, 128
    // zeros, and spaces in the last 110 bytes.
    for (unsigned i = 0; i < 256; ++i)
        std::memset(ring + 18 + i * 13, static_cast<int>(i), 13);
    for (unsigned i = 0; i < 256; ++i) {
        ring[18 + 256 * 13 + i] = static_cast<uint8_t>(i);
        ring[18 + 256 * 13 + 256 + i] = static_cast<uint8_t>(255 - i);
    }
    std::memset(ring + 18 + 256 * 13 + 512, 0, 128);
    // Whole rings are copied, so kWindowSize must be a multiple of 4096.
    for (uint32_t at = 0; at < kWindowSize; at += sizeof ring)
        std::memcpy(w + at, ring, sizeof ring);
    m_flags = 0;
    m_flagCount = 0;
    m_matchPosition = 0;
}

uint32_t Lz5Decoder::decodeCode()
{
    // One flag byte serves eight codes, lowest bit first; a set bit means a literal.
    if (m_flagCount == 0) {
        m_flagCount = 8;
        m_flags = m_bits.take(8, m_source);
    }
    --m_flagCount;
    uint32_t c = m_bits.take(8, m_source);
    bool literal = m_flags & 1;
    m_flags >>= 1;
    if (literal)
        return c;
    uint32_t b2 = m_bits.take(8, m_source);
    // The second byte's high half supplies position bits 8 to 11, its low half the length: 0x34
    // then 0x52 give position 0x534 and code 258.
    m_matchPosition = c | (b2 & 0xF0) << 4;
    return 256 + (b2 & 0x0F);
}

uint32_t Lz5Decoder::decodePosition() { return (m_pos - m_matchPosition - kLz5Magic) & 0xFFF; }

// ---- choice ----------------------------------------------------------------

std::unique_ptr<Decoder> makeDecoder(uint32_t method)
{
    switch (method) {
    case Method::Lh0:
    case Method::Lz4:
        return std::make_unique<CopyDecoder>(method);
    case Method::Lh1:
        return std::make_unique<Lh1Decoder>(method);
    case Method::Lh2:
        return std::make_unique<Lh2Decoder>(method);
    case Method::Lh3:
        return std::make_unique<Lh3Decoder>(method);
    case Method::Lh4:
    case Method::Lh5:
    case Method::Lh6:
    case Method::Lh7:
        // One class serves four methods, so it needs the id to tell them apart.
        return std::make_unique<LhStaticDecoder>(method);
    case Method::Lzs:
        return std::make_unique<LzsDecoder>(method);
    case Method::Lz5:
        return std::make_unique<Lz5Decoder>(method);
    default:
        fail(Msg::UnsupportedMethod);
    }
}

} // namespace Lk::Lzh
