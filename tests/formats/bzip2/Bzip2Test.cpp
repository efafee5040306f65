// bzip2 files: names, probe, and extraction against the bzip2 tool, with
// damaged and cut copies made from its output.
#include "formats/bzip2/Bzip2.h"
#include "formats/bzip2/Bzip2Blocks.h"

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace Lk;

namespace {

std::string readFile(const std::string& native)
{
    return TestSupport::readCoreFile(Platform::fromNativePath(native));
}

void writeFile(const std::string& native, const std::string& bytes)
{
    TestSupport::writeCoreFile(Platform::fromNativePath(native), bytes);
}

// Compressible but not trivial: numbered lines with a pseudo-random word.
std::string sampleData(size_t size)
{
    std::string out;
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        out += "line " + std::to_string(out.size()) + " word" + std::to_string(x >> 20) + "\n";
    }
    out.resize(size);
    return out;
}

class Bzip2Files : public ::testing::Test {
protected:
    // A native path in the scratch directory.
    std::string path(const std::string& name) const { return Platform::toNativePath(m_scratch / name); }

    // Compresses data with the bzip2 tool into the file name (options e.g. "-1").
    void compress(const std::string& data, const std::string& name, const std::string& options = "")
    {
        writeFile(path("input"), data);
        std::string cmd = "bzip2 -c " + options + " '" + path("input") + "' > '" + path(name) + "'";
        ASSERT_EQ(TestSupport::runShell(cmd), 0);
    }

    // Opens the file and extracts its member into "out"; returns the output.
    std::string extract(const std::string& name, bool cancelled = false)
    {
        Lk::FormatId formatId = Lk::FormatId::None;
        EXPECT_TRUE(m_handle.open(Platform::fromNativePath(path(name)), formatId));
        EXPECT_EQ(formatId, FormatId::Bzip2);
        EXPECT_TRUE(m_handle.prepareExtractor());
        if (cancelled)
            m_handle.cancelFlag().set();
        struct Closer {
            ArchiveHandle& handle;
            ~Closer() { handle.cancelFlag().clear(); handle.close(); }
        } closer{m_handle};
        m_handle.extract(0, 0, Platform::fromNativePath(path("out")));
        EXPECT_EQ(m_handle.progress().total.load(), m_handle.archive().volumes[0].fileSize);
        return readFile(path("out"));
    }

    uint32_t failureCode(const std::string& name)
    {
        try {
            extract(name);
        } catch (const Exception::RuntimeError& e) {
            return e.code();
        }
        return 0;
    }

    TestSupport::ScratchDir m_scratch;
    ArchiveHandle m_handle;
};

} // namespace

TEST(Bzip2Names, DerivedFromTheFileName)
{
    struct Case {
        const char* path;
        const char* name;
        bool unusable;
    } cases[] = {
        {"\\d\\a.tbz", "a.tar", false},
        {"\\d\\A.TBZ", "A.tar", false},
        {"\\d\\logs_tar.bz2", "logs.tar", false},
        {"\\d\\LOGS_TAR.BZ2", "LOGS.tar", false},
        {"\\d\\x.bz2", "x", false},
        {"\\d\\_tar.bz2", "_tar", false},        // the stem must be longer than "_tar"
        {"\\d\\a.b.c.bz2", "a.b.c", false},
        {"\\d\\y.dat", "y.dat.unbzip2", true},
        {"\\d\\noext", "noext.unbzip2", true},
        // 0x83 0x5F is one double-byte character whose trail byte looks like '_'
        {"\\d\\a\x83\x5Ftar.bz2", "a\x83\x5Ftar", false},
    };
    for (const Case& c : cases) {
        bool unusable = !c.unusable;
        EXPECT_EQ(Bzip2::memberName(c.path, unusable), c.name) << c.path;
        EXPECT_EQ(unusable, c.unusable) << c.path;
    }
}

TEST(Bzip2Probe, SignatureAndBlockSizeDigit)
{
    ProbeResult r;
    EXPECT_TRUE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZh91AY"), 7, false, r));
    EXPECT_TRUE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZh1"), 4, false, r));
    EXPECT_FALSE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZh0xxxx"), 8, false, r));
    EXPECT_FALSE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZh:xxxx"), 8, false, r));
    EXPECT_FALSE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZh9"), 3, false, r));
    EXPECT_FALSE(Bzip2::probe(reinterpret_cast<const uint8_t*>("BZx9xxxx"), 8, false, r));
}

TEST_F(Bzip2Files, ListsOneEntryWithTheFileLength)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress("hello\n", "y.dat");
    Lk::FormatId formatId = Lk::FormatId::None;
    ASSERT_TRUE(m_handle.open(Platform::fromNativePath(path("y.dat")), formatId));
    const Archive& archive = m_handle.archive();
    ASSERT_EQ(archive.volumes.size(), 1u);
    const ArchiveEntry& entry = archive.volumes[0].entries.at(0);
    EXPECT_EQ(entry.name, "y.dat.unbzip2");
    EXPECT_EQ(entry.flags, EntryFlag::NameUnusable);
    EXPECT_EQ(entry.validFields, 0x403u);
    EXPECT_EQ(entry.packedSize, readFile(path("y.dat")).size());
    EXPECT_EQ(archive.totalEntryCount, 1u);
    EXPECT_EQ(archive.validFields & ArchiveField::TotalOriginalSize, 0u);
}

TEST_F(Bzip2Files, HeaderThatIsNotBzip2IsRefused)
{
    writeFile(path("bad.bz2"), "BZh0 not really");
    Bzip2::Bzip2Archive archive;
    try {
        archive.open(Platform::fromNativePath(path("bad.bz2")), 0, 0);
        FAIL() << "opened";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x5000u);
    }
    Lk::FormatId formatId = Lk::FormatId::None;
    EXPECT_FALSE(m_handle.open(Platform::fromNativePath(path("bad.bz2")), formatId));
}

TEST_F(Bzip2Files, SeveralMegabytesInSmallBlocksMatchTheInput)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(3 * 1024 * 1024 + 12345); // many 512 KiB buffers and a partial one
    compress(data, "big.bz2", "-1");
    EXPECT_TRUE(extract("big.bz2") == data);
}

TEST_F(Bzip2Files, EmptyInputGivesAnEmptyFile)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress("", "empty.bz2");
    EXPECT_EQ(extract("empty.bz2"), "");
}

TEST_F(Bzip2Files, ConcatenatedStreamsAreAllDecoded)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string second = sampleData(700000); // crosses the input buffer and several output buffers
    compress("first stream\n", "one.bz2");
    compress(second, "two.bz2");
    std::string one = readFile(path("one.bz2")), two = readFile(path("two.bz2"));
    writeFile(path("both.bz2"), one + two + one);
    EXPECT_TRUE(extract("both.bz2") == "first stream\n" + second + "first stream\n");
    // a parallel compressor's output: one stream per chunk
    std::string chunked, expected;
    for (int i = 0; i < 40; ++i) {
        std::string chunk = sampleData(10000 + i);
        compress(chunk, "chunk.bz2");
        chunked += readFile(path("chunk.bz2"));
        expected += chunk;
    }
    writeFile(path("chunked.bz2"), chunked);
    EXPECT_TRUE(extract("chunked.bz2") == expected);
    // bytes after the last stream that are no stream are ignored, as the tool does
    writeFile(path("tail.bz2"), one + "garbage");
    EXPECT_EQ(extract("tail.bz2"), "first stream\n");
    writeFile(path("tail.bz2"), one + "BZ");
    EXPECT_EQ(extract("tail.bz2"), "first stream\n");
    // a damaged or cut later stream fails the member
    writeFile(path("bad.bz2"), one + two.substr(0, two.size() / 2));
    EXPECT_EQ(failureCode("bad.bz2"), 0x5006u);
}

TEST_F(Bzip2Files, CutFileFailsAndKeepsOnlyWholeBuffers)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(2 * 1024 * 1024);
    compress(data, "full.bz2", "-1");
    std::string full = readFile(path("full.bz2"));
    writeFile(path("cut.bz2"), full.substr(0, full.size() * 3 / 4));
    EXPECT_EQ(failureCode("cut.bz2"), 0x5006u);
    std::string written = readFile(path("out"));
    EXPECT_GT(written.size(), 0u);
    EXPECT_EQ(written.size() % 0x80000, 0u);
    EXPECT_TRUE(written == data.substr(0, written.size()));

    writeFile(path("header-only.bz2"), full.substr(0, 4));
    EXPECT_EQ(failureCode("header-only.bz2"), 0x5006u);
}

TEST_F(Bzip2Files, DamagedDataIsReportedAsBroken)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress(sampleData(300000), "good.bz2");
    std::string bytes = readFile(path("good.bz2"));
    for (size_t at : {size_t(20), bytes.size() / 2, bytes.size() - 3}) { // block data and the stream CRC
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        writeFile(path("damaged.bz2"), damaged);
        EXPECT_EQ(failureCode("damaged.bz2"), 0x5006u) << at;
    }
}

TEST_F(Bzip2Files, CancelStopsTheMember)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress(sampleData(1 << 20), "c.bz2");
    try {
        extract("c.bz2", true);
        FAIL() << "not cancelled";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x2001u);
    }
}

TEST_F(Bzip2Files, CommittedFixturesDecodeLikeTheTool)
{
    QUIB_SKIP_WITHOUT_SHELL();
    for (const char* name : {"text.txt.bz2", "bundle.tbz"}) {
        std::string source = Platform::toNativePath(TestSupport::testData(std::string("bzip2/") + name));
        writeFile(path(name), readFile(source));
        ASSERT_EQ(TestSupport::runShell("bzip2 -dc '" + source + "' > '" + path("expected") + "'"), 0);
        EXPECT_TRUE(extract(name) == readFile(path("expected"))) << name;
    }
    // two streams (3000 + 40000 bytes): both are decoded, as the tool does
    writeFile(path("concatenated.txt.bz2"), readFile(Platform::toNativePath(TestSupport::testData("bzip2/concatenated.txt.bz2"))));
    ASSERT_EQ(TestSupport::runShell("bzip2 -dc '" + path("concatenated.txt.bz2") + "' > '" + path("expected") + "'"), 0);
    std::string both = readFile(path("expected"));
    ASSERT_EQ(both.size(), 43000u);
    EXPECT_TRUE(extract("concatenated.txt.bz2") == both);
}

// ---- blocks decoded in parallel --------------------------------------------------

namespace {

// Bytes whose use in a block makes the block's symbol map (16 group bits,
// then 16 bits per group, all groups used) carry both magics: groups 4-6
// spell the block magic, groups 8-10 the end-of-stream magic, inside the
// block's data where no block begins.
std::vector<uint8_t> plantingAlphabet()
{
    uint16_t masks[16];
    std::fill(std::begin(masks), std::end(masks), 0xFFFF);
    masks[4] = 0x3141, masks[5] = 0x5926, masks[6] = 0x5359;
    masks[8] = 0x1772, masks[9] = 0x4538, masks[10] = 0x5090;
    std::vector<uint8_t> alphabet;
    for (int group = 0; group < 16; ++group)
        for (int j = 0; j < 16; ++j)
            if ((masks[group] >> (15 - j)) & 1)
                alphabet.push_back(static_cast<uint8_t>(group * 16 + j));
    return alphabet;
}

// Every 1000 bytes use the whole alphabet; no byte repeats its neighbour, so
// bzip2's run-length stage adds no symbol of its own.
std::string plantingData(size_t size)
{
    std::vector<uint8_t> alphabet = plantingAlphabet();
    std::string out;
    uint32_t x = 99;
    while (out.size() < size) {
        for (size_t i = 0; i < 1000; ++i) {
            x = x * 1103515245 + 12345;
            uint8_t b = i < alphabet.size() ? alphabet[i] : alphabet[(x >> 16) % alphabet.size()];
            if (!out.empty() && static_cast<uint8_t>(out.back()) == b)
                b = alphabet[(std::find(alphabet.begin(), alphabet.end(), b) - alphabet.begin() + 1) % alphabet.size()];
            out += static_cast<char>(b);
        }
    }
    out.resize(size);
    return out;
}

// Occurrences of a 48-bit pattern at any bit offset, counted bit by bit.
size_t countPattern(const std::string& bytes, uint64_t pattern)
{
    uint64_t window = 0;
    size_t count = 0;
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        window = (window << 1 | ((static_cast<uint8_t>(bytes[bit / 8]) >> (7 - bit % 8)) & 1)) & 0xFFFFFFFFFFFF;
        count += bit >= 47 && window == pattern;
    }
    return count;
}

// A file's streams decoded with the given number of threads.
std::string decodeWith(const std::string& nativePath, unsigned threads,
                       size_t largeOutputBudget = Bzip2::kLargeOutputBudget)
{
    FileInputStream in(Platform::fromNativePath(nativePath));
    std::string out;
    class Collect : public OutputStream {
    public:
        explicit Collect(std::string& out) : m_out(out) {}
        uint32_t write(const void* buffer, uint32_t count) override
        {
            m_out.append(static_cast<const char*>(buffer), count);
            advance(count);
            return count;
        }
        void seek(int64_t, int) override {}

    private:
        std::string& m_out;
    } collect(out);
    Bzip2::decodeStreams(in, collect, nullptr, nullptr, threads, largeOutputBudget);
    return out;
}

} // namespace

TEST(Bzip2Magics, FoundAtEveryBitOffsetAndOnlyWhole)
{
    for (unsigned shift = 0; shift < 8; ++shift) {
        std::vector<uint8_t> bytes(24, 0);
        auto put = [&](uint64_t bit, uint64_t magic) {
            for (unsigned i = 0; i < 48; ++i)
                if ((magic >> (47 - i)) & 1)
                    bytes[(bit + i) / 8] |= uint8_t(0x80 >> ((bit + i) % 8));
        };
        put(8 + shift, Bzip2::kBlockMagic);
        put(80 + shift, Bzip2::kEndMagic);
        std::vector<Bzip2::Magic> found;
        Bzip2::findMagics(bytes.data(), 17, 1000, found); // 7 readable bytes after the 17 scanned
        ASSERT_EQ(found.size(), 2u) << shift;
        EXPECT_EQ(found[0].bit, 1008u + shift);
        EXPECT_FALSE(found[0].end);
        EXPECT_EQ(found[1].bit, 1080u + shift);
        EXPECT_TRUE(found[1].end);
        found.clear();
        Bzip2::findMagics(bytes.data(), 15, 0, found); // the end magic reaches past 15 bytes for every shift
        EXPECT_EQ(found.size(), 1u) << shift;
    }
}

// Both magics planted inside every block: each block is cut short at them,
// decoded again with the next pieces joined, and nothing of the false pieces
// is written; the same with any number of threads.
TEST_F(Bzip2Files, FalseMagicsInsideBlocksAreJoinedBack)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = plantingData(750000); // 8 blocks of 99981 bytes or more at -1, each planted
    compress(data, "planted.bz2", "-1");
    std::string compressed = readFile(path("planted.bz2"));
    size_t blockMagics = countPattern(compressed, Bzip2::kBlockMagic);
    size_t endMagics = countPattern(compressed, Bzip2::kEndMagic);
    ASSERT_GE(blockMagics, 12u);
    ASSERT_EQ(blockMagics % 2, 0u) << "one real and one planted block magic per block";
    ASSERT_EQ(endMagics, blockMagics / 2 + 1) << "a planted end magic per block and the real one";

    EXPECT_TRUE(extract("planted.bz2") == data);
    for (unsigned threads : {1u, 3u, 8u})
        EXPECT_TRUE(decodeWith(path("planted.bz2"), threads) == data) << threads;
    // A stream that follows one with planted magics.
    compress("second\n", "second.bz2");
    writeFile(path("two.bz2"), compressed + readFile(path("second.bz2")));
    EXPECT_TRUE(extract("two.bz2") == data + "second\n");
}

// Many blocks from a parallel compressor, many threads: the output in order.
TEST_F(Bzip2Files, ParallelCompressorsOutputAndEveryThreadCount)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(5 * 1024 * 1024 + 777);
    writeFile(path("input"), data);
    ASSERT_EQ(TestSupport::runShell("lbzip2 -1 -n 4 -c '" + path("input") + "' > '" + path("l.bz2") + "'"), 0);
    EXPECT_TRUE(extract("l.bz2") == data);
    for (unsigned threads : {1u, 2u, 16u})
        EXPECT_TRUE(decodeWith(path("l.bz2"), threads) == data) << threads;
}

// Streams of different levels one after another: each block is decoded with
// the level of its own stream, on any number of threads.
TEST_F(Bzip2Files, StreamsOfDifferentLevelsFollowEachOther)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(1200000), joined, expected;
    for (const char* level : {"-1", "-9", "-2", "-1"}) {
        compress(data, "level.bz2", level);
        joined += readFile(path("level.bz2"));
        expected += data;
    }
    writeFile(path("levels.bz2"), joined);
    for (unsigned threads : {1u, 3u, 8u})
        EXPECT_TRUE(decodeWith(path("levels.bz2"), threads) == expected) << threads;
}

// A damaged block in the middle: the blocks before it are written in whole
// buffers, nothing after it; a broken stream CRC is caught too.
TEST_F(Bzip2Files, DamagedMiddleBlockStopsTheOutputThere)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(4 * 1024 * 1024);
    compress(data, "m.bz2", "-1");
    std::string bytes = readFile(path("m.bz2"));
    std::string damaged = bytes;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x04);
    writeFile(path("damaged.bz2"), damaged);
    EXPECT_EQ(failureCode("damaged.bz2"), 0x5006u);
    std::string written = readFile(path("out"));
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), data.size() * 3 / 4);
    EXPECT_EQ(written.size() % 0x80000, 0u);
    EXPECT_TRUE(written == data.substr(0, written.size()));

    std::string badCrc = bytes;
    badCrc[badCrc.size() - 2] = static_cast<char>(badCrc[badCrc.size() - 2] ^ 0x01); // inside the combined CRC
    writeFile(path("crc.bz2"), badCrc);
    EXPECT_EQ(failureCode("crc.bz2"), 0x5006u);
}

// Blocks of long runs decode to 50 times their size: those that do not fit
// the pool's budget are decoded again by the calling thread, in order, and
// the output is the same whatever the budget.
TEST_F(Bzip2Files, BlocksOfLongRunsBeyondTheOutputBudget)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data(16000000, 'z'); // four 100 kB blocks at -1, 5 MB of output each...
    for (size_t i = 0; i < data.size(); i += 1000000)
        data[i] = static_cast<char>('a' + i / 1000000); // ...told apart
    compress(data, "runs.bz2", "-1");
    for (size_t budget : {size_t(0), size_t(8) << 20, Bzip2::kLargeOutputBudget})
        EXPECT_TRUE(decodeWith(path("runs.bz2"), 4, budget) == data) << budget;
}

// Bytes after the last stream are not data, however long, and are not kept.
TEST_F(Bzip2Files, LongTrailingBytesAreIgnored)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress("first stream\n", "one.bz2");
    std::string tail(20 * 1024 * 1024, '\0');
    uint32_t x = 7;
    for (char& c : tail) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    writeFile(path("tail.bz2"), readFile(path("one.bz2")) + tail);
    EXPECT_EQ(extract("tail.bz2"), "first stream\n");
}

// Cancelled while blocks are being decoded on the pool: the member stops with
// the cancel message and every thread is gone when it returns.
TEST_F(Bzip2Files, CancelDuringParallelDecoding)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(12 * 1024 * 1024);
    compress(data, "long.bz2", "-1");
    FileInputStream in(Platform::fromNativePath(path("long.bz2")));
    NullOutputStream out;
    ProgressCounter progress;
    progress.start(in.size());
    CancelFlag cancel;
    std::thread watcher([&] {
        while (progress.done.load() == 0)
            std::this_thread::yield();
        cancel.set();
    });
    uint32_t code = 0;
    try {
        Bzip2::decodeStreams(in, out, &progress, &cancel, 4);
    } catch (const Exception::RuntimeError& e) {
        code = e.code();
    }
    watcher.join();
    EXPECT_EQ(code, 0x2001u);
    EXPECT_LT(out.size(), data.size());
}
