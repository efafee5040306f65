// Gzip: header fields, derived names, trailer checks, files of GNU gzip.
#include "formats/gzip/Gzip.h"

#include "archive/Checksum.h"

#include "formats/zip/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Lk;
using namespace QuibTest;

TEST(Gzip, DerivedNames)
{
    struct Case {
        const char* path;
        const char* name;
        bool unusable;
    };
    // Suffixes match in either case, but the new ending is always lower case: DATA_TAR.GZ gives
    // DATA.tar. A bare _tar stays as it is, with no stem before it to carry the ending.
    const Case cases[] = {
        {"\\d\\a.tgz", "a.tar", false},           {"A.TGZ", "A.tar", false},
        {"data_tar.gz", "data.tar", false},       {"DATA_TAR.GZ", "DATA.tar", false},
        {"x_tar.gz", "x.tar", false},             {"_tar.gz", "_tar", false},
        {"file.gz", "file", false},               {"file.z", "file", false},
        {"report.bin", "report.bin.gunzipped", true}, {"noext", "noext.gunzipped", true},
        {"表_tar.gz", "表.tar", false},
        {"\x83_tar.gz", "\x83_tar", false}, // '_' is the trail byte of a double-byte character
    };
    for (const Case& c : cases) {
        bool unusable = false;
        EXPECT_EQ(Gzip::derivedName(c.path, unusable), c.name) << c.path;
        EXPECT_EQ(unusable, c.unusable) << c.path;
    }
}

TEST(Gzip, CommittedFiles)
{
    {
        OpenedArchive gz(dataPath("gzip/all-header-fields.gz"));
        ASSERT_TRUE(gz.opened());
        EXPECT_EQ(gz.formatId(), 7);
        const ArchiveEntry& e = gz.entries().at(0);
        EXPECT_TRUE(e.comment.has_value());
        EXPECT_TRUE(e.validFields & EntryField::Comment);
        EXPECT_TRUE(e.validFields & EntryField::LastWriteTime);
        // The size is expected not to be marked as known. A gzip trailer gives only the length of
        // its own member, modulo 2^32, which need not be the length of the whole output.
        EXPECT_FALSE(e.validFields & EntryField::OriginalSize);
        EXPECT_EQ(gz.test(0), 0u);
    }
    {
        OpenedArchive gz(dataPath("gzip/noname.txt.gz"));
        EXPECT_EQ(gz.entries().at(0).name, "noname.txt");
        EXPECT_EQ(gz.test(0), 0u);
        OpenedArchive tgz(dataPath("gzip/bundle.tgz"));
        EXPECT_EQ(tgz.entries().at(0).name, "bundle.tar");
        EXPECT_EQ(tgz.test(0), 0u);
    }
    for (const char* file : {"gzip/readme.txt.gz", "gzip/sjis-name.txt.gz", "gzip/test_compat_gzip_1.tgz"}) {
        OpenedArchive gz(dataPath(file));
        ASSERT_TRUE(gz.opened()) << file;
        EXPECT_EQ(gz.test(0), 0u) << file;
    }
}

// Each test gets its own directory and two files of the same data: named.gz stores the name and
// time, plain_tar.gz neither. The second therefore has a bare 10-byte header, and the tests below
// rely on that when they patch or cut it at fixed offsets.
class GzipMadeNow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUIB_SKIP_WITHOUT_SHELL();
        m_original = sampleData(4 << 20, 5);
        writeFile(m_dir.file("data.bin"), m_original);
        ASSERT_TRUE(run(m_dir.path(), "gzip -9 -c data.bin > named.gz && gzip -1 -n -c data.bin > plain_tar.gz"));
    }
    // The file is read afresh on each call and the result is returned, not written back, so
    // changes from one case never reach the next.
    Bytes patched(const char* name, const std::function<void(Bytes&)>& change)
    {
        Bytes b = readFile(m_dir.file(name));
        change(b);
        return b;
    }
    ScratchDir m_dir;
    Bytes m_original;
};

TEST_F(GzipMadeNow, NamesAndData)
{
    OpenedArchive named(m_dir.file("named.gz"));
    ASSERT_TRUE(named.opened());
    EXPECT_EQ(named.entries().at(0).name, "data.bin");
    EXPECT_TRUE(named.extract(0, m_dir).data == m_original);

    OpenedArchive derived(m_dir.file("plain_tar.gz"));
    EXPECT_EQ(derived.entries().at(0).name, "plain.tar");
    EXPECT_FALSE(derived.entries().at(0).validFields & EntryField::LastWriteTime); // -n: MTIME 0
    EXPECT_TRUE(derived.extract(0, m_dir).data == m_original);

    // Recognised by content under another name: the save-as flag, unless FNAME names it.
    ASSERT_TRUE(run(m_dir.path(), "cp plain_tar.gz report.bin && cp named.gz named.bin && cat named.gz plain_tar.gz > two.gz"));
    OpenedArchive report(m_dir.file("report.bin"));
    ASSERT_TRUE(report.opened());
    EXPECT_EQ(report.entries().at(0).name, "report.bin.gunzipped");
    EXPECT_EQ(report.entries().at(0).flags, EntryFlag::NameUnusable);
    OpenedArchive stored(m_dir.file("named.bin"));
    EXPECT_EQ(stored.entries().at(0).name, "data.bin");
    EXPECT_EQ(stored.entries().at(0).flags, 0u);

    // Two members: both, one after the other.
    OpenedArchive two(m_dir.file("two.gz"));
    Outcome both = two.extract(0, m_dir);
    EXPECT_EQ(both.error, 0u);
    Bytes twice = m_original;
    twice.insert(twice.end(), m_original.begin(), m_original.end());
    EXPECT_TRUE(both.data == twice);
}

TEST_F(GzipMadeNow, HeaderAndTrailerChecks)
{
    // A failure to open is returned as an outcome with empty data, so one comparison serves for
    // errors found in the header and for those found while decoding.
    auto outcome = [&](const Bytes& file, const char* name = "x.gz") {
        writeFile(m_dir.file(name), file);
        OpenedArchive gz(m_dir.file(name));
        if (!gz.opened())
            return Outcome{gz.openError(), {}};
        return gz.extract(0, m_dir);
    };
    Bytes plain = readFile(m_dir.file("plain_tar.gz"));
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b[1] = 0x9E; })).error, 0u); // old identifier
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b[3] = 0x20; })).error, 0x5001u);
    // The last eight bytes are the CRC and then the length, both low byte first. Offset 8 from the
    // end is thus the low byte of the CRC, and offset 4 that of the length.
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b[b.size() - 8] ^= 1; })).error, 0x5009u);
    // ISIZE off by one: the error comes after the whole output was written.
    writeFile(m_dir.file("isize.gz"), patched("plain_tar.gz", [](Bytes& b) { b[b.size() - 4] ^= 1; }));
    OpenedArchive isize(m_dir.file("isize.gz"));
    EXPECT_EQ(isize.extractTo(0, m_dir.file("isize.out")), 0x500Au);
    EXPECT_EQ(readFile(m_dir.file("isize.out")).size(), m_original.size());
    // Half the file ends inside the deflate data, so the input runs out before any trailer is
    // reached.
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b.resize(b.size() / 2); })).error, 0x5006u);

    // Opened directly: the identifier and method checks of the header.
    auto openError = [&](const std::function<void(Bytes&)>& change) {
        writeFile(m_dir.file("y.gz"), patched("plain_tar.gz", change));
        // Opened through the class and not through OpenedArchive, so the codes come from its own
        // header checks.
        Gzip::GzipArchive archive;
        return errorOf([&] { archive.open(Platform::fromNativePath(m_dir.file("y.gz")), 0, 0); });
    };
    EXPECT_EQ(openError([](Bytes& b) { b[1] = 0x8C; }), 0x5000u);
    EXPECT_EQ(openError([](Bytes& b) { b[2] = 7; }), 0x5003u);
    EXPECT_EQ(openError([](Bytes& b) { b[3] = 0x80; }), 0x5001u);

    // Every optional field at once, in order: extra, name, comment, header CRC.
    Bytes all = {0x1F, 0x8B, 8, 0x1E, 1, 0, 0, 0, 0, 3, 3, 0, 'a', 'b', 'c', 'n', '\0', 'c', 'm', '\0', 0x12, 0x34};
    // Flags 0x1E announce all four optional fields, and the extra field's length 3, 0 covers
    // "abc". Skipping 10 bytes of the plain file drops exactly its header, leaving deflate data
    // and trailer to follow the new one.
    all.insert(all.end(), plain.begin() + 10, plain.end());
    writeFile(m_dir.file("all.gz"), all);
    OpenedArchive full(m_dir.file("all.gz"));
    ASSERT_TRUE(full.opened());
    EXPECT_EQ(full.entries().at(0).name, "n");
    EXPECT_EQ(full.entries().at(0).comment.value_or(""), "cm");
    // The two header CRC bytes are fixed values, not computed from the header, and extraction must
    // succeed with them all the same.
    EXPECT_TRUE(full.extract(0, m_dir).data == m_original);
}

// Several members, as cat, bgzip and pigz make them: every one decoded and
// checked against its own trailer.
TEST_F(GzipMadeNow, EveryMemberWithItsOwnTrailer)
{
    // Other data and another length than its neighbours, so a checksum or length carried over from
    // the first member could not match by chance.
    Bytes second = sampleData(300000, 6);
    writeFile(m_dir.file("second.bin"), second);
    ASSERT_TRUE(run(m_dir.path(), "gzip -c second.bin > second.gz && cat named.gz second.gz plain_tar.gz > three.gz"));
    Bytes expected = m_original;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), m_original.begin(), m_original.end());

    auto outcome = [&](const Bytes& file) {
        writeFile(m_dir.file("x.gz"), file);
        OpenedArchive gz(m_dir.file("x.gz"));
        return gz.extract(0, m_dir);
    };
    Bytes three = readFile(m_dir.file("three.gz"));
    Outcome all = outcome(three);
    EXPECT_EQ(all.error, 0u);
    EXPECT_TRUE(all.data == expected);

    // The second member's own CRC and length are checked, not a running total.
    const size_t secondEnd = readFile(m_dir.file("named.gz")).size() + readFile(m_dir.file("second.gz")).size();
    Bytes badCrc = three;
    // secondEnd is one past the second member, so its trailer takes up the eight bytes before it.
    // Errors here must be found in the middle of the file, with a good member still to come.
    badCrc[secondEnd - 8] ^= 1;
    EXPECT_EQ(outcome(badCrc).error, 0x5009u);
    Bytes badLength = three;
    badLength[secondEnd - 4] ^= 1;
    EXPECT_EQ(outcome(badLength).error, 0x500Au);
    // A later member with a reserved flag is refused like the first.
    Bytes reserved = three;
    // secondEnd is also where the third member starts, and its flag byte is the fourth of the
    // header.
    reserved[secondEnd + 3] = 0x20;
    EXPECT_EQ(outcome(reserved).error, 0x5001u);
    // Padding after the last member is not data.
    Bytes padded = three;
    padded.insert(padded.end(), 512, 0);
    Outcome withPadding = outcome(padded);
    EXPECT_EQ(withPadding.error, 0u);
    EXPECT_TRUE(withPadding.data == expected);

    // bgzip and pigz: blocks of 64 KiB as members, and a pigz stream.
    ASSERT_TRUE(run(m_dir.path(), "bgzip -c data.bin > data.bgz && pigz -c -p 4 data.bin > pigz.gz"));
    for (const char* name : {"data.bgz", "pigz.gz"}) {
        Outcome peer = outcome(readFile(m_dir.file(name)));
        EXPECT_EQ(peer.error, 0u) << name;
        EXPECT_TRUE(peer.data == m_original) << name;
    }
}

namespace {

// A deflate bit stream written LSB first; Huffman codes go in MSB first.
class BitWriter {
public:
    // The value must fit in count bits, since higher ones would spill into whatever is written
    // next. Fewer than 8 bits stay waiting between calls, so the 64-bit buffer has ample room for
    // a 32-bit value.
    void bits(uint32_t value, unsigned count)
    {
        m_buffer |= uint64_t(value) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.push_back(static_cast<uint8_t>(m_buffer));
            m_buffer >>= 8;
            m_count -= 8;
        }
    }
    // Reversing the code lets bits() send its top bit first: 0x30 in 8 bits, 00110000, becomes
    // 00001100. Extra bits and block header fields are plain numbers and go through bits()
    // directly.
    void code(uint32_t code, unsigned length)
    {
        uint32_t reversed = 0;
        for (unsigned i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    // The last byte is filled up with zero bits, as the trailer must start on a byte boundary. The
    // output is moved out, so the writer is finished after this call.
    Bytes finish()
    {
        if (m_count != 0)
            bits(0, 8 - m_count);
        return std::move(m_out);
    }

private:
    Bytes m_out;
    uint64_t m_buffer = 0;
    unsigned m_count = 0;
};

} // namespace

// More than 4 GiB of zeros in one member: the trailer holds the length
// modulo 2^32, and that is what it is compared with.
TEST(GzipLarge, MemberOf4GiBOrMoreIsCheckedModulo2To32)
{
    // Each match takes 8 + 5 + 7 = 20 bits for 258 bytes of output, so over 4 GiB fit in about 42
    // MB of deflate data.
    constexpr uint64_t kMatches = 16647200;
    constexpr uint64_t kLength = 258 + 258 * kMatches; // 4,294,977,858: past 2^32
    static_assert(kLength > (uint64_t(1) << 32));
    BitWriter w;
    w.bits(1, 1); // BFINAL
    w.bits(1, 2); // fixed Huffman codes
    // A match may not reach back before the start of the output, so 258 literals must come before
    // the first distance of 258.
    for (int i = 0; i < 258; ++i)
        w.code(0x30, 8); // literal 0
    for (uint64_t i = 0; i < kMatches; ++i) {
        // In the fixed table the codes for 280 to 287 run from 0xC0 in 8 bits, so 285 is 0xC0 + 5.
        // It has no extra bits, and the distance follows at once.
        w.code(0xC5, 8); // length code 285: 258 bytes
        w.code(16, 5);   // distance code 16: 257 + 7 extra bits
        // Distance code 16 starts at 257, so the extra value 1 makes 258.
        w.bits(1, 7);    // distance 258
    }
    w.code(0, 7); // end of block
    Bytes deflate = w.finish();

    std::vector<uint8_t> zeros(1 << 20, 0);
    uint32_t reg = 0xFFFFFFFF;
    // The CRC is carried through one block of 1 MiB used again and again, so the 4 GiB never have
    // to be in memory. The blocks go in 4096 times, and the last step takes the remaining 10,562
    // bytes.
    for (uint64_t left = kLength; left != 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        reg = Crc32::updateRegister(reg, zeros.data(), n);
        left -= n;
    }
    auto trailer = [](Bytes& file, uint32_t crc, uint32_t length) {
        for (uint32_t v : {crc, length})
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes file = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    file.insert(file.end(), deflate.begin(), deflate.end());
    // Copied before a trailer is added, so both files share header and deflate data and differ
    // only in the length field.
    Bytes wrongLength = file;
    // The cast keeps the length modulo 2^32: 4,294,977,858 is stored as 10,562. The register is
    // inverted here because updateRegister works on the raw value that began as all ones.
    trailer(file, ~reg, static_cast<uint32_t>(kLength));
    trailer(wrongLength, ~reg, static_cast<uint32_t>(kLength) + 1);

    ScratchDir dir;
    writeFile(dir.file("large.gz"), file);
    writeFile(dir.file("wrong.gz"), wrongLength);
    OpenedArchive large(dir.file("large.gz"));
    EXPECT_EQ(large.test(0), 0u);
    OpenedArchive wrong(dir.file("wrong.gz"));
    // The CRC in this file is right, so the error can only come from comparing 10,563 with 10,562.
    EXPECT_EQ(wrong.test(0), 0x500Au);
}
