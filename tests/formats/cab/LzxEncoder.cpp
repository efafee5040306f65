// A test LZX compressor: greedy hash-chain parsing with repeated-offset
// checks, length-limited Huffman codes, trees sent as deltas through a
// pretree that uses every run code.
#include "LzxEncoder.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace LzxTest {
namespace {

// A match is 2 to 257 bytes long. Lengths 2 to 8 fit in the main symbol's 3-bit header. Longer
// ones send length - 9 through the length tree, so its symbols run from 0 to 248, which makes 249.
constexpr unsigned kNumChars = 256;
constexpr unsigned kLengthSymbols = 249;
constexpr unsigned kMinMatch = 2, kMaxMatch = 257;

// The window size fixes how many position slots the main tree has, 8 symbols to a slot. The range
// check comes before the lookup because bits - 15 indexes the table directly.
unsigned slotsForWindow(unsigned bits)
{
    static const unsigned kSlots[] = {30, 32, 34, 36, 38, 42, 50};
    if (bits < 15 || bits > 21)
        throw std::invalid_argument("window bits");
    return kSlots[bits - 15];
}

// Position slots split the distance range into steps that widen as they go: slots 0 to 3 cover one
// value each, then two slots per width, up to 17 extra bits. base[s] is the first value of slot s
// and base[50] is 2^21, the end of the largest window.
struct Slots {
    unsigned extra[50];
    uint32_t base[51];
    Slots()
    {
        base[0] = 0;
        for (unsigned s = 0; s < 50; ++s) {
            extra[s] = s < 4 ? 0 : std::min(17u, (s - 2) / 2);
            base[s + 1] = base[s] + (1u << extra[s]);
        }
    }
    unsigned slotOf(uint32_t formatted) const
    {
        // Slots 0 to 2 stand for the repeated offsets, so the search starts at 3, which is also
        // the smallest value passed in (distance 1 plus 2). Distances stay at least 3 below the
        // window size, so the scan stops before the end of base.
        unsigned s = 3;
        while (base[s + 1] <= formatted)
            ++s;
        return s;
    }
};
const Slots kSlots;

// MSB-first 16-bit words, stored little-endian.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(&out) {}
    // Bits still pending would come out in the new buffer, so the caller aligns first.
    void retarget(std::vector<uint8_t>& out) { m_out = &out; }
    void put(uint32_t value, unsigned n)
    {
        if (n == 0)
            return;
        // The mask for n = 32 is spelled out because shifting a 32-bit value by 32 is undefined.
        // Fewer than 16 bits are pending between calls, so even a 32-bit value fits the 64-bit
        // accumulator. Bits already written stay in its upper part and are cut off by the cast to
        // 16 bits.
        m_acc = m_acc << n | (value & (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1));
        m_count += n;
        while (m_count >= 16) {
            m_count -= 16;
            uint16_t word = static_cast<uint16_t>(m_acc >> m_count);
            m_out->push_back(static_cast<uint8_t>(word));
            m_out->push_back(static_cast<uint8_t>(word >> 8));
        }
    }
    // Pads with zeros to the next word boundary.
    void align()
    {
        if (m_count != 0)
            put(0, 16 - m_count);
    }
    bool aligned() const { return m_count == 0; }

private:
    std::vector<uint8_t>* m_out;
    uint64_t m_acc = 0;
    unsigned m_count = 0;
};

// Huffman code lengths limited to maxLength; at least two symbols get a
// code whenever any does (decoders refuse incomplete codes).
std::vector<uint8_t> codeLengths(std::vector<uint64_t> freq, unsigned maxLength)
{
    const size_t n = freq.size();
    std::vector<uint8_t> lengths(n, 0);
    unsigned used = 0;
    for (uint64_t f : freq)
        used += f != 0;
    if (used == 0)
        return lengths;
    // A lone symbol would get a code of length 0, which can't be written. Another symbol is given
    // frequency 1, so both end up with 1-bit codes.
    if (used == 1)
        for (size_t i = 0; i < n && used < 2; ++i)
            if (freq[i] == 0) {
                freq[i] = 1;
                ++used;
            }
    // Builds a Huffman tree and measures its depth. If it is too deep, the frequencies are
    // flattened and the tree is built again. The loop ends because repeated halving brings the
    // weights to 1, and equal weights give a balanced tree: the largest alphabet here, 656
    // symbols, then needs 10 bits at most.
    for (;;) {
        // Plain Huffman over the used symbols.
        struct Node {
            uint64_t weight;
            // A leaf has left = -1 and keeps its symbol in right; otherwise both are indices into
            // nodes.
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        for (size_t i = 0; i < n; ++i)
            if (freq[i] != 0) {
                nodes.push_back({freq[i], -1, static_cast<int>(i)});
                heap.push({freq[i], static_cast<int>(nodes.size() - 1)});
            }
        while (heap.size() > 1) {
            Item a = heap.top();
            heap.pop();
            Item b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            heap.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        std::fill(lengths.begin(), lengths.end(), 0);
        unsigned deepest = 0;
        // The item left on the heap is the root. An explicit stack walks down from it, and a
        // leaf's depth is its code length.
        std::vector<std::pair<int, unsigned>> stack{{heap.top().second, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const Node& node = nodes[index];
            if (node.left < 0) {
                lengths[node.right] = static_cast<uint8_t>(depth);
                deepest = std::max(deepest, depth);
            } else {
                stack.push_back({node.left, depth + 1});
                stack.push_back({node.right, depth + 1});
            }
        }
        if (deepest <= maxLength)
            return lengths;
        // Rounding up keeps a used symbol's frequency above zero, so it can't lose its code while
        // the weights are evened out.
        for (uint64_t& f : freq)
            if (f != 0)
                f = (f + 1) / 2;
    }
}

// Gives codes in order of length, then of symbol, so the lengths alone are enough to rebuild them.
// Lengths {2, 1, 2} give the codes 10, 0 and 11.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths)
{
    unsigned count[18] = {};
    for (uint8_t l : lengths)
        ++count[l];
    // Unused symbols have length 0 and must not push the first code of length 1 upwards.
    count[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len <= 17; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

struct Symbol {
    uint32_t position;  // output position of its first byte
    uint16_t main;      // main tree symbol
    uint16_t length;    // length tree symbol, or 0xFFFF
    uint32_t extra;     // offset extra bits value
    uint8_t extraBits;
    uint32_t size;      // bytes it produces
};

// Turns one folder's data into LZX chunks, one per frame. run() translates E8 calls, writes the
// stream header and goes through the blocks. A compressed block is first parsed into symbols,
// since its trees must be sent ahead of them, and then written. The hash chains, the repeated
// offsets and the previous tree lengths carry over from block to block, so blocks must be handled
// in stream order. Output gathers in m_current until atPosition() or the end of run() closes the
// frame. An object serves for one run().
class Encoder {
public:
    Encoder(const std::vector<uint8_t>& input, const LzxOptions& options, LzxStats* stats)
        : m_options(options), m_stats(stats), m_data(input), m_writer(m_current)
    {
        m_slots = slotsForWindow(options.windowBits);
        // Distances are sent plus 2, so this maximum becomes the window size minus 1, the last
        // value the window's slots cover. For 15 bits it is 32765.
        m_maxDistance = (1u << options.windowBits) - 3;
        m_head.assign(1u << 16, -1);
        m_ringMask = (1u << options.windowBits) - 1;
        m_prev.assign(m_ringMask + 1, -1);
        // The first trees are sent as deltas to all-zero lengths, which is where a decoder starts
        // too.
        std::memset(m_mainPrev, 0, sizeof m_mainPrev);
        std::memset(m_lengthPrev, 0, sizeof m_lengthPrev);
    }

    std::vector<LzxChunk> run()
    {
        // Translation is done on the whole input before any parsing, because matches must be found
        // in the bytes that the decoder's window will hold. Each frame is passed with its own
        // offset, as the call position counts from the folder's start.
        if (m_options.e8)
            for (uint32_t at = 0; at < m_data.size(); at += m_options.frameSize) {
                uint32_t n = std::min<uint32_t>(m_options.frameSize, m_data.size() - at);
                lzxPreTranslateE8(m_data.data() + at, n, at, m_options.e8Size, m_options.e8Margin,
                                  m_stats ? &m_stats->e8Translated : nullptr);
            }
        m_frameEnd = std::min<uint32_t>(m_options.frameSize, m_data.size());
        // This header appears once, at the start of the first chunk: one bit, then the translation
        // size with its high half first if the bit is set.
        m_writer.put(m_options.e8 ? 1 : 0, 1);
        if (m_options.e8) {
            m_writer.put(m_options.e8Size >> 16, 16);
            m_writer.put(m_options.e8Size & 0xFFFF, 16);
        }
        uint32_t pos = 0;
        // blockSize must be above 0 for pos to advance, and kinds must hold at least one entry for
        // the modulo.
        for (size_t b = 0; pos < m_data.size(); ++b) {
            BlockKind kind = m_options.kinds[b % m_options.kinds.size()];
            uint32_t size = std::min<uint32_t>(m_options.blockSize, m_data.size() - pos);
            atPosition(pos);
            if (kind == BlockKind::Uncompressed)
                uncompressedBlock(pos, size);
            else
                compressedBlock(pos, size, kind == BlockKind::Aligned);
            if (m_stats)
                ++m_stats->blocks[static_cast<int>(kind)];
            pos += size;
        }
        // atPosition() doesn't close a frame that ends with the data, so the last one is closed
        // here.
        closeFrame();
        return std::move(m_chunks);
    }

private:
    // Before anything is written for output position pos: a frame that is
    // full is closed first.
    void atPosition(uint32_t pos)
    {
        // The test against the data size keeps the end of the input from opening an empty frame.
        while (pos == m_frameEnd && pos < m_data.size()) {
            closeFrame();
            m_frameEnd = std::min<uint32_t>(m_frameEnd + m_options.frameSize, m_data.size());
        }
    }

    void closeFrame()
    {
        // Alignment puts the pending bits into this chunk; otherwise they would start the next
        // one.
        m_writer.align();
        LzxChunk chunk;
        chunk.data = std::move(m_current);
        chunk.uncompressed = m_frameEnd - m_frameStart;
        // The running total is kept because the padding of uncompressed blocks depends on the
        // position in the folder's whole compressed stream, not in the chunk.
        m_folderBytes += chunk.data.size();
        m_chunks.push_back(std::move(chunk));
        // A moved-from vector has no specified content, so it is cleared before it is used again.
        m_current.clear();
        m_writer.retarget(m_current);
        m_frameStart = m_frameEnd;
    }

    // The size field has 24 bits, so a block must be smaller than 16 MiB.
    void writeHeader(BlockKind kind, uint32_t size)
    {
        m_writer.put(static_cast<uint32_t>(kind), 3);
        m_writer.put(size >> 16, 8);
        m_writer.put((size >> 8) & 0xFF, 8);
        m_writer.put(size & 0xFF, 8);
    }

    void uncompressedBlock(uint32_t pos, uint32_t size)
    {
        writeHeader(BlockKind::Uncompressed, size);
        // The format wants 1 to 16 padding bits after this header, so a header that already ends
        // on a word boundary is followed by a whole zero word.
        if (m_writer.aligned())
            m_writer.put(0, 16);
        else
            m_writer.align();
        // The repeated offsets are sent as three 32-bit little-endian values. They can go straight
        // into m_current because the writer holds no pending bits at this point.
        for (uint32_t r : {m_R[0], m_R[1], m_R[2]})
            for (int i = 0; i < 4; ++i)
                m_current.push_back(static_cast<uint8_t>(r >> (8 * i)));
        for (uint32_t at = pos; at < pos + size;) {
            atPosition(at);
            uint32_t n = std::min(pos + size, m_frameEnd) - at;
            m_current.insert(m_current.end(), m_data.begin() + at, m_data.begin() + at + n);
            // Raw bytes enter the hash chains too, so later compressed blocks can match into them.
            for (uint32_t k = 0; k < n; ++k)
                insertHash(at + k);
            at += n;
        }
        // The bit stream goes on in 16-bit words, so an odd number of bytes needs one more.
        // Earlier chunks count as well, because a frame that ends inside raw data can leave a
        // chunk of odd length.
        if ((m_folderBytes + m_current.size()) & 1)
            m_current.push_back(0);
    }

    // Hashes three bytes into 16 bits, the index range of m_head. Different bytes can share a
    // value, so candidates are still compared by matchLength().
    uint32_t hash(uint32_t p) const
    {
        uint32_t v = m_data[p] | m_data[p + 1] << 8 | m_data[p + 2] << 16;
        return (v * 2654435761u) >> 16;
    }
    void insertHash(uint32_t p)
    {
        // The last two positions of the input have no three bytes to hash.
        if (p + 3 > m_data.size())
            return;
        uint32_t h = hash(p);
        // The ring slot of p last belonged to the position one window earlier, which is already
        // too far back to be used.
        m_prev[p & m_ringMask] = m_head[h];
        m_head[h] = static_cast<int32_t>(p);
    }
    // A distance shorter than the match is allowed: the source then runs into the bytes being
    // matched, as it does when a decoder copies byte by byte. A distance that reaches before the
    // start of the data gives 0.
    uint32_t matchLength(uint32_t p, uint32_t distance, uint32_t limit) const
    {
        if (distance == 0 || distance > p)
            return 0;
        uint32_t n = 0;
        while (n < limit && m_data[p + n] == m_data[p - distance + n])
            ++n;
        return n;
    }

    // A greedy parse of [pos, pos + size) into symbols, never crossing a frame.
    std::vector<Symbol> parse(uint32_t pos, uint32_t size)
    {
        std::vector<Symbol> out;
        const uint32_t end = pos + size;
        // A local copy, since m_frameEnd moves on only when the symbols are written, after the
        // whole block has been parsed.
        uint32_t frameEnd = m_frameEnd;
        for (uint32_t p = pos; p < end;) {
            while (p >= frameEnd)
                frameEnd += m_options.frameSize;
            uint32_t limit = std::min({kMaxMatch, end - p, frameEnd - p});
            uint32_t bestLen = 0, bestDist = 0;
            int rep = -1;
            if (m_options.repeats && limit >= kMinMatch)
                for (int k = 0; k < 3; ++k) {
                    uint32_t len = matchLength(p, m_R[k], limit);
                    // On equal lengths the lower index wins.
                    if (len >= kMinMatch && len > bestLen) {
                        bestLen = len;
                        rep = k;
                    }
                }
            if (limit >= 3 && p + 3 <= m_data.size()) {
                unsigned depth = m_options.chainDepth;
                for (int32_t c = m_head[hash(p)]; c >= 0 && depth-- > 0; c = m_prev[c & m_ringMask]) {
                    uint32_t distance = p - static_cast<uint32_t>(c);
                    // This check comes before the chain is followed further. A position within the
                    // distance limit still owns its ring slot, while an older one's slot may
                    // already hold a link written for a newer position.
                    if (distance > m_maxDistance)
                        break;
                    uint32_t len = matchLength(p, distance, limit);
                    // A new distance must gain at least two bytes, as it may cost extra offset
                    // bits that a repeated one doesn't need. With a repeated match of 5 bytes, 6
                    // are passed over and 7 are taken.
                    if (len >= 3 && len > bestLen + 1) {
                        bestLen = len;
                        bestDist = distance;
                        rep = -1;
                        if (len == limit)
                            break;
                    }
                }
            }
            Symbol s{};
            s.position = p;
            s.length = 0xFFFF;
            if (bestLen < kMinMatch) {
                s.main = m_data[p];
                s.size = 1;
                if (m_stats)
                    ++m_stats->literals;
            } else {
                uint32_t slot;
                if (rep < 0) {
                    // A new distance that equals a repeated one is sent as that one.
                    for (int k = 0; k < 3; ++k)
                        if (m_R[k] == bestDist)
                            rep = k;
                }
                if (rep >= 0) {
                    slot = static_cast<uint32_t>(rep);
                    // The used offset changes places with the first one and the other stays put:
                    // {5, 9, 20} with index 2 becomes {20, 9, 5}. The decoder makes the same swap,
                    // so the two lists stay in step.
                    std::swap(m_R[0], m_R[rep]);
                    if (m_stats)
                        ++m_stats->repeats[rep];
                } else {
                    // Adding 2 leaves slots 0 to 2 to the repeated offsets. Distance 100 becomes
                    // 102, which lies in slot 13 (base 96, 5 extra bits) with an extra value of 6.
                    uint32_t formatted = bestDist + 2;
                    slot = kSlots.slotOf(formatted);
                    s.extra = formatted - kSlots.base[slot];
                    s.extraBits = static_cast<uint8_t>(kSlots.extra[slot]);
                    m_R[2] = m_R[1];
                    m_R[1] = m_R[0];
                    m_R[0] = bestDist;
                }
                // Continuing with distance 100 and length 20: the header is 7, the main symbol is
                // 256 + 13 * 8 + 7 = 367, and the length symbol is 20 - 2 - 7 = 11.
                uint32_t header = std::min(bestLen - kMinMatch, 7u);
                s.main = static_cast<uint16_t>(kNumChars + (slot << 3) + header);
                if (header == 7)
                    s.length = static_cast<uint16_t>(bestLen - kMinMatch - 7);
                s.size = bestLen;
                if (m_stats)
                    ++m_stats->matches;
            }
            // Positions inside a match are inserted too, so that later matches can start at them.
            for (uint32_t k = 0; k < s.size; ++k)
                insertHash(p + k);
            p += s.size;
            out.push_back(s);
        }
        return out;
    }

    // The pretree codes of one section of a tree, as deltas to the previous lengths.
    struct PreCode {
        uint8_t symbol;
        uint8_t extraBits;
        uint32_t extra;
        int8_t second; // the delta symbol after a 19, or -1
    };
    // Runs are looked for in the new lengths, not in the deltas. Code 18 covers 20 to 51 zeros and
    // code 17 covers 4 to 19. Code 19 covers 4 or 5 equal non-zero lengths and is followed by one
    // delta. Sixty zeros become code 18 with extra 31 (51 zeros) and code 17 with extra 5 (9
    // zeros).
    std::vector<PreCode> preCodes(const uint8_t* previous, const uint8_t* lengths, unsigned count)
    {
        std::vector<PreCode> out;
        for (unsigned x = 0; x < count;) {
            unsigned same = 1;
            while (x + same < count && lengths[x + same] == lengths[x])
                ++same;
            if (lengths[x] == 0 && same >= 20) {
                unsigned run = std::min(same, 51u);
                out.push_back({18, 5, run - 20, -1});
                x += run;
                if (m_stats)
                    ++m_stats->pretreeRuns[1];
            } else if (lengths[x] == 0 && same >= 4) {
                unsigned run = std::min(same, 19u);
                out.push_back({17, 4, run - 4, -1});
                x += run;
                if (m_stats)
                    ++m_stats->pretreeRuns[0];
            } else if (same >= 4) {
                unsigned run = std::min(same, 5u);
                // The delta is taken from the first entry's previous length alone, and the
                // resulting length holds for the whole run. Adding 17 keeps the value from going
                // negative: from 3 to 5 the delta is 15, and (3 - 15) mod 17 gives 5 again.
                int8_t t = static_cast<int8_t>((previous[x] + 17 - lengths[x]) % 17);
                out.push_back({19, 1, run - 4, t});
                x += run;
                if (m_stats)
                    ++m_stats->pretreeRuns[2];
            } else {
                out.push_back({static_cast<uint8_t>((previous[x] + 17 - lengths[x]) % 17), 0, 0, -1});
                ++x;
            }
        }
        return out;
    }

    void writeSection(uint8_t* previous, const uint8_t* lengths, unsigned count)
    {
        std::vector<PreCode> codes = preCodes(previous, lengths, count);
        std::vector<uint64_t> freq(20, 0);
        for (const PreCode& c : codes) {
            ++freq[c.symbol];
            // The delta after a code 19 goes through the same pretree, so it must be counted to
            // get a code.
            if (c.second >= 0)
                ++freq[c.second];
        }
        // The pretree lengths are sent in 4 bits each, hence the limit of 15.
        std::vector<uint8_t> pre = codeLengths(freq, 15);
        std::vector<uint32_t> preCode = canonicalCodes(pre);
        for (uint8_t l : pre)
            m_writer.put(l, 4);
        for (const PreCode& c : codes) {
            m_writer.put(preCode[c.symbol], pre[c.symbol]);
            m_writer.put(c.extra, c.extraBits);
            if (c.second >= 0)
                m_writer.put(preCode[c.second], pre[c.second]);
        }
        // The next block's deltas are taken against these lengths, so they are replaced only after
        // the codes have been worked out.
        std::memcpy(previous, lengths, count);
    }

    void compressedBlock(uint32_t pos, uint32_t size, bool aligned)
    {
        std::vector<Symbol> symbols = parse(pos, size);
        const unsigned mainCount = kNumChars + 8 * m_slots;
        // The aligned counts start at 1 so that all eight symbols get a code, including ones that
        // no match uses. Their lengths have to fit in 3 bits, hence the limit of 7 below.
        std::vector<uint64_t> mainFreq(mainCount, 0), lengthFreq(kLengthSymbols, 0), alignedFreq(8, 1);
        for (const Symbol& s : symbols) {
            ++mainFreq[s.main];
            if (s.length != 0xFFFF)
                ++lengthFreq[s.length];
            if (aligned && s.extraBits >= 3)
                ++alignedFreq[s.extra & 7];
        }
        std::vector<uint8_t> mainLen = codeLengths(mainFreq, 16);
        std::vector<uint8_t> lengthLen = codeLengths(lengthFreq, 16);
        std::vector<uint8_t> alignedLen = codeLengths(alignedFreq, 7);
        std::vector<uint32_t> mainCode = canonicalCodes(mainLen), lengthCode = canonicalCodes(lengthLen),
                              alignedCode = canonicalCodes(alignedLen);

        writeHeader(aligned ? BlockKind::Aligned : BlockKind::Verbatim, size);
        if (aligned)
            for (uint8_t l : alignedLen)
                m_writer.put(l, 3);
        // The literal and match parts of the main tree are sent as separate sections, each with a
        // pretree of its own.
        writeSection(m_mainPrev, mainLen.data(), kNumChars);
        writeSection(m_mainPrev + kNumChars, mainLen.data() + kNumChars, mainCount - kNumChars);
        writeSection(m_lengthPrev, lengthLen.data(), kLengthSymbols);

        for (const Symbol& s : symbols) {
            // A frame can end between two symbols, and the chunk is then closed before the next
            // one is written. This works because parse() lets no match cross a frame's end.
            atPosition(s.position);
            m_writer.put(mainCode[s.main], mainLen[s.main]);
            if (s.length != 0xFFFF)
                m_writer.put(lengthCode[s.length], lengthLen[s.length]);
            if (aligned && s.extraBits >= 3) {
                // Only the low three offset bits use the aligned tree; the bits above them go out
                // plain and first. An extra value of 6 in 5 bits is sent as 00, then the code of
                // symbol 6.
                m_writer.put(s.extra >> 3, s.extraBits - 3);
                m_writer.put(alignedCode[s.extra & 7], alignedLen[s.extra & 7]);
                if (m_stats)
                    ++m_stats->alignedSymbols;
            } else {
                m_writer.put(s.extra, s.extraBits);
            }
        }
    }

    LzxOptions m_options;
    LzxStats* m_stats;
    // A copy of the input, since the E8 translation changes it in place.
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_current;
    BitWriter m_writer;
    std::vector<LzxChunk> m_chunks;
    uint64_t m_folderBytes = 0;
    uint32_t m_frameStart = 0, m_frameEnd = 0;
    unsigned m_slots = 0;
    uint32_t m_maxDistance = 0;
    uint32_t m_R[3] = {1, 1, 1};
    std::vector<int32_t> m_head, m_prev; // hash chains over a ring of the window's size
    uint32_t m_ringMask = 0;
    uint8_t m_mainPrev[kNumChars + 8 * 50];
    uint8_t m_lengthPrev[kLengthSymbols];
};

} // namespace

// Turns the relative operand of an E8 call into an absolute target, so that calls to one place
// from different positions have equal bytes. The margin must be at least 4 to keep the operand
// inside the frame; with 10, the last E8 looked at is at n - 11.
void lzxPreTranslateE8(uint8_t* data, uint32_t n, uint32_t frameOffset, uint32_t size, uint32_t margin,
                       uint64_t* translated)
{
    if (n <= margin)
        return;
    for (uint32_t i = 0; i + margin < n; ++i) {
        if (data[i] != 0xE8)
            continue;
        // 64-bit arithmetic keeps the sums and the negated position from overflowing for large
        // offsets.
        const int64_t c = static_cast<int64_t>(frameOffset) + i;
        int32_t r;
        std::memcpy(&r, data + i + 1, 4);
        if (r >= -c && r < static_cast<int64_t>(size)) {
            // Targets below size are stored as they are, and the remaining values wrap to negative
            // ones so that the mapping can be undone. With c = 1000 and size 1000000, -900 becomes
            // 100, and 999000 becomes -1000.
            int64_t v = r < static_cast<int64_t>(size) - c ? r + c : r - static_cast<int64_t>(size);
            int32_t out = static_cast<int32_t>(static_cast<uint32_t>(v));
            std::memcpy(data + i + 1, &out, 4);
            if (translated)
                ++*translated;
        }
        // The operand is skipped even when it was left unchanged, because the decoder skips it as
        // well. Otherwise an E8 byte inside it would be taken for another call.
        i += 4;
    }
}

std::vector<LzxChunk> lzxEncode(const std::vector<uint8_t>& data, const LzxOptions& options, LzxStats* stats)
{
    // Without this, the encoder would return one chunk for empty input, holding just the stream
    // header.
    if (data.empty())
        return {};
    // A fresh encoder starts each call with an empty window and fresh offsets and trees. The
    // counters in stats are added to and not reset, so one object can sum up several calls.
    Encoder encoder(data, options, stats);
    return encoder.run();
}

} // namespace LzxTest
