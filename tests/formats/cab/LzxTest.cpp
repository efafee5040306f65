// The LZX decoder: round trips through the test compressor, each cabinet
// also extracted by cabextract (an independent LZX decoder) so that the
// compressor and our decoder cannot share a misreading; hand-made streams
// for the tree and block rules; the E8 translation rules.
#include "CabTestSupport.h"

#include "formats/cab/LzxDecoder.h"

using namespace Lk;
using namespace CabTest;
using LzxTest::BlockKind;

namespace {

// The cabinet's only member as cabextract writes it.
std::vector<uint8_t> cabextractMember(const TempDir& dir, const std::string& cab)
{
    std::filesystem::path out = dir / "cabextract";
    EXPECT_TRUE(run("cabextract -q -d '" + out.string() + "' '" + (dir / cab).string() + "'"))
        << "cabextract failed (scripts/setup.sh installs it)";
    return readFile(out / "member.bin");
}

struct RoundTrip {
    unsigned windowBits;
    std::vector<BlockKind> kinds;
    uint32_t blockSize;
    bool e8;
};

// Writes a one-member LZX cabinet, extracts it with quib and cabextract.
void roundTrip(const RoundTrip& c, const std::vector<uint8_t>& data, LzxTest::LzxStats& stats)
{
    TempDir dir;
    LzxTest::LzxOptions options;
    options.windowBits = c.windowBits;
    options.kinds = c.kinds;
    options.blockSize = c.blockSize;
    options.e8 = c.e8;
    options.e8Size = 1000000;
    CabinetOut cab;
    cab.folders.push_back({lzxType(c.windowBits), {}});
    for (LzxTest::LzxChunk& chunk : LzxTest::lzxEncode(data, options, &stats))
        cab.folders[0].blocks.push_back({std::move(chunk.data), static_cast<uint16_t>(chunk.uncompressed), true});
    cab.files.push_back({"member.bin", static_cast<uint32_t>(data.size()), 0, 0});
    writeFile(dir / "lzx.cab", writeCabinet(cab));

    auto opened = openCab(dir.core("lzx.cab"));
    EXPECT_TRUE(extractBytes(*opened, 0, 0) == data) << "quib";
    if (Lk::TestSupport::canRunShell()) {
        EXPECT_TRUE(cabextractMember(dir, "lzx.cab") == data) << "cabextract";
    }
}

// A small hand-written stream: MSB-first 16-bit words, little-endian.
class Bits {
public:
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            m_word = static_cast<uint16_t>(m_word << 1 | ((value >> i) & 1));
            if (++m_count == 16)
                flushWord();
        }
    }
    std::vector<uint8_t> finish()
    {
        if (m_count != 0)
            put(0, 16 - m_count);
        return m_bytes;
    }

private:
    void flushWord()
    {
        m_bytes.push_back(static_cast<uint8_t>(m_word));
        m_bytes.push_back(static_cast<uint8_t>(m_word >> 8));
        m_word = 0;
        m_count = 0;
    }
    std::vector<uint8_t> m_bytes;
    uint16_t m_word = 0;
    unsigned m_count = 0;
};

// Pretree lengths: the symbols given get the lengths given, the rest 0.
void pretree(Bits& b, std::initializer_list<std::pair<unsigned, unsigned>> lengths)
{
    unsigned len[20] = {};
    for (auto [symbol, l] : lengths)
        len[symbol] = l;
    for (unsigned l : len)
        b.put(l, 4);
}

// Window 15: 30 slots, 240 match entries. The literal 'a' gets code 0 and,
// unless onlyA, 'b' and 'c' get 10 and 11. The literal section ends with a
// zero run of `lastRun` entries from entry 236 (20 ends exactly at 256).
std::vector<uint8_t> handStream(unsigned blockType, bool onlyA, unsigned lastRun, unsigned symbols)
{
    Bits b;
    b.put(0, 1); // no E8 translation
    b.put(blockType, 3);
    b.put(0, 8);
    b.put(0, 8);
    b.put(3, 8); // block size 3
    // Literal section. Codes: 18 -> 0, 16 -> 10, 15 -> 110, 17 -> 111.
    pretree(b, {{18, 1}, {16, 2}, {15, 3}, {17, 3}});
    auto zeros51 = [&] { b.put(0, 1), b.put(31, 5); };
    zeros51();      // 0..50
    b.put(0, 1);    // 18: 20 + 26 = 46 zeros, 51..96
    b.put(26, 5);
    b.put(2, 2);    // 'a': (0 - 16) mod 17 = 1
    unsigned at = 98;
    if (!onlyA) {
        b.put(6, 3); // 'b': 2
        b.put(6, 3); // 'c': 2
        at = 100;
    }
    zeros51();
    zeros51();
    b.put(0, 1); // fill up to entry 236
    b.put(236 - (at + 102) - 20, 5);
    b.put(0, 1); // the last run: lastRun zeros from entry 236
    b.put(lastRun - 20, 5);
    // Match section (240) and the length tree (249): zeros only.
    for (unsigned count : {240u, 249u}) {
        pretree(b, {{18, 1}, {17, 1}}); // codes: 17 -> 0, 18 -> 1
        for (unsigned left = count; left != 0;) {
            unsigned run = std::min(left, 51u);
            b.put(1, 1);
            b.put(run - 20, 5);
            left -= run;
        }
    }
    if (onlyA) {
        b.put(0, 1); // 'a'
        b.put(1, 1); // no code starts with 1
    } else {
        for (unsigned i = 0; i < symbols; ++i)
            b.put(i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 3, i % 3 == 0 ? 1 : 2);
    }
    return b.finish();
}

std::string decodeHandStream(const std::vector<uint8_t>& stream, uint16_t cbUncomp, std::vector<uint8_t>* out)
{
    TempDir dir;
    CabinetOut cab;
    cab.folders.push_back({lzxType(15), {{stream, cbUncomp, true}}});
    cab.files.push_back({"hand", cbUncomp, 0, 0});
    writeFile(dir / "hand.cab", writeCabinet(cab));
    auto opened = openCab(dir.core("hand.cab"));
    return errorOf([&] { *out = extractBytes(*opened, 0, 0); });
}

} // namespace

TEST(LzxRoundTrip, EveryWindowAndBlockKindAgreesWithCabextract)
{
    const std::vector<BlockKind> mixed = {BlockKind::Verbatim, BlockKind::Aligned, BlockKind::Uncompressed};
    const std::vector<RoundTrip> cases = {
        {15, {BlockKind::Verbatim}, 65536, false},  {16, {BlockKind::Aligned}, 50000, true},
        {17, {BlockKind::Uncompressed}, 30001, false}, {18, mixed, 77777, true},
        {19, mixed, 32768, false},                  {20, {BlockKind::Aligned, BlockKind::Verbatim}, 100001, true},
        {21, mixed, 45679, true},                   {21, {BlockKind::Verbatim}, 1 << 20, false},
    };
    LzxTest::LzxStats stats;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.windowBits << " block " << c.blockSize);
        roundTrip(c, sampleData(300000 + c.windowBits * 1111, c.windowBits), stats);
    }
    // The cases together use every feature of the format.
    EXPECT_GT(stats.repeats[0], 0u);
    EXPECT_GT(stats.repeats[1], 0u);
    EXPECT_GT(stats.repeats[2], 0u);
    EXPECT_GT(stats.alignedSymbols, 0u);
    for (int k = 1; k <= 3; ++k)
        EXPECT_GT(stats.blocks[k], 0u) << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(stats.pretreeRuns[k], 0u) << k;
    EXPECT_GT(stats.e8Translated, 0u);
}

TEST(LzxRoundTrip, OddUncompressedBlocksAcrossBlockBoundariesThenVerbatim)
{
    LzxTest::LzxStats stats;
    for (uint32_t size : {1001u, 33333u, 70001u}) {
        SCOPED_TRACE(size);
        roundTrip({16, {BlockKind::Uncompressed, BlockKind::Verbatim}, size, false}, sampleData(200000, size),
                  stats);
        roundTrip({16, {BlockKind::Uncompressed, BlockKind::Aligned, BlockKind::Uncompressed}, size, true},
                  sampleData(150001, size + 1), stats);
    }
}

// Matches of every short period and length, and matches reaching back the
// whole window (their source lies just ahead of the window position).
TEST(LzxRoundTrip, OverlappingAndWholeWindowMatches)
{
    std::mt19937 rng(17);
    std::vector<uint8_t> periods;
    for (unsigned period = 1; period <= 17; ++period)
        for (unsigned length : {3u, 5u, 8u, 9u, 15u, 16u, 31u, 257u, 600u}) {
            for (unsigned i = 0; i < 7; ++i)
                periods.push_back(static_cast<uint8_t>(rng()));
            std::vector<uint8_t> unit(period);
            for (uint8_t& b : unit)
                b = static_cast<uint8_t>(rng());
            for (unsigned i = 0; i < length; ++i)
                periods.push_back(unit[i % period]);
        }
    std::vector<uint8_t> block(32765); // the longest distance of a 32 KiB window
    for (uint8_t& b : block)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> whole;
    for (int i = 0; i < 4; ++i)
        whole.insert(whole.end(), block.begin(), block.end());
    LzxTest::LzxStats stats;
    roundTrip({15, {BlockKind::Verbatim}, 65536, false}, periods, stats);
    roundTrip({15, {BlockKind::Verbatim, BlockKind::Aligned}, 40000, false}, whole, stats);
    EXPECT_GT(stats.matches, 3 * 32765u / 257) << "the repeats must be matches";
}

// Blocks of other sizes than 32768 make frames that cross the window's end
// (cabinet makers do not write them; the decoder still handles them). Only
// our decoder reads these: cabextract assumes 32768-byte frames.
TEST(LzxRoundTrip, FramesCrossingTheWindowEnd)
{
    for (uint32_t frame : {30000u, 20001u}) {
        SCOPED_TRACE(frame);
        TempDir dir;
        std::vector<uint8_t> data = sampleData(250000, frame);
        LzxTest::LzxOptions options;
        options.windowBits = 15;
        options.frameSize = frame;
        options.e8 = true;
        options.blockSize = 12345;
        options.kinds = {BlockKind::Verbatim, BlockKind::Uncompressed, BlockKind::Aligned};
        CabinetOut cab;
        cab.folders.push_back({lzxType(15), lzxBlocks(data, options)});
        cab.files.push_back({"m", static_cast<uint32_t>(data.size()), 0, 0});
        writeFile(dir / "f.cab", writeCabinet(cab));
        auto opened = openCab(dir.core("f.cab"));
        EXPECT_TRUE(extractBytes(*opened, 0, 0) == data);
    }
}

// Matches more than 1 MiB back need the 2 MiB window, in a folder that
// follows one with a 32 KiB window in the same cabinet.
TEST(LzxRoundTrip, LargeWindowFolderAfterASmallOne)
{
    TempDir dir;
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(1300000);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> far(2 * noise.size());
    std::copy(noise.begin(), noise.end(), far.begin());
    std::copy(noise.begin(), noise.end(), far.begin() + static_cast<ptrdiff_t>(noise.size()));
    std::vector<uint8_t> small = sampleData(100000, 9);

    LzxTest::LzxOptions w15, w21;
    w15.windowBits = 15;
    w21.windowBits = 21;
    w21.chainDepth = 4;
    CabinetOut cab;
    cab.folders.push_back({lzxType(15), lzxBlocks(small, w15)});
    cab.folders.push_back({lzxType(21), lzxBlocks(far, w21)});
    size_t packed = 0;
    for (const Block& b : cab.folders[1].blocks)
        packed += b.data.size();
    EXPECT_LT(packed, noise.size() + noise.size() / 10) << "the second copy must be matches";
    cab.files = {{"small", static_cast<uint32_t>(small.size()), 0, 0},
                 {"far", static_cast<uint32_t>(far.size()), 0, 1}};
    writeFile(dir / "two.cab", writeCabinet(cab));
    auto opened = openCab(dir.core("two.cab"));
    EXPECT_TRUE(extractBytes(*opened, 0, 0) == small);
    EXPECT_TRUE(extractBytes(*opened, 0, 1) == far);
    if (!Lk::TestSupport::canRunShell())
        return; // cabextract is a Linux tool
    EXPECT_TRUE(run("cabextract -q -d '" + (dir / "cx").string() + "' '" + (dir / "two.cab").string() + "'"));
    EXPECT_TRUE(readFile(dir / "cx" / "far") == far) << "cabextract";
    EXPECT_TRUE(readFile(dir / "cx" / "small") == small) << "cabextract";
}

TEST(LzxStreams, HandWrittenTreesAndBlockTypes)
{
    std::vector<uint8_t> out;
    // A zero run that ends exactly at entry 256 is complete.
    EXPECT_EQ(decodeHandStream(handStream(1, false, 20, 3), 3, &out), "");
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c'}));
    const std::string broken = text(Msg::DataBroken);
    EXPECT_EQ(decodeHandStream(handStream(1, false, 21, 3), 3, &out), broken) << "a run past entry 256";
    EXPECT_EQ(decodeHandStream(handStream(1, true, 20, 0), 2, &out), broken) << "bits that start no code";
    for (unsigned type : {0u, 4u, 5u, 6u, 7u})
        EXPECT_EQ(decodeHandStream(handStream(type, false, 20, 3), 3, &out), broken) << "block type " << type;
    // The block holds 3 bytes; a frame of 4 needs a further block header
    // (here: zero bits, type 0).
    EXPECT_EQ(decodeHandStream(handStream(1, false, 20, 3), 4, &out), broken);
}

// The repeated offsets an uncompressed block's header sets may be any value:
// a match uses their remainder by the window size, and 0 reaches back one
// whole window (here into the zeros a folder's window starts with).
TEST(LzxStreams, RepeatedOffsetsFromAnUncompressedBlock)
{
    Bits head;
    head.put(0, 1); // no E8 translation
    head.put(3, 3); // uncompressed, 4 bytes
    head.put(0, 16);
    head.put(4, 8);
    head.put(0, 4); // padding up to the next word
    std::vector<uint8_t> stream = head.finish();
    for (uint32_t r : {32768u + 3, 0u, 5u})
        for (int i = 0; i < 4; ++i)
            stream.push_back(static_cast<uint8_t>(r >> (8 * i)));
    stream.insert(stream.end(), {'A', 'B', 'C', 'D'});

    Bits b;
    b.put(1, 3); // verbatim, 8 bytes
    b.put(0, 16);
    b.put(8, 8);
    // Every pretree symbol 5 bits long, so symbol z has code z; a length l
    // after a length 0 is the delta (17 - l) % 17.
    auto section = [&](const uint8_t* lens, unsigned n) {
        for (int i = 0; i < 20; ++i)
            b.put(5, 4);
        for (unsigned i = 0; i < n; ++i)
            b.put((17 - lens[i]) % 17, 5);
    };
    std::vector<uint8_t> mainLens(256 + 240, 0), lengthLens(249, 0);
    mainLens[256] = mainLens[264] = mainLens[272] = 2; // length-2 matches at R0, R1, R2: codes 00, 01, 10
    section(mainLens.data(), 256);
    section(mainLens.data() + 256, 240);
    section(lengthLens.data(), 249);
    for (uint32_t code : {0u, 1u, 0u, 2u}) // R0 (3), R1 (whole window), R0 (the same), R2 (5)
        b.put(code, 2);
    std::vector<uint8_t> verbatim = b.finish();
    stream.insert(stream.end(), verbatim.begin(), verbatim.end());

    std::vector<uint8_t> out;
    EXPECT_EQ(decodeHandStream(stream, 12, &out), "");
    EXPECT_EQ(out, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'B', 'C', 0, 0, 0, 0, 'C', 0}));
}

// A tree sent with no lengths at all is an error only where a code is read
// from it: the length tree for a length header of 7, the aligned tree for a
// slot of 3 or more extra bits in an aligned block. Each case beside the
// same stream with the tree sent.
TEST(LzxStreams, AbsentTreesAreBrokenWhereTheyAreRead)
{
    struct Case {
        unsigned blockType;
        uint32_t matchSymbol; // main symbol 256 + 8 * slot + length header
        unsigned literals;    // 'A's before the match
        bool treeSent;
        const char* want;     // output, or "" for broken
    } cases[] = {
        {1, 256 + 7, 1, true, "AAAAAAAAAA"}, // R0 = 1, length 7 + 0 + 2
        {1, 256 + 7, 1, false, ""},
        {2, 256 + 8 * 8, 14, true, "AAAAAAAAAAAAAAAA"}, // slot 8: 16 + aligned 0 - 2 = 14 back
        {2, 256 + 8 * 8, 14, false, ""},
    };
    for (const Case& c : cases) {
        const std::string want = c.want;
        const uint16_t size = static_cast<uint16_t>(want.empty() ? 16 : want.size());
        Bits b;
        b.put(0, 1); // no E8 translation
        b.put(c.blockType, 3);
        b.put(0, 16);
        b.put(size, 8);
        const bool aligned = c.blockType == 2;
        if (aligned)
            for (int i = 0; i < 8; ++i)
                b.put(c.treeSent ? 3 : 0, 3); // symbol k: code k
        // Every pretree symbol 5 bits long, so symbol z has code z.
        auto section = [&](const std::vector<uint8_t>& lens, unsigned from, unsigned n) {
            for (int i = 0; i < 20; ++i)
                b.put(5, 4);
            for (unsigned i = from; i < from + n; ++i)
                b.put((17 - lens[i]) % 17, 5);
        };
        std::vector<uint8_t> mainLens(256 + 240, 0), lengthLens(249, 0);
        mainLens['A'] = mainLens[c.matchSymbol] = 1; // 'A': 0, the match: 1
        if (!aligned && c.treeSent)
            lengthLens[0] = lengthLens[1] = 1; // length symbol 0: code 0
        section(mainLens, 0, 256);
        section(mainLens, 256, 240);
        section(lengthLens, 0, 249);
        for (unsigned i = 0; i < c.literals; ++i)
            b.put(0, 1);
        b.put(1, 1);
        b.put(0, aligned ? 3 : 1); // the aligned or the length code of symbol 0
        std::vector<uint8_t> out;
        const std::string error = decodeHandStream(b.finish(), size, &out);
        if (want.empty()) {
            EXPECT_EQ(error, text(Msg::DataBroken)) << c.blockType;
        } else {
            EXPECT_EQ(error, "") << c.blockType;
            EXPECT_EQ(std::string(out.begin(), out.end()), want) << c.blockType;
        }
    }
}

TEST(LzxE8, TranslationRules)
{
    struct Case {
        int32_t stored;
        uint32_t offset; // folder bytes before the frame
        int32_t want;
    } cases[] = {
        {100, 0, 100},         // c = 0: 0 <= v < size gives v - 0
        {100, 1000, -900},     // v - c
        {-1000, 1000, 999000}, // v = -c: v + size
        {-1001, 1000, -1001},  // below -c: unchanged
        {999999, 0, 999999},   // v < size
        {1000000, 50, 1000000}, // v = size: unchanged
        {-1, 0, -1},           // -c = 0: negative values stay
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(64, 0x90);
        frame[0] = 0xE8;
        std::memcpy(frame.data() + 1, &c.stored, 4);
        Cab::lzxTranslateE8(frame.data(), 64, c.offset, 1000000);
        int32_t got;
        std::memcpy(&got, frame.data() + 1, 4);
        EXPECT_EQ(got, c.want) << c.stored << " at " << c.offset;
    }

    // After an E8 its four operand bytes are skipped, even when one is E8.
    std::vector<uint8_t> frame(40, 0);
    frame[0] = 0xE8;
    frame[1] = 0xE8;
    Cab::lzxTranslateE8(frame.data(), 40, 10, 1000000);
    int32_t operand;
    std::memcpy(&operand, frame.data() + 1, 4);
    EXPECT_EQ(operand, 0xE8 - 10);
    EXPECT_EQ(frame[5], 0);

    // The last ten bytes of a frame are never translated: an E8 at n - 11 is.
    for (uint32_t at : {29u, 30u}) {
        std::vector<uint8_t> f(40, 0);
        f[at] = 0xE8;
        f[at + 1] = 5;
        Cab::lzxTranslateE8(f.data(), 40, 0, 1000000);
        std::memcpy(&operand, f.data() + at + 1, 4);
        EXPECT_EQ(operand, at == 29 ? 5 - 29 : 5) << at;
    }

    std::vector<uint8_t> tiny = {0xE8, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> before = tiny;
    Cab::lzxTranslateE8(tiny.data(), 10, 0, 1000000);
    Cab::lzxTranslateE8(tiny.data(), 10, 100, 1000000);
    EXPECT_EQ(tiny, before);
}

// Dense calls in whole frames and short ones, hits on every side of the
// decoder's 32-byte steps and against the margin: the test compressor's
// independent pre-translation undone exactly.
TEST(LzxE8, UndoesThePreTranslationOfDenseFrames)
{
    std::mt19937 rng(99);
    for (uint32_t n : {32768u, 1000u, 75u, 43u, 42u, 41u, 11u}) {
        for (uint32_t offset : {0u, 5000u, 11999000u}) {
            std::vector<uint8_t> frame(n);
            for (auto& b : frame)
                b = rng() % 5 == 0 ? 0xE8 : static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
            frame[0] = 0xE8; // at least one call in range
            frame[1] = 1;
            frame[2] = frame[3] = frame[4] = 0;
            std::vector<uint8_t> sent = frame;
            uint64_t translated = 0;
            LzxTest::lzxPreTranslateE8(sent.data(), n, offset, 12000000, 10, &translated);
            EXPECT_GT(translated, 0u) << n;
            // Copied out of the window, and in place.
            const std::vector<uint8_t> window = sent;
            std::vector<uint8_t> out(n + 1, 0x55);
            Cab::lzxCopyTranslatingE8(out.data(), window.data(), n, offset, 12000000);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), frame) << n << " at " << offset;
            EXPECT_EQ(out.back(), 0x55) << "written past the frame";
            Cab::lzxTranslateE8(sent.data(), n, offset, 12000000);
            EXPECT_EQ(sent, frame) << n << " at " << offset;
        }
    }
}

TEST(LzxDecoder, CancellationAfterAFrame)
{
    TempDir dir;
    std::vector<uint8_t> data = sampleData(100000, 4);
    CabinetOut cab;
    cab.folders.push_back({lzxType(16), lzxBlocks(data, {})});
    cab.files.push_back({"m", static_cast<uint32_t>(data.size()), 0, 0});
    writeFile(dir / "c.cab", writeCabinet(cab));
    auto opened = openCab(dir.core("c.cab"));
    CancelFlag cancel;
    cancel.set();
    try {
        extractBytes(*opened, 0, 0, &cancel);
        ADD_FAILURE() << "not cancelled";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), ErrorCode::Cancelled);
    }
    EXPECT_TRUE(extractBytes(*opened, 0, 0) == data) << "the next extraction restarts the folder";
}
