// The inflate decoder on hand-made streams (every bit known) and on streams
// of the gzip tool; the cabinet block mode with its history across blocks.
#include "formats/zip/InflateDecoder.h"

#include "FormatTestSupport.h"
#include "archive/Checksum.h"
#include "archive/Error.h"

#include <gtest/gtest.h>

using namespace Lk;
using QuibTest::Bytes;

namespace {

// Writes deflate bits: fields least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    void bits(uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(uint32_t value, unsigned length)
    {
        for (unsigned i = length; i-- > 0;)
            bit((value >> i) & 1);
    }
    // Fixed-code literal/length symbols (RFC 1951 3.2.6).
    void fixedSymbol(unsigned symbol)
    {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
    void align()
    {
        while (m_count != 0)
            bit(0);
    }
    void byte(uint8_t b) { bits(b, 8); }
    Bytes done()
    {
        align();
        return m_bytes;
    }

private:
    void bit(unsigned b)
    {
        if (m_count == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<uint8_t>(b << m_count);
        m_count = (m_count + 1) % 8;
    }
    Bytes m_bytes;
    unsigned m_count = 0;
};

struct Decoded {
    uint32_t error = 0;
    Bytes data;
    uint32_t inputPosition = 0;
};

Decoded inflate(Zip::InflateDecoder& decoder, const Bytes& stream, uint32_t packedSize)
{
    Decoded result;
    std::vector<uint8_t> out(1 << 22);
    MemoryInputStream in(stream.data(), static_cast<uint32_t>(stream.size()));
    MemoryOutputStream output(out.data(), static_cast<uint32_t>(out.size()));
    Crc32 crc;
    decoder.init(&in, &output, &crc);
    result.error = QuibTest::errorOf([&] { decoder.decode(packedSize, 0, 0, nullptr, nullptr); });
    out.resize(output.position());
    result.data = out;
    result.inputPosition = in.position();
    return result;
}

Decoded inflate(const Bytes& stream, uint32_t packedSize)
{
    Zip::InflateDecoder decoder(8, false);
    return inflate(decoder, stream, packedSize);
}

Decoded inflate(const Bytes& stream) { return inflate(stream, static_cast<uint32_t>(stream.size())); }

// A fixed block: literals "ab", then length 5 at distance 2 ("ababa"), end.
Bytes fixedAbStream()
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixedSymbol('a');
    w.fixedSymbol('b');
    w.fixedSymbol(259); // length 5
    w.code(1, 5);       // distance 2
    w.fixedSymbol(256);
    return w.done();
}

} // namespace

TEST(InflateDecoder, HandMadeBlocks)
{
    EXPECT_EQ(inflate(fixedAbStream()).data, Bytes({'a', 'b', 'a', 'b', 'a', 'b', 'a'}));

    // One stored block of length 0 with BFINAL: an empty result.
    BitWriter empty;
    empty.bits(1, 1);
    empty.bits(0, 2);
    empty.align();
    empty.bits(0x0000, 16);
    empty.bits(0xFFFF, 16);
    Decoded e = inflate(empty.done());
    EXPECT_EQ(e.error, 0u);
    EXPECT_TRUE(e.data.empty());

    // A stored block after a fixed one, then the input ends on its last byte.
    BitWriter two;
    two.bits(0, 1);
    two.bits(1, 2);
    two.fixedSymbol('x');
    two.fixedSymbol(256);
    two.bits(1, 1);
    two.bits(0, 2);
    two.align();
    two.bits(3, 16);
    two.bits(0xFFFC, 16);
    for (char c : std::string("yz!"))
        two.byte(static_cast<uint8_t>(c));
    Bytes stream = two.done();
    stream.push_back(0x55); // the next member: must stay unread
    Decoded d = inflate(stream, static_cast<uint32_t>(stream.size() - 1));
    EXPECT_EQ(d.error, 0u);
    EXPECT_EQ(d.data, Bytes({'x', 'y', 'z', '!'}));
    EXPECT_EQ(d.inputPosition, stream.size() - 1);
}

TEST(InflateDecoder, DistanceBeforeTheStartCopiesZeros)
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixedSymbol('q');
    w.fixedSymbol(258); // length 4
    w.code(29, 5);      // distance 24577 + 13 extra bits
    w.bits(100, 13);
    w.fixedSymbol(256);
    EXPECT_EQ(inflate(w.done()).data, Bytes({'q', 0, 0, 0, 0}));
}

TEST(InflateDecoder, BrokenStreams)
{
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> write;
        uint32_t error;
    };
    const Case cases[] = {
        {"block type 3", [](BitWriter& w) { w.bits(7, 3); }, 0x5001},
        {"stored length check",
         [](BitWriter& w) {
             w.bits(1, 3);
             w.align();
             w.bits(5, 16);
             w.bits(5, 16);
         },
         0x5006},
        {"distance code 30",
         [](BitWriter& w) {
             w.bits(3, 3);
             w.fixedSymbol('a');
             w.fixedSymbol(257);
             w.code(30, 5);
         },
         0x5006},
        {"literal/length code 286",
         [](BitWriter& w) {
             w.bits(3, 3);
             w.fixedSymbol(286);
         },
         0x5006},
        {"over-subscribed code lengths",
         [](BitWriter& w) {
             w.bits(5, 3); // final, dynamic
             w.bits(0, 5);
             w.bits(0, 5);
             w.bits(15, 4); // all 19 code-length lengths
             for (int i = 0; i < 19; ++i)
                 w.bits(1, 3); // 19 codes of length 1
         },
         0x5006},
        {"repeat without a previous length",
         [](BitWriter& w) {
             w.bits(5, 3);
             w.bits(0, 5);
             w.bits(0, 5);
             w.bits(0, 4); // lengths of 16, 17, 18, 0
             w.bits(1, 3); // symbol 16: length 1
             w.bits(0, 3);
             w.bits(0, 3);
             w.bits(1, 3); // symbol 0: length 1
             w.code(1, 1); // symbol 16 first
             w.bits(0, 2);
         },
         0x5006},
    };
    for (const Case& c : cases) {
        BitWriter w;
        c.write(w);
        Bytes stream = w.done();
        stream.resize(stream.size() + 16, 0); // zero bytes after: the errors come before them
        EXPECT_EQ(inflate(stream).error, c.error) << c.what;
    }
}

// A cut stream may read at most 4 bytes past packedSize; needing more fails.
TEST(InflateDecoder, OverReadRule)
{
    QUIB_SKIP_WITHOUT_SHELL();
    QuibTest::ScratchDir dir;
    Bytes original = QuibTest::sampleData(200000, 7);
    QuibTest::writeFile(dir.file("f"), original);
    ASSERT_TRUE(QuibTest::run(dir.path(), "gzip -n -6 f"));
    Bytes gz = QuibTest::readFile(dir.file("f.gz"));
    Bytes deflate(gz.begin() + 10, gz.end() - 8);
    const uint32_t size = static_cast<uint32_t>(deflate.size());

    Decoded whole = inflate(deflate);
    EXPECT_EQ(whole.error, 0u);
    EXPECT_EQ(whole.data, original);
    EXPECT_EQ(whole.inputPosition, size);

    // packedSize 4 short: the bytes after it are still read, the result is whole.
    Decoded slack = inflate(deflate, size - 4);
    EXPECT_EQ(slack.error, 0u);
    EXPECT_EQ(slack.data, original);

    // 5 short: the stream needs a byte beyond the 4 allowed.
    EXPECT_EQ(inflate(deflate, size - 5).error, 0x5006u);

    // The input itself ends early: the decoder never uses bits beyond it.
    Bytes cut(deflate.begin(), deflate.begin() + size / 2);
    EXPECT_EQ(inflate(cut).error, 0x5006u);
    // ... even when the member claims far more bytes than the input has.
    EXPECT_EQ(inflate(cut, 0xFFFFFF00u).error, 0x5006u);
}

TEST(InflateDecoder, ResetClearsTheWindowBetweenMembers)
{
    Zip::InflateDecoder decoder(8, false);
    EXPECT_EQ(inflate(decoder, fixedAbStream(), 100).error, 0u);
    decoder.reset();
    BitWriter w;
    w.bits(3, 3);
    w.fixedSymbol(257); // 3 bytes from distance 1: zeros after the reset
    w.code(0, 5);
    w.fixedSymbol(256);
    EXPECT_EQ(inflate(decoder, w.done(), 100).data, Bytes({0, 0, 0}));
}

TEST(InflateDecoder, BlockPrefixModeKeepsTheHistory)
{
    Zip::InflateDecoder decoder(8, true);
    BitWriter first;
    first.byte('C');
    first.byte('K');
    first.bits(1, 3); // final stored block "hello"
    first.align();
    first.bits(5, 16);
    first.bits(0xFFFA, 16);
    for (char c : std::string("hello"))
        first.byte(static_cast<uint8_t>(c));
    Decoded one = inflate(decoder, first.done(), 12);
    EXPECT_EQ(one.error, 0u);
    EXPECT_EQ(one.data, Bytes({'h', 'e', 'l', 'l', 'o'}));

    BitWriter second; // a match reaching 5 bytes back, into the first block
    second.byte('C');
    second.byte('K');
    second.bits(3, 3);
    second.fixedSymbol(259); // length 5
    second.code(4, 5);       // distance 5..6
    second.bits(0, 1);
    second.fixedSymbol(256);
    Bytes block = second.done();
    Decoded two = inflate(decoder, block, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(two.error, 0u);
    EXPECT_EQ(two.data, Bytes({'h', 'e', 'l', 'l', 'o'}));

    Bytes noPrefix(block.begin() + 2, block.end());
    EXPECT_EQ(inflate(decoder, noPrefix, static_cast<uint32_t>(noPrefix.size())).error, 0x5006u);

    decoder.reset(); // a new folder: the history is gone
    Decoded fresh = inflate(decoder, block, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(fresh.data, Bytes(5, 0));
}

// Streams of every gzip level over data larger than the window and the
// decoder's output buffer, so both wrap.
TEST(InflateDecoder, GzipLevels)
{
    QUIB_SKIP_WITHOUT_SHELL();
    QuibTest::ScratchDir dir;
    Bytes original = QuibTest::sampleData(3 << 20, 11);
    QuibTest::writeFile(dir.file("f"), original);
    for (int level : {1, 6, 9}) {
        ASSERT_TRUE(QuibTest::run(dir.path(), "gzip -n -c -" + std::to_string(level) + " f > f.gz"));
        Bytes gz = QuibTest::readFile(dir.file("f.gz"));
        Bytes deflate(gz.begin() + 10, gz.end() - 8);
        Decoded d = inflate(deflate);
        EXPECT_EQ(d.error, 0u) << level;
        EXPECT_TRUE(d.data == original) << level;
    }
}

TEST(InflateDecoder, ProgressCountsInputAndCancelStopsAfterABlock)
{
    Bytes stream = fixedAbStream();
    Zip::InflateDecoder decoder(8, false);
    std::vector<uint8_t> out(64);
    MemoryInputStream in(stream.data(), static_cast<uint32_t>(stream.size()));
    MemoryOutputStream output(out.data(), static_cast<uint32_t>(out.size()));
    Crc32 crc;
    ProgressCounter progress;
    CancelFlag cancel;
    decoder.init(&in, &output, &crc);
    decoder.decode(static_cast<uint32_t>(stream.size()), 0, 0, &progress, &cancel);
    EXPECT_EQ(progress.total.load(), stream.size());
    EXPECT_EQ(progress.done.load(), stream.size());

    cancel.set();
    MemoryInputStream again(stream.data(), static_cast<uint32_t>(stream.size()));
    decoder.reset();
    decoder.init(&again, &output, &crc);
    EXPECT_EQ(QuibTest::errorOf([&] { decoder.decode(static_cast<uint32_t>(stream.size()), 0, 0, &progress, &cancel); }),
              0x2001u);
}
