// ZIP: real archives of several tools (committed, and made now with Info-ZIP
// zip and 7-Zip), listing details, and every refusal with its code.
#include "formats/zip/Zip.h"

#include "FormatTestSupport.h"
#include "Application/Path.h"
#include "archive/Checksum.h"
#include "formats/Detection.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lk;
using namespace QuibTest;
using Zip::ZipArchive;
using Zip::ZipExtractor;

namespace {

std::string zipData(const char* name) { return dataPath(std::string("zip/") + name); }

// Every file entry of the archive passes its CRC and size checks.
void expectAllPass(OpenedArchive& archive, const std::string& what)
{
    ASSERT_TRUE(archive.opened()) << what;
    ASSERT_FALSE(archive.entries().empty()) << what;
    for (uint32_t i = 0; i < archive.entries().size(); ++i) {
        if (!archive.entries()[i].isDirectory()) {
            EXPECT_EQ(archive.test(i), 0u) << what << ": " << archive.entries()[i].name;
        }
    }
}

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t find(const Bytes& b, const char* signature, size_t from = 0)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, signature, 4) == 0)
            return i;
    return std::string::npos;
}

} // namespace

// Stored, shrunk, reduced (factors 1-4), imploded and deflated members of
// PKZIP, Info-ZIP, 7-Zip and others, checked by their own CRCs.
TEST(Zip, CommittedArchives)
{
    struct Case {
        const char* file;
        const char* password;
    };
    const Case cases[] = {
        {"Zip.shrink.zip", ""},
        {"Zip.reduce1.zip", ""},
        {"Zip.reduce2.zip", ""},
        {"Zip.reduce3.zip", ""},
        {"Zip.reduce4.zip", ""},
        {"Zip.implode.zip", ""},
        {"comment.zip", ""},
        {"cp932-7zip.zip", ""},
        {"junk-front.zip", ""},
        {"ntfs-extra.zip", ""},
        {"utf8-names.zip", ""},
        {"encrypted-stored.zip", "pass-public"},
        {"data-descriptor-encrypted.zip", "pass-public"},
        {"test_read_format_zip_sfx", ""},
        {"test_read_format_zip_ux.zip", ""},
        {"test_read_format_zip_traditional_encryption_data.zip", "12345678"},
        {"test_read_format_zip_length_at_end.zip", ""},
        {"test_read_format_zip_filename_utf8_jp.zip", ""},
        {"test_read_format_zip_filename_cp932.zip", ""},
        {"test_read_format_zip_comment_stored_1.zip", ""},
    };
    for (const Case& c : cases) {
        OpenedArchive archive(zipData(c.file), c.password);
        EXPECT_EQ(archive.formatId(), 2) << c.file;
        expectAllPass(archive, c.file);
    }
}

TEST(Zip, RefusedMethods)
{
    for (const char* file : {"deflate64.zip", "bzip2-method.zip", "aes256.zip"}) {
        OpenedArchive archive(zipData(file), "pw-aes");
        ASSERT_TRUE(archive.opened()) << file;
        EXPECT_EQ(archive.test(0), 0x5003u) << file;
    }
}

// Old PKZIP archives with members of 2.4 MB (windows wrap many times), when
// the shared fixture library is at hand.
TEST(Zip, OldPkzipArchivesOfTheLibrary)
{
    auto inLibrary = [](const std::string& file) {
        return Platform::toNativePath(
            Lk::TestSupport::buildTreePath("/work/shared/fixtures/ref/defacto2-server/" + file));
    };
    if (readFile(inLibrary("PKZ110EX.ZIP")).empty())
        GTEST_SKIP() << "fixture library absent";
    for (const char* file : {"PKZ80B4.ZIP", "PKZ90A3.ZIP", "PKZ110EX.ZIP"}) {
        OpenedArchive archive(inLibrary(file));
        expectAllPass(archive, file);
    }
}

TEST(Zip, ListingDetails)
{
    {
        OpenedArchive archive(zipData("comment.zip"));
        ASSERT_TRUE(archive.opened());
        EXPECT_EQ(archive.archive().comment.substr(0, 22), "Archive comment line 1");
        EXPECT_TRUE(archive.archive().validFields & ArchiveField::Comment);
    }
    {
        // Raw CP932 names (7-Zip, code page 932) and UTF-8 names (bit 11) both come out as CP932.
        OpenedArchive raw(zipData("cp932-7zip.zip"));
        EXPECT_TRUE(raw.find("ソフト\\能力.txt"));
        EXPECT_TRUE(raw.find("表示.txt"));
        OpenedArchive utf8(zipData("utf8-names.zip"));
        EXPECT_TRUE(utf8.find("日本語ファイル.txt"));
        OpenedArchive jp(zipData("test_read_format_zip_filename_utf8_jp.zip"));
        auto dirEntry = jp.find("表だよ\\");
        ASSERT_TRUE(dirEntry);
        EXPECT_TRUE(jp.entries()[*dirEntry].isDirectory());
        EXPECT_TRUE(jp.find("表だよ\\一覧表.txt"));
    }
    {
        // NTFS times: modification and creation, not access.
        OpenedArchive archive(zipData("ntfs-extra.zip"));
        const ArchiveEntry& e = archive.entries().at(0);
        EXPECT_TRUE(e.validFields & EntryField::CreationTime);
        EXPECT_NE(e.creationTime, 0u);
        EXPECT_NE(e.lastWriteTime, 0u);
    }
    {
        // MS-DOS host: attributes from the external attributes, directory bit included.
        OpenedArchive archive(zipData("test_read_format_zip_msdos.zip"));
        auto def = archive.find("def");
        ASSERT_TRUE(def);
        EXPECT_TRUE(archive.entries()[*def].isDirectory());
        EXPECT_FALSE(archive.entries()[*archive.find("abc")].isDirectory());
    }
}

// Archives made now: every option of the tools that changes the layout.
class ZipMadeNow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("zip"))
            GTEST_SKIP() << "zip missing";
        writeFile(m_dir.file("small.txt"), sampleData(5000, 1));
        writeFile(m_dir.file("big.bin"), sampleData(5 << 20, 2));
        writeFile(m_dir.file("empty"), {});
        ASSERT_TRUE(run(m_dir.path(), "mkdir -p sub/deeper && cp small.txt sub/deeper/"));
    }
    // Opens name and checks every file entry against the file of the same name.
    void expectFiles(const std::string& name, const std::string& password = {})
    {
        OpenedArchive archive(m_dir.file(name), password);
        ASSERT_TRUE(archive.opened()) << name;
        uint32_t files = 0;
        for (uint32_t i = 0; i < archive.entries().size(); ++i) {
            const ArchiveEntry& e = archive.entries()[i];
            if (e.isDirectory())
                continue;
            Outcome out = archive.extract(i, m_dir);
            EXPECT_EQ(out.error, 0u) << name << ": " << e.name;
            std::string native = m_dir.file(Platform::toNativePath(e.name));
            EXPECT_TRUE(out.data == readFile(native)) << name << ": " << e.name;
            ++files;
        }
        EXPECT_GE(files, 1u) << name;
    }
    ScratchDir m_dir;
};

TEST_F(ZipMadeNow, InfoZipVariants)
{
    ASSERT_TRUE(run(m_dir.path(), "zip -q -0 stored.zip small.txt big.bin empty"));
    ASSERT_TRUE(run(m_dir.path(), "zip -q -9 -r max.zip small.txt big.bin empty sub"));
    ASSERT_TRUE(run(m_dir.path(), "zip -q -1 -P 'se cret' enc.zip small.txt big.bin"));
    ASSERT_TRUE(run(m_dir.path(), "cat big.bin | zip -q -fd - - > streamed.zip"));
    ASSERT_TRUE(run(m_dir.path(), "cat small.txt | zip -q -P pw -fd - - > streamed-enc.zip"));
    expectFiles("stored.zip");
    expectFiles("max.zip");
    expectFiles("enc.zip", "se cret");

    // Streamed members have data descriptors; the name is "-".
    for (const char* name : {"streamed.zip", "streamed-enc.zip"}) {
        OpenedArchive archive(m_dir.file(name), "pw");
        ASSERT_TRUE(archive.opened());
        const ArchiveEntry& e = archive.entries().at(0);
        EXPECT_TRUE((e.method >> 16) & 0x8) << name;
        Outcome out = archive.extract(0, m_dir);
        EXPECT_EQ(out.error, 0u) << name;
        EXPECT_TRUE(out.data == readFile(m_dir.file(std::string(name) == "streamed.zip" ? "big.bin" : "small.txt")));
    }

    OpenedArchive max(m_dir.file("max.zip"));
    auto dir = max.find("sub\\deeper\\");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(max.entries()[*dir].isDirectory());
    // Made on Unix: no MS-DOS attributes except the directory bit.
    EXPECT_EQ(max.entries()[*max.find("small.txt")].attributes, 0u);
    // The UT extra of Info-ZIP gives the modification time in the local header.
    EXPECT_TRUE(max.entries()[*max.find("small.txt")].validFields & EntryField::LastWriteTime);
}

TEST_F(ZipMadeNow, CommentsUtf8NamesAndSelfExtractors)
{
    ASSERT_TRUE(run(m_dir.path(), "zip -q a.zip small.txt big.bin"));
    ASSERT_TRUE(run(m_dir.path(), "echo 'the archive' | zip -q -z a.zip"));
    ASSERT_TRUE(run(m_dir.path(), "printf 'about small\\n' | zip -q -c a.zip small.txt"));
    OpenedArchive commented(m_dir.file("a.zip"));
    ASSERT_TRUE(commented.opened());
    EXPECT_EQ(commented.archive().comment, "the archive");
    EXPECT_EQ(commented.entries()[*commented.find("small.txt")].comment.value_or(""), "about small");

    // A Linux name in UTF-8: 7-Zip sets bit 11 for it.
    if (haveTool("7zz")) {
        const std::string utf8Name = reinterpret_cast<const char*>(u8"日本語の名前.txt");
        ASSERT_TRUE(run(m_dir.path(), "cp small.txt '" + utf8Name + "' && 7zz a -tzip u.zip '" + utf8Name + "'"));
        OpenedArchive named(m_dir.file("u.zip"));
        auto index = named.find("日本語の名前.txt");
        ASSERT_TRUE(index);
        EXPECT_TRUE((named.entries()[*index].method >> 16) & 0x800);
        EXPECT_EQ(named.test(*index), 0u);
    }

    // A program in front: offsets unadjusted (plain concatenation) and adjusted (zip -A).
    writeFile(m_dir.file("stub"), sampleData(70000, 3));
    ASSERT_TRUE(run(m_dir.path(), "cat stub a.zip > sfx.exe && cp sfx.exe sfx-adjusted.exe && zip -q -A sfx-adjusted.exe"));
    for (const char* name : {"sfx.exe", "sfx-adjusted.exe"}) {
        expectFiles(name);
        ZipArchive archive;
        ASSERT_EQ(errorOf([&] { archive.open(Platform::fromNativePath(m_dir.file(name)), 0, 0); }), 0u);
        EXPECT_EQ(archive.startCorrection(), std::string(name) == "sfx.exe" ? 70000u : 0u) << name;
    }
}

TEST_F(ZipMadeNow, SevenZipDeflate)
{
    if (!haveTool("7zz"))
        GTEST_SKIP() << "7zz missing";
    ASSERT_TRUE(run(m_dir.path(), "7zz a -tzip -mm=Deflate -mx=9 s.zip small.txt big.bin empty sub"));
    ASSERT_TRUE(run(m_dir.path(), "7zz a -tzip -mm=Deflate -mx=1 -pkey -mem=ZipCrypto f.zip big.bin"));
    expectFiles("s.zip");
    expectFiles("f.zip", "key");
}

TEST_F(ZipMadeNow, PasswordsAndDamage)
{
    ASSERT_TRUE(run(m_dir.path(), "zip -q -P right enc.zip small.txt"));
    {
        OpenedArchive archive(m_dir.file("enc.zip"));
        EXPECT_TRUE(archive.entries()[0].flags & EntryFlag::Encrypted);
        EXPECT_EQ(archive.test(0), 0x5008u); // no password
        // A wrong password fails the header check, or (1 in 256) passes it and
        // fails with the CRC message that hints at the password.
        uint32_t wrong = 0, crcHints = 0;
        for (int i = 0; i < 40; ++i) {
            archive.setPassword("wrong" + std::to_string(i));
            uint32_t error = archive.test(0);
            wrong += error == 0x5007;
            crcHints += error == 0x5009;
        }
        EXPECT_EQ(wrong + crcHints, 40u);
        EXPECT_GT(wrong, 30u);
    }

    ASSERT_TRUE(run(m_dir.path(), "zip -q -9 d.zip big.bin small.txt"));
    Bytes good = readFile(m_dir.file("d.zip"));
    size_t central = find(good, "PK\x01\x02");
    auto damaged = [&](const std::function<void(Bytes&)>& change) {
        Bytes b = good;
        change(b);
        writeFile(m_dir.file("x.zip"), b);
        ZipArchive archive;
        uint32_t error = errorOf([&] { archive.open(Platform::fromNativePath(m_dir.file("x.zip")), 0, 0); });
        if (error != 0)
            return error;
        ZipExtractor extractor;
        extractor.attach(&archive, nullptr, nullptr);
        return errorOf([&] { extractor.test(0, 0, nullptr, nullptr); });
    };
    EXPECT_EQ(damaged([](Bytes&) {}), 0u);
    EXPECT_EQ(damaged([](Bytes& b) { b[1] = 'X'; }), 0x5000u);                       // local signature
    EXPECT_EQ(damaged([&](Bytes& b) { b[central + 2] = 9; }), 0x5000u);             // central signature
    EXPECT_EQ(damaged([&](Bytes& b) { put32(b, central + 16, 1); }), 0x5009u);      // CRC
    EXPECT_EQ(damaged([&](Bytes& b) { put32(b, central + 24, 12345); }), 0x500Au);  // size
    EXPECT_EQ(damaged([&](Bytes& b) { put32(b, central + 20, le32(b, central + 20) / 2); }), 0x5006u); // cut deflate
    EXPECT_EQ(damaged([](Bytes& b) { b.resize(b.size() - 22); }), 0x5002u);         // no end record
    EXPECT_EQ(damaged([&](Bytes& b) { b[central + 10] = 7; }), 0x5003u);            // method 7
    EXPECT_EQ(damaged([](Bytes& b) { b[b.size() - 22 + 4] = 1; }), 0x5005u);        // disk 1
    EXPECT_EQ(damaged([&](Bytes& b) { b.resize(b.size() - 22 + 20); b.push_back(200); b.push_back(0); }), 0x1001u);
}

TEST_F(ZipMadeNow, SpannedArchiveIsRefused)
{
    ASSERT_TRUE(run(m_dir.path(), "zip -q -0 -s 1m span.zip big.bin"));
    OpenedArchive archive(m_dir.file("span.zip"));
    EXPECT_FALSE(archive.opened());
    EXPECT_EQ(archive.openError(), 0x5005u);
}

TEST(Zip, ProbeLooksAtTheLast64KiB)
{
    Bytes file(100000, 0);
    std::memcpy(file.data() + 10, "PK\x05\x06", 4);
    ProbeResult result;
    EXPECT_FALSE(Zip::probe(file.data(), static_cast<uint32_t>(file.size()), true, result));
    std::memcpy(file.data() + 100000 - 65536, "PK\x05\x06", 4);
    EXPECT_TRUE(Zip::probe(file.data(), static_cast<uint32_t>(file.size()), true, result));
    EXPECT_EQ(result.startOffset, 100000u - 65536u);
}

namespace {

// One stored member, written field by field, so that every header byte of a
// listing case is chosen by the test.
struct MemberFields {
    std::string name = "a.txt";
    uint16_t flags = 0;
    uint8_t host = 3; // Unix
    uint32_t externalAttributes = 0;
    Bytes centralExtra, localExtra;
    std::string comment;
};

void add16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void add32(Bytes& b, uint32_t v)
{
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
void addText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

const std::string kMemberData = "data";
const uint32_t kDosTime = (44u << 25) | (3u << 21) | (10u << 16) | (12u << 11); // 2024-03-10 12:00

// The fields that local and central headers share, from "version needed"
// to the extra field's length.
void addCommonFields(Bytes& z, const MemberFields& m, const Bytes& extra)
{
    add16(z, 10);
    add16(z, m.flags);
    add16(z, 0);
    add32(z, kDosTime);
    add32(z, Crc32::compute(kMemberData.data(), kMemberData.size()));
    add32(z, 4);
    add32(z, 4);
    add16(z, static_cast<uint32_t>(m.name.size()));
    add16(z, static_cast<uint32_t>(extra.size()));
}

// Members one after the other, then their central entries. With
// sharedData, every central entry points at the first member's local header.
Bytes buildZip(const std::vector<MemberFields>& members, bool sharedData = false)
{
    Bytes z;
    std::vector<uint32_t> localOffsets;
    for (const MemberFields& m : members) {
        localOffsets.push_back(sharedData ? 0 : static_cast<uint32_t>(z.size()));
        if (sharedData && &m != &members.front())
            continue;
        add32(z, 0x04034B50);
        addCommonFields(z, m, m.localExtra);
        addText(z, m.name);
        z.insert(z.end(), m.localExtra.begin(), m.localExtra.end());
        addText(z, kMemberData);
    }
    const uint32_t central = static_cast<uint32_t>(z.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberFields& m = members[i];
        add32(z, 0x02014B50);
        add16(z, static_cast<uint32_t>(m.host) << 8 | 20);
        addCommonFields(z, m, m.centralExtra);
        add16(z, static_cast<uint32_t>(m.comment.size()));
        add32(z, 0);
        add32(z, m.externalAttributes);
        add32(z, localOffsets[i]);
        addText(z, m.name);
        z.insert(z.end(), m.centralExtra.begin(), m.centralExtra.end());
        addText(z, m.comment);
    }
    const uint32_t centralSize = static_cast<uint32_t>(z.size()) - central;
    add32(z, 0x06054B50);
    add32(z, 0);
    add16(z, static_cast<uint32_t>(members.size()));
    add16(z, static_cast<uint32_t>(members.size()));
    add32(z, centralSize);
    add32(z, central);
    add16(z, 0);
    return z;
}

Bytes buildZip(const MemberFields& m) { return buildZip(std::vector<MemberFields>{m}); }

// An Info-ZIP Unicode Path block for the stored name.
Bytes unicodePathBlock(const std::string& stored, const std::string& utf8Name, uint32_t crcChange = 0)
{
    Bytes b;
    add16(b, 0x7075);
    add16(b, static_cast<uint32_t>(5 + utf8Name.size()));
    b.push_back(1);
    add32(b, Crc32::compute(stored.data(), stored.size()) ^ crcChange);
    addText(b, utf8Name);
    return b;
}

// A UT block with the given flag byte and times.
Bytes timestampBlock(uint8_t present, std::vector<uint32_t> times)
{
    Bytes b;
    add16(b, 0x5455);
    add16(b, static_cast<uint32_t>(1 + 4 * times.size()));
    b.push_back(present);
    for (uint32_t t : times)
        add32(b, t);
    return b;
}

Bytes ntfsBlock(uint16_t size)
{
    Bytes b;
    add16(b, 0x000A);
    add16(b, size);
    for (uint16_t i = 0; i < size; ++i)
        b.push_back(static_cast<uint8_t>(i + 1));
    return b;
}

} // namespace

TEST(Zip, HeaderFieldsOfOneMember)
{
    constexpr uint32_t kTimeMask = EntryField::LastWriteTime | EntryField::CreationTime | EntryField::LastAccessTime;
    struct Case {
        const char* what;
        MemberFields member;
        uint32_t timeMask;     // time bits expected beyond the DOS time's 0x10
        uint32_t attributes;
        const char* name;
    };
    MemberFields base;
    auto with = [&](const std::function<void(MemberFields&)>& change) {
        MemberFields m = base;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"plain, Unix host", base, EntryField::LastWriteTime, 0, "a.txt"},
        {"MS-DOS host: low byte & 0x37",
         with([](MemberFields& m) { m.host = 0, m.externalAttributes = 0xFF; }), EntryField::LastWriteTime, 0x37,
         "a.txt"},
        {"Unix host: attributes ignored", with([](MemberFields& m) { m.externalAttributes = 0x81A40021; }),
         EntryField::LastWriteTime, 0, "a.txt"},
        {"UT with the modification time only",
         with([](MemberFields& m) { m.localExtra = timestampBlock(1, {1700000000}); }), EntryField::LastWriteTime, 0,
         "a.txt"},
        {"UT with all three",
         with([](MemberFields& m) { m.localExtra = timestampBlock(7, {1700000000, 1700000001, 1700000002}); }),
         kTimeMask, 0, "a.txt"},
        {"UT announcing more times than it holds is ignored",
         with([](MemberFields& m) { m.centralExtra = timestampBlock(7, {1700000000}); }), EntryField::LastWriteTime, 0,
         "a.txt"},
        {"NTFS of 32 bytes", with([](MemberFields& m) { m.centralExtra = ntfsBlock(32); }),
         EntryField::LastWriteTime | EntryField::CreationTime, 0, "a.txt"},
        {"NTFS too short", with([](MemberFields& m) { m.centralExtra = ntfsBlock(31); }), EntryField::LastWriteTime, 0,
         "a.txt"},
        {"directory by its slash", with([](MemberFields& m) { m.name = "d/e/"; }), EntryField::LastWriteTime,
         Attr::Directory, "d\\e\\"},
        {"UTF-8 flag", with([](MemberFields& m) { m.flags = 0x800, m.name = reinterpret_cast<const char*>(u8"表/能.txt"); }),
         EntryField::LastWriteTime, 0, "表\\能.txt"},
        {"raw CP932 without the flag", with([](MemberFields& m) { m.name = "表/能.txt"; }), EntryField::LastWriteTime, 0,
         "表\\能.txt"},
        {"raw UTF-8 without the flag",
         with([](MemberFields& m) { m.name = reinterpret_cast<const char*>(u8"表/能.txt"); }), EntryField::LastWriteTime,
         0, "表\\能.txt"},
        {"Unicode path over a CP932 name",
         with([](MemberFields& m) {
             m.name = "?/x.txt";
             m.centralExtra = unicodePathBlock(m.name, reinterpret_cast<const char*>(u8"表/能.txt"));
         }),
         EntryField::LastWriteTime, 0, "表\\能.txt"},
        {"Unicode path for another name is ignored",
         with([](MemberFields& m) {
             m.name = "?/x.txt";
             m.centralExtra = unicodePathBlock(m.name, reinterpret_cast<const char*>(u8"表/能.txt"), 1);
         }),
         EntryField::LastWriteTime, 0, "?\\x.txt"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        writeFile(dir.file("m.zip"), buildZip(c.member));
        OpenedArchive archive(dir.file("m.zip"));
        ASSERT_TRUE(archive.opened()) << c.what;
        const ArchiveEntry& e = archive.entries().at(0);
        EXPECT_EQ(e.validFields & kTimeMask, c.timeMask) << c.what;
        EXPECT_EQ(e.attributes, c.attributes) << c.what;
        EXPECT_EQ(e.name, c.name) << c.what;
        EXPECT_EQ(e.auxValue >> 16, ((44u << 25) | (3u << 21) | (10u << 16) | (12u << 11)) & 0xFFFF) << c.what;
        if (!e.isDirectory()) {
            EXPECT_EQ(archive.test(0), 0u) << c.what;
        }
    }
    writeFile(dir.file("m.zip"), buildZip(with([](MemberFields& m) {
        m.localExtra = timestampBlock(1, {1700000000});
        m.comment = "note";
    })));
    OpenedArchive archive(dir.file("m.zip"));
    EXPECT_EQ(archive.entries().at(0).lastWriteTime, unixTimeToFileTime(1700000000));
    EXPECT_EQ(archive.entries().at(0).comment.value_or(""), "note");
}

// A Windows-made archive: CP932 names, and beside each the Unicode path
// that names what CP932 could not hold.
TEST(Zip, UnicodePathsOfAWindowsArchive)
{
    OpenedArchive archive(zipData("unicode-path-extra.zip"));
    ASSERT_TRUE(archive.opened());
    std::vector<std::string> names;
    for (const ArchiveEntry& e : archive.entries())
        names.push_back(Platform::toNativePath(e.name));
    const auto u8s = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
    const std::vector<std::string> expected = {u8s(u8"mixed 中文 한국어.txt"), u8s(u8"naïve résumé.txt"),
                                               u8s(u8"Ελληνικά.txt"), u8s(u8"ソフト能力.md"),
#ifdef _WIN32 // native paths keep the system's separator
                                               u8s(u8"議事録\\第三回.txt")};
#else
                                               u8s(u8"議事録/第三回.txt")};
#endif
    EXPECT_TRUE(names == expected);
    expectAllPass(archive, "unicode-path-extra.zip");
}

// Unflagged names are decided for the whole archive: one name that is not
// UTF-8 keeps a CP932 name that happens to be valid UTF-8 as CP932.
TEST(Zip, UnflaggedNamesAreDecodedAsTheWholeArchiveLooks)
{
    MemberFields halfwidth;
    halfwidth.name = "\xC2\xBD.txt"; // ﾂｽ in CP932, ½ in UTF-8
    MemberFields sjis;
    sjis.name = "表示.txt";
    MemberFields flagged;
    flagged.flags = 0x800;
    flagged.name = reinterpret_cast<const char*>(u8"能.txt");
    ScratchDir dir;
    const auto names = [&](const std::vector<MemberFields>& members) {
        writeFile(dir.file("m.zip"), buildZip(members));
        OpenedArchive archive(dir.file("m.zip"));
        std::vector<std::string> out;
        for (const ArchiveEntry& e : archive.entries())
            out.push_back(e.name);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names({halfwidth, sjis}), (V{"\xC2\xBD.txt", "表示.txt"}));
    EXPECT_EQ(names({halfwidth, sjis, flagged}), (V{"\xC2\xBD.txt", "表示.txt", "能.txt"})); // the flag decides alone
    const std::string half = Platform::fromNativeText(reinterpret_cast<const char*>(u8"½.txt"));
    EXPECT_EQ(names({halfwidth, flagged}), (V{half, "能.txt"}));

    // A Unicode path speaks for the name only: the comment stays code-page bytes.
    MemberFields withPath;
    withPath.name = "?.txt";
    withPath.centralExtra = unicodePathBlock(withPath.name, reinterpret_cast<const char*>(u8"能.txt"));
    withPath.comment = "表示";
    writeFile(dir.file("m.zip"), buildZip(std::vector<MemberFields>{withPath, sjis}));
    OpenedArchive archive(dir.file("m.zip"));
    EXPECT_EQ(archive.entries().at(0).name, "能.txt");
    EXPECT_EQ(archive.entries().at(0).comment.value_or(""), "表示");
}

// Central entries sharing one member's data would expand a small file
// without end; the archive is refused as broken.
TEST(Zip, OverlappingMembersAreRefused)
{
    std::vector<MemberFields> members(200);
    for (size_t i = 0; i < members.size(); ++i)
        members[i].name = "m" + std::to_string(i);
    ScratchDir dir;
    writeFile(dir.file("shared.zip"), buildZip(members, true));
    ZipArchive archive;
    EXPECT_EQ(errorOf([&] { archive.open(Platform::fromNativePath(dir.file("shared.zip")), 0, 0); }), 0x5000u);
    writeFile(dir.file("apart.zip"), buildZip(members));
    ZipArchive apart;
    EXPECT_EQ(errorOf([&] { apart.open(Platform::fromNativePath(dir.file("apart.zip")), 0, 0); }), 0u);
    EXPECT_EQ(apart.volumes.at(0).entries.size(), 200u);
}
