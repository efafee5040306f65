// bzip2 files: names, probe, and extraction against the bzip2 tool, with
// damaged and cut copies made from its output.
#include "formats/bzip2/Bzip2.h"

#include "archive/Archive.h"
#include "archive/Error.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Lk;

namespace {

std::string readFile(const std::string& native)
{
    std::ifstream in(native, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& native, const std::string& bytes)
{
    std::ofstream(native, std::ios::binary) << bytes;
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
    void SetUp() override
    {
        char pattern[] = "/tmp/quib-bzip2-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // Compresses data with the bzip2 tool into the file name (options e.g. "-1").
    void compress(const std::string& data, const std::string& name, const std::string& options = "")
    {
        writeFile(path("input"), data);
        std::string cmd = "bzip2 -c " + options + " '" + path("input") + "' > '" + path(name) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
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

    std::string m_dir;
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
    std::string data = sampleData(3 * 1024 * 1024 + 12345); // many 512 KiB buffers and a partial one
    compress(data, "big.bz2", "-1");
    EXPECT_TRUE(extract("big.bz2") == data);
}

TEST_F(Bzip2Files, EmptyInputGivesAnEmptyFile)
{
    compress("", "empty.bz2");
    EXPECT_EQ(extract("empty.bz2"), "");
}

TEST_F(Bzip2Files, ConcatenatedStreamsAreAllDecoded)
{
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
    for (const char* name : {"text.txt.bz2", "bundle.tbz"}) {
        std::string source = std::string(QUIB_TEST_DATA) + "/bzip2/" + name;
        writeFile(path(name), readFile(source));
        ASSERT_EQ(std::system(("bzip2 -dc '" + source + "' > '" + path("expected") + "'").c_str()), 0);
        EXPECT_TRUE(extract(name) == readFile(path("expected"))) << name;
    }
    // two streams (3000 + 40000 bytes): both are decoded, as the tool does
    writeFile(path("concatenated.txt.bz2"), readFile(std::string(QUIB_TEST_DATA) + "/bzip2/concatenated.txt.bz2"));
    ASSERT_EQ(std::system(("bzip2 -dc '" + path("concatenated.txt.bz2") + "' > '" + path("expected") + "'").c_str()), 0);
    std::string both = readFile(path("expected"));
    ASSERT_EQ(both.size(), 43000u);
    EXPECT_TRUE(extract("concatenated.txt.bz2") == both);
}
