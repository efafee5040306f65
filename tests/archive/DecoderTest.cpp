// The decoder framework: both bit buffers against a bit-at-a-time model over
// in-place and pulled input, the budget and its zero feed, the Huffman tables
// against canonical codes built here, the match copy, and the flush/progress/cancel rules.
#include "archive/BitBuffer.h"
#include "archive/Decoder.h"
#include "archive/HuffmanDecoder.h"
#include "archive/MatchCopy.h"
#include "archive/TestFiles.h"

#include "archive/Error.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Lk;

namespace {

using TestFiles::codeOf;

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Bit i of the data in either order; zero beyond the budget.
unsigned msbBit(const std::vector<uint8_t>& d, size_t budget, uint64_t i)
{
    return i / 8 < budget ? (d[i / 8] >> (7 - i % 8)) & 1 : 0;
}
unsigned lsbBit(const std::vector<uint8_t>& d, size_t budget, uint64_t i)
{
    return i / 8 < budget ? (d[i / 8] >> (i % 8)) & 1 : 0;
}
// 16-bit little-endian words, most significant bit first: the high byte of
// each word (its second) comes first.
unsigned word16Bit(const std::vector<uint8_t>& d, size_t budget, uint64_t i)
{
    const uint64_t byte = i / 16 * 2 + (i % 16 < 8 ? 1 : 0);
    return byte < budget ? (d[byte] >> (7 - i % 8)) & 1 : 0;
}

// A stream that is not in memory (like a decrypting filter): the readers
// must pull through their own buffer.
class PulledStream : public InputStream {
public:
    explicit PulledStream(const std::vector<uint8_t>& data) : m_inner(data.data(), static_cast<uint32_t>(data.size()))
    {
        m_size = m_remaining = m_inner.size();
    }
    uint32_t read(void* b, uint32_t n) override { return sync(m_inner.read(b, std::min(n, 999u))); }
    uint32_t readUntilAny(void*, uint32_t, const uint8_t*, uint32_t) override { return 0; }
    uint32_t readUntil(void*, uint32_t, uint8_t) override { return 0; }
    uint8_t readByte() override { return m_inner.readByte(); }
    uint16_t readU16() override { return 0; }
    uint32_t readU32() override { return 0; }
    uint32_t skip(uint32_t n) override { return sync(m_inner.skip(n)); }
    uint32_t seek(int64_t o, int origin) override { return sync(m_inner.seek(o, origin)), m_remaining; }

private:
    uint32_t sync(uint32_t r)
    {
        m_position = m_inner.position();
        m_remaining = m_inner.remaining();
        return r;
    }
    MemoryInputStream m_inner;
};

} // namespace

// The bit buffers against the same model: every width and every order,
// in place and pulled, across the piece boundaries (odd ones too, for the
// word order) and past the budget.
template <class Buffer>
void checkBitBuffer(unsigned (*bit)(const std::vector<uint8_t>&, size_t, uint64_t), bool msbFirst)
{
    const auto data = randomBytes(5000, 4);
    for (bool pulled : {false, true}) {
        for (uint32_t budget : {0u, 1u, 7u, 4099u, 5000u}) {
            MemoryInputStream memory(data.data(), static_cast<uint32_t>(data.size()));
            PulledStream filter(data);
            InputStream& in = pulled ? static_cast<InputStream&>(filter) : memory;
            ByteSource source(in, budget);
            Buffer b;
            std::mt19937 rng(budget + 17);
            uint64_t at = 0;
            while (at < 8 * uint64_t(budget) + 200) {
                unsigned n = rng() % 33;
                if (rng() % 3 == 0) { // peek after a refill, then drop
                    b.refill(source);
                    ASSERT_GE(b.count, Buffer::kRefillBits);
                    n = std::max(n, 1u);
                    uint32_t want = 0;
                    for (unsigned k = 0; k < n; ++k)
                        want = msbFirst ? want << 1 | bit(data, budget, at + k)
                                        : want | uint32_t(bit(data, budget, at + k)) << k;
                    ASSERT_EQ(b.peek(n), want) << pulled << " " << budget << " at " << at;
                    b.drop(n);
                } else {
                    uint32_t want = 0;
                    for (unsigned k = 0; k < n; ++k)
                        want = msbFirst ? want << 1 | bit(data, budget, at + k)
                                        : want | uint32_t(bit(data, budget, at + k)) << k;
                    ASSERT_EQ(b.take(n, source), want) << pulled << " " << budget << " at " << at;
                }
                at += n;
            }
            // Never a byte beyond the budget; zeros fed and counted instead.
            EXPECT_EQ(in.position(), budget);
            uint64_t fed = (at + b.count) / 8;
            EXPECT_EQ(source.zeroBytesFed, fed - budget);
        }
    }
}

TEST(BitBuffers, MatchTheBitModel)
{
    checkBitBuffer<MsbBitBuffer>(msbBit, true);
    checkBitBuffer<LsbBitBuffer>(lsbBit, false);
    checkBitBuffer<Word16BitBuffer>(word16Bit, true);
}

namespace {

// Canonical codes from lengths, the textbook way, to encode test input.
std::vector<std::pair<uint32_t, unsigned>> canonicalCodes(const std::vector<uint8_t>& lengths)
{
    std::vector<std::pair<uint32_t, unsigned>> codes(lengths.size());
    uint32_t code = 0;
    for (unsigned len = 1; len <= 32; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len)
                codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

// The codes one after the other, each from its first bit, its most
// significant: from the top of each byte down (most significant bit first),
// or from the bottom up (least significant bit first, as deflate sends them).
std::vector<uint8_t> pack(const std::vector<std::pair<uint32_t, unsigned>>& codes, const std::vector<int>& symbols,
                          BitOrder order)
{
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    for (int s : symbols) {
        auto [code, len] = codes[s];
        for (unsigned k = len; k-- > 0;) {
            if (bits % 8 == 0)
                out.push_back(0);
            const unsigned at = order == BitOrder::MsbFirst ? 7 - bits % 8 : bits % 8;
            out.back() |= static_cast<uint8_t>(((code >> k) & 1) << at);
            ++bits;
        }
    }
    return out;
}

// Decodes the symbols of `packed` one after the other with `table`.
std::vector<uint32_t> decodeAll(const HuffmanDecoder& table, const std::vector<uint8_t>& packed, size_t symbols)
{
    MemoryInputStream in(packed.data(), static_cast<uint32_t>(packed.size()));
    ByteSource source(in, static_cast<uint32_t>(packed.size()));
    MsbBitBuffer b;
    std::vector<uint32_t> out;
    while (out.size() < symbols) {
        b.refill(source);
        out.push_back(table.decode(b));
    }
    return out;
}

std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> bytes) { return bytes; }


// A table of the LSB-first form with entries of its own layout, decoded
// the way that layout says; a code that reaches no symbol gives kNone.
class LsbTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    LsbTable(const std::vector<uint8_t>& lengths, unsigned primaryBits) : m_primaryBits(primaryBits)
    {
        const auto count = static_cast<uint32_t>(lengths.size());
        const CodeLengthCounts counts = countCodeLengths(lengths.data(), count, kMaxCodeLength);
        m_subBits = huffmanSubBits(counts, primaryBits);
        m_entries.assign(huffmanTableSize(count, primaryBits, m_subBits), 0);
        fillHuffmanTable<BitOrder::LsbFirst>(m_entries.data(), counts, lengths.data(), count, primaryBits, Layout{});
    }
    std::vector<uint32_t> decodeAll(const std::vector<uint8_t>& packed, size_t symbols) const
    {
        MemoryInputStream in(packed.data(), static_cast<uint32_t>(packed.size()));
        ByteSource source(in, static_cast<uint32_t>(packed.size()));
        LsbBitBuffer b;
        std::vector<uint32_t> out;
        while (out.size() < symbols) {
            b.refill(source);
            uint32_t e = m_entries[b.peek(m_primaryBits)];
            if (e & kSubtable)
                e = m_entries[(e >> 16) + ((b.bits >> m_primaryBits) & ((1u << m_subBits) - 1))];
            if (e & kInvalid) {
                out.push_back(kNone);
                break;
            }
            b.drop(e & 0x1F);
            out.push_back(e >> 16);
        }
        return out;
    }

private:
    static constexpr uint32_t kSubtable = 0x20, kInvalid = 0x40;
    struct Layout {
        static uint32_t symbol(uint32_t s, unsigned length) { return s << 16 | length; }
        static uint32_t subtable(uint32_t, uint32_t start) { return start << 16 | kSubtable; }
        static uint32_t invalid() { return kInvalid; }
    };
    unsigned m_primaryBits, m_subBits;
    std::vector<uint32_t> m_entries;
};

} // namespace

TEST(Huffman, DecodesShortAndLongCodes)
{
    // A complete code with lengths 1 to 15 (two of 15), unused symbols in
    // between, decoded through primary tables narrower and wider than most
    // codes, so that short codes, subtables and their sharing all show;
    // sent most significant bit first to HuffmanDecoder, and least
    // significant bit first to the builder's bit-reversed form.
    std::vector<uint8_t> lengths;
    for (unsigned len = 1; len <= 15; ++len) {
        lengths.push_back(static_cast<uint8_t>(len));
        lengths.push_back(0);
    }
    lengths.push_back(15);
    // And a flat code of 1024 symbols of 10 bits, the widest table there is.
    std::vector<uint8_t> flat(HuffmanDecoder::kMaxSymbols, 10);
    for (const auto* set : {&lengths, &flat}) {
        const auto codes = canonicalCodes(*set);
        std::mt19937 rng(3);
        std::vector<int> symbols;
        for (int i = 0; i < 3000; ++i) {
            int s;
            do
                s = static_cast<int>(rng() % set->size());
            while ((*set)[s] == 0);
            symbols.push_back(s);
        }
        const auto packed = pack(codes, symbols, BitOrder::MsbFirst);
        const auto packedLsb = pack(codes, symbols, BitOrder::LsbFirst);
        for (unsigned primaryBits : {1u, 5u, 9u, 11u, 12u}) {
            HuffmanDecoder table;
            table.build(set->data(), static_cast<uint32_t>(set->size()), primaryBits);
            const auto got = decodeAll(table, packed, symbols.size());
            const auto gotLsb = LsbTable(*set, primaryBits).decodeAll(packedLsb, symbols.size());
            ASSERT_EQ(gotLsb.size(), symbols.size());
            for (size_t i = 0; i < symbols.size(); ++i) {
                ASSERT_EQ(got[i], static_cast<uint32_t>(symbols[i])) << primaryBits << " " << i;
                ASSERT_EQ(gotLsb[i], static_cast<uint32_t>(symbols[i])) << primaryBits << " " << i;
            }
        }
    }
}

TEST(Huffman, RebuildingReusesTheStorageSafely)
{
    // A table rebuilt with a different set (block after block) must not see
    // entries of the previous one: first a complete set with long codes,
    // then an incomplete one whose missing codes must fail.
    HuffmanDecoder table;
    std::vector<uint8_t> full;
    for (unsigned len = 1; len <= 12; ++len)
        full.push_back(static_cast<uint8_t>(len));
    full.push_back(12);
    table.build(full.data(), static_cast<uint32_t>(full.size()), 4);
    const uint8_t partial[] = {1, 0, 3}; // 0 and 100 only
    table.build(partial, 3, 2);
    EXPECT_EQ(decodeAll(table, bytesOf({0x40}), 2), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(codeOf([&] { decodeAll(table, bytesOf({0xFF, 0xFF}), 1); }), 0x5006u);
    EXPECT_EQ(codeOf([&] { decodeAll(table, bytesOf({0x4A}), 3); }), 0x5006u); // 0, 100, then 101
}

TEST(Huffman, TableBitsWiderThanTheLongestCode)
{
    const uint8_t lengths[] = {2, 2, 2, 3, 3}; // 00 01 10 110 111
    HuffmanDecoder table;
    table.build(lengths, 5, 10);
    EXPECT_EQ(decodeAll(table, bytesOf({0b00011011, 0b01110000}), 7), (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 0}));
}

TEST(Huffman, RejectsBrokenLengthsAndUnusedCodes)
{
    HuffmanDecoder table;
    const uint8_t over[] = {1, 1, 1};
    EXPECT_EQ(codeOf([&] { table.build(over, 3, 4); }), 0x5006u);
    const uint8_t overLong[] = {1, 2, 3, 3, 16, 16};
    EXPECT_EQ(codeOf([&] { table.build(overLong, 6, 4); }), 0x5006u);
    const uint8_t tooLong[] = {1, 17};
    EXPECT_EQ(codeOf([&] { table.build(tooLong, 2, 4); }), 0x5006u);
    std::vector<uint8_t> tooMany(HuffmanDecoder::kMaxSymbols + 1, 0);
    tooMany[0] = 1;
    EXPECT_EQ(codeOf([&] { table.build(tooMany.data(), static_cast<uint32_t>(tooMany.size()), 4); }), 0x5006u);

    // No code at all: any bits fail when met.
    const uint8_t zeros[4] = {};
    table.build(zeros, 4, 8);
    EXPECT_EQ(codeOf([&] { decodeAll(table, bytesOf({0x00}), 1); }), 0x5006u);

    // Incomplete codes in the primary table and in a subtable.
    const uint8_t partial[] = {1, 0, 3}; // 0 and 100 only: 11 and 101 match nothing
    table.build(partial, 3, 2);
    EXPECT_EQ(codeOf([&] { decodeAll(table, bytesOf({0xC0}), 1); }), 0x5006u);
    EXPECT_EQ(codeOf([&] { decodeAll(table, bytesOf({0x4A}), 3); }), 0x5006u);
    // The same least significant bit first: 0, 100, 0, 0 decode; 11 misses
    // in the primary table, 101 in the subtable.
    const LsbTable lsb(std::vector<uint8_t>(partial, partial + 3), 2);
    EXPECT_EQ(lsb.decodeAll(bytesOf({0b000010}), 4), (std::vector<uint32_t>{0, 2, 0, 0}));
    EXPECT_EQ(lsb.decodeAll(bytesOf({0b11}), 1), (std::vector<uint32_t>{LsbTable::kNone}));
    EXPECT_EQ(lsb.decodeAll(bytesOf({0b101}), 1), (std::vector<uint32_t>{LsbTable::kNone}));
}

TEST(Huffman, ConstantTableUsesNoBits)
{
    HuffmanDecoder table;
    table.buildConstant(300, 6);
    EXPECT_EQ(decodeAll(table, bytesOf({0xFF}), 3), (std::vector<uint32_t>{300, 300, 300}));
}

TEST(MatchCopy, RepeatsOverlappingRunsAndCopiesEveryDistance)
{
    // Against a byte-at-a-time copy, for distances around the step widths,
    // lengths around them, and sources ahead of the destination; with one
    // sure step and with two.
    for (int distance : {1, 2, 3, 7, 8, 9, 15, 16, 17, 40, -16, -3, -1}) {
        for (uint32_t length : {1u, 3u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 258u}) {
            std::vector<uint8_t> buffer(1024 + kMatchCopySlack), want;
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = static_cast<uint8_t>(i * 7 + 1);
            want = buffer;
            const size_t at = 400;
            for (uint32_t i = 0; i < length; ++i)
                want[at + i] = want[at - distance + i];
            std::vector<uint8_t> twoSteps = buffer;
            copyMatch(buffer.data() + at, buffer.data() + at - distance, length);
            copyMatch<2>(twoSteps.data() + at, twoSteps.data() + at - distance, length);
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + at + length, buffer.begin()))
                << distance << " " << length;
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + at + length, twoSteps.begin()))
                << distance << " " << length << " with two sure steps";
        }
    }
}

namespace {

// A decoder that produces `originalSize` bytes of a pattern through whole
// windows of 4 KiB, the way the real decoders flush.
class WindowDecoder : public Decoder {
public:
    static constexpr uint32_t kWindow = 4096;
    WindowDecoder() : Decoder(7) {}
    bool decode(uint32_t, uint32_t originalSize, uint32_t, ProgressCounter* progress, CancelFlag* cancel) override
    {
        startProgress(progress, originalSize);
        uint32_t filled = 0;
        for (uint32_t i = 0; i < originalSize; ++i) {
            m_window[filled++] = static_cast<uint8_t>(i * 7);
            if (filled == kWindow) {
                flush(m_window, filled, progress, cancel, true);
                filled = 0;
            }
        }
        flush(m_window, filled, progress, cancel, false);
        return true;
    }

private:
    uint8_t m_window[kWindow];
};

} // namespace

TEST(DecoderFramework, WindowFlushesPollCancelOnlyWhenFull)
{
    NullOutputStream out;
    Crc32 crc;
    ProgressCounter progress;
    CancelFlag cancel;
    cancel.set();
    WindowDecoder decoder;
    EXPECT_EQ(decoder.methodId(), 7u);
    decoder.init(nullptr, &out, &crc);
    // Smaller than a window: decoded whole without noticing the flag.
    EXPECT_TRUE(decoder.decode(0, 1000, 0, &progress, &cancel));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_EQ(progress.done.load(), 1000u);
    // Larger: stops right after the first full window.
    NullOutputStream out2;
    decoder.init(nullptr, &out2, &crc);
    EXPECT_EQ(codeOf([&] { decoder.decode(0, 10000, 0, &progress, &cancel); }), 0x2001u);
    EXPECT_EQ(out2.size(), WindowDecoder::kWindow);
    EXPECT_EQ(progress.total.load(), 10000u);
    EXPECT_EQ(progress.done.load(), WindowDecoder::kWindow);
    // Null progress and cancel: runs to completion.
    NullOutputStream out3;
    decoder.init(nullptr, &out3, &crc);
    EXPECT_TRUE(decoder.decode(0, 10000, 0, nullptr, nullptr));
    EXPECT_EQ(out3.size(), 10000u);
}

TEST(DecoderFramework, CopyDecoderCopiesFeedsAndPollsAfterEveryPiece)
{
    const auto data = randomBytes(200000, 4);
    std::vector<uint8_t> sink(data.size());
    ProgressCounter progress;
    CancelFlag cancel;
    CopyDecoder copy(0);

    {
        MemoryInputStream in(data.data(), static_cast<uint32_t>(data.size()));
        MemoryOutputStream out(sink.data(), static_cast<uint32_t>(sink.size()));
        Crc32 crc;
        copy.init(&in, &out, &crc);
        EXPECT_TRUE(copy.decode(0, 150000, 0, &progress, &cancel));
        EXPECT_EQ(out.position(), 150000u);
        EXPECT_EQ(crc.value(true), Crc32::compute(data.data(), 150000));
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 150000, sink.begin()));
        EXPECT_EQ(progress.total.load(), 150000u);
        EXPECT_EQ(progress.done.load(), 150000u);
        EXPECT_EQ(in.position(), 150000u); // exactly originalSize is taken
    }
    cancel.set();
    for (uint32_t size : {200000u, 1000u}) {
        MemoryInputStream in(data.data(), static_cast<uint32_t>(data.size()));
        NullOutputStream out;
        NullChecksum none;
        copy.init(&in, &out, &none);
        EXPECT_EQ(codeOf([&] { copy.decode(0, size, 0, &progress, &cancel); }), 0x2001u) << size;
        EXPECT_EQ(out.size(), std::min(size, 65536u)) << size; // also after the last piece
    }
    {
        // Input shorter than the member: no error here, the size check of the
        // extractor reports it.
        MemoryInputStream in(data.data(), 5000);
        NullOutputStream out;
        NullChecksum none;
        copy.init(&in, &out, &none);
        EXPECT_TRUE(copy.decode(0, 9000, 0, nullptr, nullptr));
        EXPECT_EQ(out.size(), 5000u);
    }
}
