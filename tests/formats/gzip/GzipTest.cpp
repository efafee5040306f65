// Gzip: header fields, derived names, trailer checks, files of GNU gzip.
#include "formats/gzip/Gzip.h"

#include "formats/zip/FormatTestSupport.h"

#include <gtest/gtest.h>

using namespace Lk;
using namespace QuibTest;

TEST(Gzip, DerivedNames)
{
    struct Case {
        const char* path;
        const char* name;
        bool unusable;
    };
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

class GzipMadeNow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_original = sampleData(4 << 20, 5);
        writeFile(m_dir.file("data.bin"), m_original);
        ASSERT_TRUE(run(m_dir.path(), "gzip -9 -c data.bin > named.gz && gzip -1 -n -c data.bin > plain_tar.gz"));
    }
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

    // Two members: the first only, without error.
    OpenedArchive two(m_dir.file("two.gz"));
    Outcome first = two.extract(0, m_dir);
    EXPECT_EQ(first.error, 0u);
    EXPECT_TRUE(first.data == m_original);
}

TEST_F(GzipMadeNow, HeaderAndTrailerChecks)
{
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
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b[b.size() - 8] ^= 1; })).error, 0x5009u);
    // ISIZE off by one: the error comes after the whole output was written.
    writeFile(m_dir.file("isize.gz"), patched("plain_tar.gz", [](Bytes& b) { b[b.size() - 4] ^= 1; }));
    OpenedArchive isize(m_dir.file("isize.gz"));
    EXPECT_EQ(isize.extractTo(0, m_dir.file("isize.out")), 0x500Au);
    EXPECT_EQ(readFile(m_dir.file("isize.out")).size(), m_original.size());
    EXPECT_EQ(outcome(patched("plain_tar.gz", [](Bytes& b) { b.resize(b.size() / 2); })).error, 0x5006u);

    // Opened directly: the identifier and method checks of the header.
    auto openError = [&](const std::function<void(Bytes&)>& change) {
        writeFile(m_dir.file("y.gz"), patched("plain_tar.gz", change));
        Gzip::GzipArchive archive;
        return errorOf([&] { archive.open(Platform::fromNativePath(m_dir.file("y.gz")), 0, 0); });
    };
    EXPECT_EQ(openError([](Bytes& b) { b[1] = 0x8C; }), 0x5000u);
    EXPECT_EQ(openError([](Bytes& b) { b[2] = 7; }), 0x5003u);
    EXPECT_EQ(openError([](Bytes& b) { b[3] = 0x80; }), 0x5001u);

    // Every optional field at once, in order: extra, name, comment, header CRC.
    Bytes all = {0x1F, 0x8B, 8, 0x1E, 1, 0, 0, 0, 0, 3, 3, 0, 'a', 'b', 'c', 'n', '\0', 'c', 'm', '\0', 0x12, 0x34};
    all.insert(all.end(), plain.begin() + 10, plain.end());
    writeFile(m_dir.file("all.gz"), all);
    OpenedArchive full(m_dir.file("all.gz"));
    ASSERT_TRUE(full.opened());
    EXPECT_EQ(full.entries().at(0).name, "n");
    EXPECT_EQ(full.entries().at(0).comment.value_or(""), "cm");
    EXPECT_TRUE(full.extract(0, m_dir).data == m_original);
}
