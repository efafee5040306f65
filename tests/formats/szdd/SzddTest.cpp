// SZDD files: the name rule, the LZSS decoder on hand-made streams, and files
// made by mscompress (with the missing character set the way COMPRESS -r
// sets it), checked against their input and against msexpand.
#include "formats/szdd/Szdd.h"

#include "archive/Archive.h"
#include "archive/Checksum.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "formats/szdd/SzddDecoder.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

std::string sampleData(size_t size)
{
    std::string out;
    uint32_t x = 99;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        out += "SETUP entry " + std::to_string(x >> 22) + " = value" + std::to_string(out.size() % 977) + "\r\n";
    }
    out.resize(size);
    return out;
}

// An SZDD stream written by hand: literals and (stored position, length) matches.
class Stream {
public:
    Stream& literal(uint8_t c)
    {
        item(true);
        m_items.push_back(static_cast<char>(c));
        return *this;
    }
    Stream& match(uint32_t storedPosition, unsigned length)
    {
        item(false);
        m_items.push_back(static_cast<char>(storedPosition & 0xFF));
        m_items.push_back(static_cast<char>((storedPosition >> 4 & 0xF0) | (length - 3)));
        return *this;
    }
    std::string file(uint32_t originalSize, char mode = 'A', char missing = 'x') const
    {
        std::string out("SZDD\x88\xF0\x27\x33", 8);
        out += mode;
        out += missing;
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(originalSize >> (8 * i));
        std::string body = m_body;
        if (m_count != 0)
            body += static_cast<char>(m_flags) + m_items;
        return out + body;
    }

private:
    void item(bool isLiteral)
    {
        if (m_count == 8) {
            m_body += static_cast<char>(m_flags) + m_items;
            m_items.clear();
            m_flags = 0;
            m_count = 0;
        }
        if (isLiteral)
            m_flags |= 1u << m_count;
        ++m_count;
    }
    std::string m_body, m_items;
    unsigned m_flags = 0, m_count = 0;
};

class SzddFiles : public ::testing::Test {
protected:
    // A native path in the scratch directory.
    std::string path(const std::string& name) const { return Platform::toNativePath(m_scratch / name); }

    // mscompress's output for data, renamed to name, with the missing character set.
    void compress(const std::string& data, const std::string& name, char missing)
    {
        writeFile(path("input"), data);
        ASSERT_EQ(TestSupport::runShell("cd '" + Platform::toNativePath(m_scratch.core()) +
                                        "' && rm -f input_ && mscompress input"),
                  0);
        std::string bytes = readFile(path("input_"));
        ASSERT_GE(bytes.size(), 14u);
        bytes[9] = missing;
        writeFile(path(name), bytes);
    }

    const ArchiveEntry& open(const std::string& name)
    {
        Lk::FormatId formatId = Lk::FormatId::None;
        EXPECT_TRUE(m_handle.open(Platform::fromNativePath(path(name)), formatId));
        EXPECT_EQ(formatId, FormatId::Szdd);
        EXPECT_TRUE(m_handle.prepareExtractor());
        return m_handle.archive().volumes.at(0).entries.at(0);
    }

    std::string extract(const std::string& name)
    {
        open(name);
        struct Closer {
            ArchiveHandle& handle;
            ~Closer() { handle.cancelFlag().clear(); handle.close(); }
        } closer{m_handle};
        m_handle.extract(0, 0, Platform::fromNativePath(path("out")));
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

TEST(SzddNames, MissingCharacterFollowsTheCaseOfTheExtension)
{
    struct Case {
        const char* file;
        char missing;
        const char* name;
    } cases[] = {
        {"SETUP.EX_", 'e', "SETUP.EXE"},
        {"setup.ex_", 'E', "setup.exe"},
        {"Setup.Ex_", 'E', "Setup.Exe"},   // one upper, one lower: lower case
        {"README_", 'T', "READMEt"},       // no extension, no letters: lower case
        {"DIR.V2\\A.TX_", 't', "A.TXT"},   // only the file-name part counts
        {"data.1_", '9', "data.19"},       // not a letter: kept as it is
        {"X.TXY", 'z', "X.TXZ"},           // the last character is replaced whatever it is
        // 0x83 0x41 are double-byte characters whose trail byte is 'A': not letters
        {"f.\x83\x41\x83\x41" "b_", 'C', "f.\x83\x41\x83\x41" "bc"},
        // a double-byte last character is replaced as a whole
        {"\x95\x5C.TX\x95\x5C", 'T', "\x95\x5C.TXT"},
    };
    for (const Case& c : cases) {
        bool unusable = true;
        EXPECT_EQ(Szdd::memberName(std::string("\\w\\") + c.file, static_cast<uint8_t>(c.missing), unusable),
                  c.name)
            << c.file;
        EXPECT_FALSE(unusable);
    }
    bool unusable = false;
    EXPECT_EQ(Szdd::memberName("\\w\\DATA.BI_", 0, unusable), "DATA.BI");
    EXPECT_TRUE(unusable);
    EXPECT_EQ(Szdd::memberName("\\w\\A.\x95\x5C", 0, unusable), "A.");
}

TEST(SzddProbe, EightByteMagic)
{
    ProbeResult r;
    std::string file = Stream().file(0);
    EXPECT_TRUE(Szdd::probe(reinterpret_cast<const uint8_t*>(file.data()), 8, false, r));
    EXPECT_FALSE(Szdd::probe(reinterpret_cast<const uint8_t*>(file.data()), 7, false, r));
    file[7] = 0x34;
    EXPECT_FALSE(Szdd::probe(reinterpret_cast<const uint8_t*>(file.data()), 8, false, r));
    // KWAJ, the other format of the same tools, is not this one
    EXPECT_FALSE(Szdd::probe(reinterpret_cast<const uint8_t*>("KWAJ\x88\xF0\x27\xD1"), 8, false, r));
}

TEST_F(SzddFiles, ListsTheRestoredNameAndTheHeaderFields)
{
    QUIB_SKIP_WITHOUT_SHELL();
    compress(sampleData(40000), "SETUP.EX_", 'e');
    const ArchiveEntry& entry = open("SETUP.EX_");
    EXPECT_EQ(entry.name, "SETUP.EXE");
    EXPECT_EQ(entry.originalSize, 40000u);
    EXPECT_EQ(entry.packedSize, readFile(path("SETUP.EX_")).size());
    EXPECT_EQ(entry.method, 0x41u);
    EXPECT_EQ(entry.flags, 0u);
    EXPECT_EQ(entry.dataOffset, 14u);
    EXPECT_EQ(entry.validFields, 0xE07u);
    EXPECT_EQ(m_handle.archive().totalOriginalSize, 40000u);
    m_handle.close();

    compress("x", "DATA.BI_", 0);
    EXPECT_EQ(open("DATA.BI_").flags, EntryFlag::NameUnusable);
    EXPECT_EQ(open("DATA.BI_").name, "DATA.BI");
    m_handle.close();
}

TEST_F(SzddFiles, MscompressOutputExpandsToItsInput)
{
    QUIB_SKIP_WITHOUT_SHELL();
    // several MiB, sizes around the window, and an empty file (mscompress
    // itself mangles inputs of fewer than 17 bytes, so none are smaller)
    for (size_t size : {size_t(5 * 1024 * 1024 + 7), size_t(4096), size_t(4097), size_t(17), size_t(0)}) {
        std::string data = sampleData(size);
        compress(data, "F.DA_", 'T');
        EXPECT_TRUE(extract("F.DA_") == data) << size;
    }
}

TEST_F(SzddFiles, AgreesWithMsexpandOnTheCommittedFiles)
{
    QUIB_SKIP_WITHOUT_SHELL();
    for (const char* name : {"SETUP.EX_", "readme.tx_", "Notes.Tx_", "DATA.BI_"}) {
        std::string source = Platform::toNativePath(TestSupport::testData(std::string("szdd/") + name));
        writeFile(path(name), readFile(source));
        ASSERT_EQ(TestSupport::runShell("msexpand < '" + source + "' > '" + path("expected") + "'"), 0);
        EXPECT_TRUE(extract(name) == readFile(path("expected"))) << name;
    }
}

TEST_F(SzddFiles, PositionsNeverWrittenHoldSpaces)
{
    writeFile(path("S.TX_"), Stream().match(0, 18).literal('!').file(19));
    EXPECT_EQ(extract("S.TX_"), std::string(18, ' ') + "!");
    // the standard window start 4080 is our position 0
    writeFile(path("S.TX_"), Stream().literal('a').literal('b').match(4080, 6).file(8));
    EXPECT_EQ(extract("S.TX_"), "abababab");
}

TEST_F(SzddFiles, MatchAcrossTheWindowEdgeWrapsAndFlushes)
{
    Stream s;
    std::string expected;
    for (int i = 0; i < 4090; ++i) {
        s.literal(static_cast<uint8_t>('a' + i % 26));
        expected += static_cast<char>('a' + i % 26);
    }
    s.match(4080, 10); // our position 0: bytes 0..9 go to 4090..4095 and 0..3
    expected += expected.substr(0, 10);
    writeFile(path("W.TX_"), s.file(4100));
    EXPECT_TRUE(extract("W.TX_") == expected);

    // the flush at 4096 is where a cancellation is noticed
    open("W.TX_");
    m_handle.cancelFlag().set();
    try {
        m_handle.extract(0, 0, Platform::fromNativePath(path("out")));
        ADD_FAILURE() << "not cancelled";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x2001u);
    }
    m_handle.cancelFlag().clear();
    m_handle.close();
    EXPECT_EQ(readFile(path("out")).size(), 4096u);
}

TEST_F(SzddFiles, SizeZeroReadsNothing)
{
    writeFile(path("Z.TX_"), Stream().file(0)); // no data at all after the header
    EXPECT_EQ(extract("Z.TX_"), "");
}

TEST_F(SzddFiles, WrongSizesAndCutFilesFail)
{
    // a match running past the stored size makes the output too long
    writeFile(path("L.TX_"), Stream().literal('a').match(4080, 5).file(3));
    EXPECT_EQ(failureCode("L.TX_"), 0x500Au);

    // a stored size of 4 GiB on a few bytes stops at their end
    writeFile(path("H.TX_"), Stream().literal('a').match(4080, 18).file(0xFFFFFFFF));
    EXPECT_EQ(failureCode("H.TX_"), 0x500Au);
    EXPECT_LT(readFile(path("out")).size(), 4096u);

    QUIB_SKIP_WITHOUT_SHELL();
    compress(sampleData(100000), "C.DA_", 'T');
    std::string whole = readFile(path("C.DA_"));
    writeFile(path("C.DA_"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(failureCode("C.DA_"), 0x500Au);
    writeFile(path("C.DA_"), whole.substr(0, 14));
    EXPECT_EQ(failureCode("C.DA_"), 0x500Au);

    std::string longer = whole;
    longer[10] = static_cast<char>(longer[10] + 1); // one byte more than stored
    writeFile(path("C.DA_"), longer);
    EXPECT_EQ(failureCode("C.DA_"), 0x500Au);
}

TEST_F(SzddFiles, BadHeadersAreRefused)
{
    writeFile(path("M.TX_"), Stream().literal('a').file(1, 'B'));
    EXPECT_EQ(failureCode("M.TX_"), 0x5003u);

    Szdd::SzddArchive archive;
    writeFile(path("short"), "SZDD\x88\xF0\x27");
    try {
        archive.open(Platform::fromNativePath(path("short")), 0, 0);
        FAIL() << "opened";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x5000u);
    }
}
