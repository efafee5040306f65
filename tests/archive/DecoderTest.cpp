// The decoder framework: both bit readers against a bit-at-a-time model over
// in-place and pulled input, the budget and its zero feed, the Huffman table
// against canonical codes built here, and the flush/progress/cancel rules.
#include "archive/Decoder.h"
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

// A stream that is not in memory (like a decrypting filter): the readers
// must pull through their own buffer.
class PulledStream : public InputStream {
public:
    explicit PulledStream(const std::vector<uint8_t>& data) : m_inner(data.data(), static_cast<uint32_t>(data.size()))
    {
        m_size = m_remaining = m_inner.size();
    }
    uint32_t read(void* b, uint32_t n) override { return sync(m_inner.read(b, std::min(n, 1000u))); }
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

TEST(BitReaders, MsbBytesMatchTheBitModel)
{
    const auto data = randomBytes(5000, 1);
    for (bool pulled : {false, true}) {
        for (uint32_t budget : {0u, 1u, 7u, 4099u}) {
            MemoryInputStream memory(data.data(), static_cast<uint32_t>(data.size()));
            PulledStream filter(data);
            InputStream& in = pulled ? static_cast<InputStream&>(filter) : memory;
            MsbBitReader reader(in, budget);
            const size_t real = budget == 0 ? data.size() : budget;
            std::mt19937 rng(budget);
            uint64_t at = 0;
            while (at < 8 * real + 100) {
                unsigned n = rng() % 17;
                uint32_t want = 0;
                for (unsigned k = 0; k < n; ++k)
                    want = want << 1 | msbBit(data, real, at + k);
                ASSERT_EQ(reader.read(n), want) << pulled << " " << budget << " at " << at;
                at += n;
                if (rng() % 5 == 0) { // peek shows the next 32 bits
                    uint32_t next = 0;
                    for (unsigned k = 0; k < 32; ++k)
                        next = next << 1 | msbBit(data, real, at + k);
                    ASSERT_EQ(reader.peek(), next);
                }
            }
            // The reader never takes bytes beyond its budget.
            EXPECT_EQ(in.position(), real);
            EXPECT_GT(reader.zeroBytesFed(), 0u);
        }
    }
}

TEST(BitReaders, MsbWordModeTakesLittleEndianWords)
{
    const uint8_t data[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
    MemoryInputStream in(data, sizeof data);
    MsbBitReader reader(in, 0, true);
    EXPECT_EQ(reader.read(4), 0x1u);
    EXPECT_EQ(reader.read(4), 0x2u);
    EXPECT_EQ(reader.read(8), 0x34u);
    EXPECT_EQ(reader.read(3), 0x5678u >> 13);
    reader.alignWord(); // drops the rest of the word 0x5678
    EXPECT_EQ(reader.read(16), 0x9ABCu);
    EXPECT_EQ(reader.read(16), 0u); // zeros after the budget
    reader.alignWord();             // aligned already: nothing dropped
    EXPECT_EQ(reader.read(1), 0u);

    // An odd budget: the last word is completed with a zero byte.
    MemoryInputStream odd(data, sizeof data);
    MsbBitReader three(odd, 3, true);
    EXPECT_EQ(three.read(16), 0x1234u);
    EXPECT_EQ(three.read(16), 0x0078u);
    EXPECT_EQ(odd.position(), 3u);
}

TEST(BitReaders, LsbMatchesTheBitModel)
{
    const auto data = randomBytes(5000, 2);
    for (bool pulled : {false, true}) {
        for (uint32_t budget : {0u, 3u, 4097u}) {
            MemoryInputStream memory(data.data(), static_cast<uint32_t>(data.size()));
            PulledStream filter(data);
            InputStream& in = pulled ? static_cast<InputStream&>(filter) : memory;
            LsbBitReader reader(in, budget);
            const size_t real = budget == 0 ? data.size() : budget;
            std::mt19937 rng(budget + 9);
            uint64_t at = 0;
            while (at < 8 * real + 100) {
                unsigned n = rng() % 33;
                uint64_t want = 0;
                for (unsigned k = 0; k < n; ++k)
                    want |= uint64_t(lsbBit(data, real, at + k)) << k;
                ASSERT_EQ(reader.read(n), want) << pulled << " " << budget << " at " << at;
                at += n;
                ASSERT_EQ(reader.consumedBits(), at);
                if (rng() % 7 == 0) {
                    reader.alignByte();
                    at = (at + 7) / 8 * 8;
                }
            }
            EXPECT_EQ(in.position(), real);
        }
    }
}

TEST(BitReaders, LsbExhaustCountFollowsTheConsumedBits)
{
    const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E, 0x00, 0x11};
    MemoryInputStream in(data, sizeof data);
    LsbBitReader reader(in, 6);
    EXPECT_EQ(reader.exhaustCount(), 32);
    EXPECT_EQ(reader.read(1), 1u);
    EXPECT_EQ(reader.read(3), 2u); // bits 1..3 of 0xA5
    EXPECT_EQ(reader.read(4), 0xAu);
    reader.read(3);
    reader.alignByte(); // the rest of 0x3C is dropped
    EXPECT_EQ(reader.read(8), 0xFFu);
    // 24 bits consumed of 48: a full 32-bit buffer holds bits 24..55, one zero byte.
    EXPECT_EQ(reader.exhaustCount(), 24);
    reader.read(16);
    EXPECT_EQ(reader.exhaustCount(), 8); // 40 consumed: three zero bytes
    reader.read(8);
    EXPECT_EQ(reader.exhaustCount(), 0); // every real bit consumed
    EXPECT_EQ(reader.read(8), 0u);       // zeros, never the bytes after the budget
    EXPECT_EQ(reader.exhaustCount(), -8);
    EXPECT_EQ(in.position(), 6u);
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

std::vector<uint8_t> packMsb(const std::vector<std::pair<uint32_t, unsigned>>& codes, const std::vector<int>& symbols)
{
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    for (int s : symbols) {
        auto [code, len] = codes[s];
        for (unsigned k = len; k-- > 0;) {
            if (bits % 8 == 0)
                out.push_back(0);
            out.back() |= static_cast<uint8_t>(((code >> k) & 1) << (7 - bits % 8));
            ++bits;
        }
    }
    return out;
}

} // namespace

TEST(Huffman, DecodesShortAndLongCodes)
{
    // A complete code with lengths 1 to 16 (two of 16), a few codes of each
    // region around a table of 5 bits, and unused symbols in between.
    std::vector<uint8_t> lengths;
    for (unsigned len = 1; len <= 16; ++len) {
        lengths.push_back(static_cast<uint8_t>(len));
        lengths.push_back(0);
    }
    lengths.push_back(16);
    auto table = HuffmanTable::build(lengths.data(), static_cast<uint32_t>(lengths.size()), 5);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->maxLength(), 16u);

    const auto codes = canonicalCodes(lengths);
    std::mt19937 rng(3);
    std::vector<int> symbols;
    for (int i = 0; i < 3000; ++i) {
        int s;
        do
            s = static_cast<int>(rng() % lengths.size());
        while (lengths[s] == 0);
        symbols.push_back(s);
    }
    const auto packed = packMsb(codes, symbols);
    MemoryInputStream in(packed.data(), static_cast<uint32_t>(packed.size()));
    MsbBitReader reader(in, 0);
    for (size_t i = 0; i < symbols.size(); ++i)
        ASSERT_EQ(table->decode(reader), static_cast<uint32_t>(symbols[i])) << i;
}

TEST(Huffman, TableBitsWiderThanTheLongestCode)
{
    const uint8_t lengths[] = {2, 2, 2, 3, 3}; // 00 01 10 110 111
    auto table = HuffmanTable::build(lengths, 5, 10);
    const uint8_t bits[] = {0b00011011, 0b01110000}; // 00 01 10 110 111 0000
    MemoryInputStream in(bits, 2);
    MsbBitReader reader(in, 0);
    for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 0u, 0u})
        EXPECT_EQ(table->decode(reader), s);
}

TEST(Huffman, RejectsBrokenLengthsAndUnusedCodes)
{
    const uint8_t zeros[4] = {};
    EXPECT_EQ(HuffmanTable::build(zeros, 4, 8), nullptr);

    const uint8_t over[] = {1, 1, 1};
    EXPECT_EQ(codeOf([&] { HuffmanTable::build(over, 3, 4); }), 0x5006u);
    const uint8_t overLong[] = {1, 2, 3, 3, 20, 20};
    EXPECT_EQ(codeOf([&] { HuffmanTable::build(overLong, 6, 4); }), 0x5006u);
    const uint8_t tooLong[] = {1, 33};
    EXPECT_EQ(codeOf([&] { HuffmanTable::build(tooLong, 2, 4); }), 0x5006u);

    // Incomplete codes: 0 and 100 only. Bits 11 and 101 match nothing.
    const uint8_t partial[] = {1, 0, 3};
    auto table = HuffmanTable::build(partial, 3, 2);
    ASSERT_NE(table, nullptr);
    const uint8_t shortMiss[] = {0xC0};
    MemoryInputStream a(shortMiss, 1);
    MsbBitReader ra(a, 0);
    EXPECT_EQ(codeOf([&] { table->decode(ra); }), 0x5006u);
    const uint8_t longMiss[] = {0x4A}; // 0, 100, then 101
    MemoryInputStream b(longMiss, 1);
    MsbBitReader rb(b, 0);
    EXPECT_EQ(table->decode(rb), 0u);
    EXPECT_EQ(table->decode(rb), 2u);
    EXPECT_EQ(codeOf([&] { table->decode(rb); }), 0x5006u);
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
