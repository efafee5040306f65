// LZH: real archives (the fixtures of tests/data/lzh, archives written at
// test time by the jLHA library), headers built here field by field, and
// hand-made bit streams for the decoder cases no encoder is asked to make.
#include "formats/lzh/Lzh.h"
#include "formats/lzh/LhStaticDecoder.h"
#include "formats/lzh/LzhDecoders.h"

#include "Application/Path.h"
#include "archive/Checksum.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Lk;
using Bytes = std::vector<uint8_t>;

namespace {

std::string utf8Text(const char8_t* s) { return reinterpret_cast<const char*>(s); }

std::string dataPath(const std::string& name) { return Platform::toNativePath(TestSupport::testData("lzh/" + name)); }

// The separator of native paths (a member name shown to the system).
#ifdef _WIN32
const std::string kNativeSeparator = "\\";
#else
const std::string kNativeSeparator = "/";
#endif

Bytes readFile(const std::string& native)
{
    std::string bytes = TestSupport::readCoreFile(Platform::fromNativePath(native));
    return Bytes(bytes.begin(), bytes.end());
}

void writeFile(const std::string& native, const Bytes& bytes)
{
    ASSERT_TRUE(TestSupport::writeCoreFile(Platform::fromNativePath(native), std::string(bytes.begin(), bytes.end())))
        << native;
}

// A scratch directory seen through native paths.
struct TempDir {
    TestSupport::ScratchDir scratch;
    std::string path = Platform::toNativePath(scratch.core());
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Sets TZ for one test and puts the old value back (POSIX; Windows keeps the system's zone).
struct TimeZone {
    std::optional<std::string> saved;
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old;
        TestSupport::setEnvironment("TZ", zone);
        TestSupport::reloadTimeZone();
    }
    ~TimeZone()
    {
        TestSupport::setEnvironment("TZ", saved ? saved->c_str() : nullptr);
        TestSupport::reloadTimeZone();
    }
};

// The wall-clock reading of a FILETIME in UTC (the civil date of a day
// count, from the proleptic Gregorian calendar's 400-year cycle).
Platform::LocalTime utcWallClock(FileTime time)
{
    int64_t seconds = static_cast<int64_t>(time / 10000000) - 11644473600;
    int64_t days = seconds / 86400, inDay = seconds % 86400;
    int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    Platform::LocalTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    return t;
}

std::string text(const Platform::LocalTime& t)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

// 0 when f returns normally, else the code of the RuntimeError it throws.
uint32_t errorCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception::RuntimeError& e) {
        return e.code();
    }
    return 0;
}

// An archive listed and extracted the way the driver does it: one
// extractor for all members, so decoders are reused across members.
struct Opened {
    Lzh::LzhArchive archive;
    Lzh::LzhExtractor extractor;
    TempDir dir;
    ProgressCounter progress;
    CancelFlag cancel;

    explicit Opened(const std::string& native, uint32_t startOffset = 0)
    {
        archive.open(Platform::fromNativePath(native), 0, startOffset);
        extractor.attach(&archive, nullptr, nullptr);
    }
    const std::vector<ArchiveEntry>& entries() const { return archive.volumes.at(0).entries; }
    Bytes extract(uint32_t index)
    {
        std::string out = dir.file("member");
        Platform::deleteFile(Platform::fromNativePath(out));
        extractor.extract(0, index, &progress, &cancel, Platform::fromNativePath(out));
        return readFile(out);
    }
    // The contents of every file member, by name.
    std::map<std::string, Bytes> extractAll()
    {
        std::map<std::string, Bytes> files;
        for (uint32_t i = 0; i < entries().size(); ++i)
            if (!entries()[i].isDirectory())
                files[entries()[i].name] = extract(i);
        return files;
    }
};

uint32_t openError(const std::string& native)
{
    return errorCode([&] { Lzh::LzhArchive().open(Platform::fromNativePath(native), 0, 0); });
}

// ---- headers built field by field ------------------------------------------

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Extension {
    uint8_t type;
    Bytes data;
};

struct Member {
    std::string method = "-lh0-";
    std::string name;
    Bytes data;
    Bytes packed; // when empty: data (for the stored methods)
    uint32_t originalSize = UINT32_MAX; // UINT32_MAX: data.size()
    uint32_t time = 0;
    uint8_t os = 'M';
    std::vector<Extension> extensions;
    const Bytes& payload() const { return packed.empty() ? data : packed; }
    uint32_t size() const { return originalSize == UINT32_MAX ? static_cast<uint32_t>(data.size()) : originalSize; }
    uint16_t crc() const { return Crc16::compute(data.data(), data.size()); }
};

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Member member(const std::string& method, const std::string& name, const std::string& text)
{
    Member m;
    m.method = method;
    m.name = name;
    m.data = textBytes(text);
    return m;
}

// The extension chain: each header's size is written before it, and the chain ends with 0.
Bytes chain(const std::vector<Extension>& extensions)
{
    Bytes b;
    for (const Extension& e : extensions) {
        put16(b, static_cast<uint32_t>(e.data.size() + 3));
        b.push_back(e.type);
        b.insert(b.end(), e.data.begin(), e.data.end());
    }
    put16(b, 0);
    return b;
}

Bytes level0(const Member& m)
{
    Bytes h = {0, 0};
    putText(h, m.method);
    put32(h, static_cast<uint32_t>(m.payload().size()));
    put32(h, m.size());
    put32(h, m.time);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<uint8_t>(m.name.size()));
    putText(h, m.name);
    put16(h, m.crc());
    h[0] = static_cast<uint8_t>(h.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i)
        sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
    h.insert(h.end(), m.payload().begin(), m.payload().end());
    return h;
}

Bytes level1(const Member& m)
{
    Bytes ext = chain(m.extensions); // starts with the first size, which ends the base header
    Bytes h = {0, 0};
    putText(h, m.method);
    put32(h, static_cast<uint32_t>(m.payload().size() + ext.size() - 2));
    put32(h, m.size());
    put32(h, m.time);
    h.push_back(0x20);
    h.push_back(1);
    h.push_back(static_cast<uint8_t>(m.name.size()));
    putText(h, m.name);
    put16(h, m.crc());
    h.push_back(m.os);
    h.push_back(ext[0]);
    h.push_back(ext[1]);
    h[0] = static_cast<uint8_t>(h.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i)
        sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
    h.insert(h.end(), ext.begin() + 2, ext.end());
    h.insert(h.end(), m.payload().begin(), m.payload().end());
    return h;
}

// withCrc false leaves out the header CRC (type 0); pad adds the byte LHA
// appends when a header's size would end in a zero byte.
Bytes level2(const Member& m, bool withCrc = true, bool pad = false)
{
    std::vector<Extension> extensions;
    if (withCrc)
        extensions.push_back({0x00, {0, 0}});
    extensions.push_back({0x01, Bytes(m.name.begin(), m.name.end())});
    extensions.insert(extensions.end(), m.extensions.begin(), m.extensions.end());
    Bytes ext = chain(extensions);
    Bytes h = {0, 0};
    putText(h, m.method);
    put32(h, static_cast<uint32_t>(m.payload().size()));
    put32(h, m.size());
    put32(h, m.time);
    h.push_back(0x20);
    h.push_back(2);
    put16(h, m.crc());
    h.push_back(m.os);
    h.insert(h.end(), ext.begin(), ext.end());
    if (pad)
        h.push_back(0);
    h[0] = static_cast<uint8_t>(h.size());
    h[1] = static_cast<uint8_t>(h.size() >> 8);
    if (withCrc) {
        size_t at = 24 + 3; // first size, then type 0, then its data
        uint16_t crc = Crc16::compute(h.data(), h.size());
        h[at] = static_cast<uint8_t>(crc);
        h[at + 1] = static_cast<uint8_t>(crc >> 8);
    }
    h.insert(h.end(), m.payload().begin(), m.payload().end());
    return h;
}

Bytes archiveOf(std::initializer_list<Bytes> members, bool endMark = true)
{
    Bytes a;
    for (const Bytes& m : members)
        a.insert(a.end(), m.begin(), m.end());
    if (endMark)
        a.push_back(0);
    return a;
}


// ---- bit streams -------------------------------------------------------------

struct BitWriter {
    Bytes bytes;
    unsigned used = 8;
    void put(uint32_t value, unsigned n)
    {
        while (n-- != 0) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> n) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

// A -lh5- block whose three tables are constants: count fields of 0 and the symbols.
void constantBlock(BitWriter& w, uint32_t codes, uint32_t code, uint32_t position)
{
    w.put(codes, 16);
    w.put(0, 5), w.put(0, 5);        // T: absent, symbol 0
    w.put(0, 9), w.put(code, 9);     // C: absent, every code is `code`
    w.put(0, 4), w.put(position, 4); // P: absent, every position code is `position`
}

class VectorOutput : public OutputStream {
public:
    Bytes bytes;
    uint32_t write(const void* buffer, uint32_t count) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        advance(count);
        return count;
    }
    void seek(int64_t, int) override {}
};

// Decodes a raw stream with a method's decoder into memory.
Bytes decodeStream(uint32_t method, const Bytes& packed, uint32_t originalSize, uint16_t* crc = nullptr)
{
    std::unique_ptr<Decoder> decoder = Lzh::makeDecoder(method);
    MemoryInputStream in(packed.data(), static_cast<uint32_t>(packed.size()));
    VectorOutput output;
    Crc16 checksum(0);
    decoder->init(&in, &output, &checksum);
    decoder->decode(static_cast<uint32_t>(packed.size()), originalSize, method, nullptr, nullptr);
    if (crc)
        *crc = static_cast<uint16_t>(checksum.value(false));
    return output.bytes;
}

} // namespace

// ---- real archives ---------------------------------------------------------------

// Every member of every archive extracts with its CRC and size; the members
// that several archives share have the same contents in all of them.
TEST(LzhArchives, FixturesExtractExactly)
{
    struct Case {
        const char* file;
        size_t entries;
    };
    const Case cases[] = {
        {"level0-sjis.lzh", 6},     {"level1-sjis.lzh", 6},        {"level2-sjis.lzh", 6},
        {"names-eucjp.lzh", 2},     {"names-utf8.lzh", 2},         {"methodlh1-small.lzh", 5},
        {"methodlh3-small.lzh", 5}, {"methodlh4-small.lzh", 5},    {"methodlzs-small.lzh", 5},
        {"methodlz5-small.lzh", 5}, {"lha_bugfix_0.lzh", 1},       {"lha_filename_cp932.lzh", 2},
        {"lha_header0.lzh", 6},     {"lha_header1.lzh", 6},        {"lha_header2.lzh", 6},
        {"lha_lh0.lzh", 6},         {"lha_lh6.lzh", 6},            {"lha_lh7.lzh", 6},
    };
    std::map<std::string, Bytes> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened a(dataPath(c.file));
        ASSERT_EQ(a.entries().size(), c.entries);
        for (const auto& [name, contents] : a.extractAll()) {
            auto [it, inserted] = seen.emplace(std::string(c.file).find("method") == 0 ? name : c.file + name,
                                               contents);
            if (!inserted) {
                EXPECT_EQ(it->second, contents) << name;
            }
        }
    }
    // The method archives hold the same five inputs.
    EXPECT_EQ(seen.at("readme.txt").size(), 3000u);
    EXPECT_EQ(seen.at("runs.bin").size(), 12000u);
}

TEST(LzhArchives, LevelsGiveTheSameEntries)
{
    // The level-0/1 times are local times, written in UTC: read as local
    // times they show the wall clock of the level-2 UTC times (TZ=UTC makes
    // that plain on POSIX; Windows applies the system's zone both ways).
    TimeZone utc("UTC");
    Opened l0(dataPath("level0-sjis.lzh")), l1(dataPath("level1-sjis.lzh")), l2(dataPath("level2-sjis.lzh"));
    const std::vector<std::string> names = {"ソフト\\", "ソフト\\能力.txt", "十字\\構成表.dat", "表示.txt",
                                            "empty.txt", "data\\sample.bin"};
    for (const Opened* a : {&l0, &l1, &l2}) {
        ASSERT_EQ(a->entries().size(), names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(a->entries()[i].name, names[i]);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const ArchiveEntry &e0 = l0.entries()[i], &e1 = l1.entries()[i], &e2 = l2.entries()[i];
        EXPECT_EQ(e0.method, e2.method);
        EXPECT_EQ(e0.crc, e2.crc);
        EXPECT_EQ(e1.packedSize, e2.packedSize); // level 1: the extended headers are not data
        EXPECT_EQ(e0.isDirectory(), i == 0);
        // DOS times have two-second steps.
        Platform::LocalTime local;
        ASSERT_TRUE(Platform::fileTimeToLocalTime(e0.lastWriteTime, local));
        EXPECT_EQ(text(local), text(utcWallClock(e2.lastWriteTime / 20000000 * 20000000))) << names[i];
        if (TestSupport::localTimeFollowsTz()) {
            EXPECT_EQ(e0.lastWriteTime, e2.lastWriteTime / 20000000 * 20000000) << names[i];
        }
        EXPECT_EQ(e0.validFields, 0x1E9Fu);
        EXPECT_EQ(e2.validFields, 0x3E9Fu);
        EXPECT_EQ(e1.validFields & EntryField::AuxValue, EntryField::AuxValue);
    }
    EXPECT_EQ(l2.entries()[0].method, Lzh::Method::Lhd);
    EXPECT_EQ(l2.entries()[5].method, Lzh::Method::Lh6);
    EXPECT_EQ(l2.entries()[0].headerOffset, 0u);
    EXPECT_EQ(l2.entries()[1].headerOffset, l2.entries()[0].dataOffset + l2.entries()[0].packedSize);
    EXPECT_EQ(l2.extractAll(), l0.extractAll());
}

TEST(LzhArchives, JapaneseNamesBecomeUtf8FileNames)
{
    Opened sjis(dataPath("level2-sjis.lzh"));
    EXPECT_EQ(Platform::toNativePath(sjis.entries()[1].name), utf8Text(u8"ソフト") + kNativeSeparator + utf8Text(u8"能力.txt"));
    Opened cp932(dataPath("lha_filename_cp932.lzh"));
    ASSERT_EQ(cp932.entries().size(), 2u);
    EXPECT_EQ(Platform::toNativePath(cp932.entries()[0].name), utf8Text(u8"漢字.txt"));
    EXPECT_EQ(Platform::toNativePath(cp932.entries()[1].name), utf8Text(u8"表.txt")); // trail byte 0x5C
    // EUC-JP names are kept as bytes (the driver converts them when asked);
    // an archive whose names are all UTF-8 is read as UTF-8.
    Opened euc(dataPath("names-eucjp.lzh"));
    EXPECT_EQ(euc.entries()[0].name, "\xC6\xFC\xCB\xDC\xB8\xEC\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8.txt");
    Opened utf8(dataPath("names-utf8.lzh"));
    EXPECT_EQ(utf8.entries()[0].name, "日本語ファイル.txt");
    EXPECT_EQ(Platform::toNativePath(utf8.entries()[0].name), utf8Text(u8"日本語ファイル.txt"));
}

TEST(LzhArchives, DamagedArchives)
{
    // The second header's CRC is broken: the listing stops there.
    EXPECT_EQ(openError(dataPath("lzh-level2-bad-header-crc.lzh")), 0x5000u);
    // Level 3 is not a level this handler reads.
    EXPECT_EQ(openError(dataPath("lha_header3.lzh")), 0x5006u);
    Bytes bytes = readFile(dataPath("lha_header3.lzh"));
    EXPECT_FALSE(Lzh::isLzhAt(bytes.data(), static_cast<uint32_t>(bytes.size())));

    // A flipped byte in the data of the -lh6- member fails that member only.
    TempDir dir;
    Bytes archive = readFile(dataPath("level2-sjis.lzh"));
    Opened intact(dataPath("level2-sjis.lzh"));
    const ArchiveEntry& lh6 = intact.entries()[5];
    ASSERT_EQ(lh6.method, Lzh::Method::Lh6);
    archive[lh6.dataOffset + lh6.packedSize / 2] ^= 0x55;
    writeFile(dir.file("flipped.lzh"), archive);
    Opened flipped(dir.file("flipped.lzh"));
    uint32_t code = errorCode([&] { flipped.extract(5); });
    EXPECT_TRUE(code == 0x5006 || code == 0x5009 || code == 0x500A) << std::hex << code;
    EXPECT_EQ(flipped.extract(1), intact.extract(1));

    // Cut in the middle of the last member: it is listed, decodes zeros and fails its CRC.
    Bytes cut(archive.begin(), archive.begin() + lh6.dataOffset + lh6.packedSize / 2);
    writeFile(dir.file("cut.lzh"), cut);
    Opened truncated(dir.file("cut.lzh"));
    ASSERT_EQ(truncated.entries().size(), 6u);
    EXPECT_EQ(errorCode([&] { truncated.extract(5); }), 0x5009u);
}

// ---- headers built here -----------------------------------------------------------

TEST(LzhHeaders, ExtendedHeadersFillTheEntry)
{
    Member m;
    m.name = "c.txt";
    m.data = textBytes("hello, world\n");
    m.time = 1700000000;
    m.os = 'U';
    Bytes times;
    for (uint64_t t : {0x01D0000000000001ull, 0x01D0000000000002ull, 0x01D0000000000003ull})
        for (int k = 0; k < 8; ++k)
            times.push_back(static_cast<uint8_t>(t >> (8 * k)));
    m.extensions = {{0x02, textBytes("a\xFF" "b\xFF")},
                    {0x03, textBytes("a comment")},
                    {0x40, {0x20, 0x00}},
                    {0x41, times},
                    {0x50, {0x24, 0x01}}, // 0444: the owner may not write
                    {0x7F, textBytes("unknown, skipped")}};
    for (bool levelOne : {false, true}) {
        SCOPED_TRACE(levelOne ? "level 1" : "level 2");
        TempDir dir;
        writeFile(dir.file("x.lzh"), archiveOf({levelOne ? level1(m) : level2(m)}));
        Opened a(dir.file("x.lzh"));
        const ArchiveEntry& e = a.entries().at(0);
        EXPECT_EQ(e.name, "a\\b\\c.txt");
        ASSERT_TRUE(e.comment.has_value());
        EXPECT_EQ(*e.comment, "a comment");
        EXPECT_EQ(e.attributes, 0x21u);
        EXPECT_EQ(e.creationTime, 0x01D0000000000001ull);
        EXPECT_EQ(e.lastWriteTime, 0x01D0000000000002ull);
        EXPECT_EQ(e.lastAccessTime, 0x01D0000000000003ull);
        EXPECT_EQ(e.auxValue, uint32_t('U'));
        EXPECT_EQ(e.validFields, 0x3FFFu | EntryField::UnixMode);
        EXPECT_EQ(e.unixMode, 0444u);
        EXPECT_EQ(e.packedSize, m.data.size());
        EXPECT_EQ(a.extract(0), m.data);
    }
}

TEST(LzhHeaders, NamesDirectoriesAndLinks)
{
    Member dir = member("-lhd-", "", "");
    dir.extensions = {{0x02, textBytes("docs\xFF")}};
    Member link = member("-lhd-", "", "");
    link.extensions = {{0x02, textBytes("bin\xFF")}, {0x01, textBytes("sh|/bin/bash")}};
    Member slashes = member("-lh0-", "x/y/z.txt", "z");
    Member level2Time = member("-lz4-", "t.txt", "stored as it is");
    level2Time.time = 1;
    TempDir tmp;
    writeFile(tmp.file("x.lzh"), archiveOf({level2(dir), level2(link), level0(slashes), level2(level2Time)}));
    Opened a(tmp.file("x.lzh"));
    ASSERT_EQ(a.entries().size(), 4u);
    EXPECT_EQ(a.entries()[0].name, "docs\\");
    EXPECT_TRUE(a.entries()[0].isDirectory());
    EXPECT_EQ(a.entries()[0].flags, 0u);
    EXPECT_EQ(a.entries()[1].name, "bin\\sh|\\bin\\bash");
    EXPECT_EQ(a.entries()[1].flags, EntryFlag::Unsupported | EntryFlag::SymbolicLink);
    EXPECT_EQ(a.entries()[2].name, "x\\y\\z.txt");
    EXPECT_EQ(a.entries()[2].attributes, 0u);
    EXPECT_EQ(a.entries()[3].lastWriteTime, 10000000ull + 116444736000000000ull);
    EXPECT_EQ(a.entries()[3].method, Lzh::Method::Lz4);
    EXPECT_EQ(a.extract(3), textBytes("stored as it is"));
    EXPECT_EQ(errorCode([&] { a.extract(0); }), 0x5003u); // a directory has nothing to decode

    // A stored member whose packed size is short of its size copies only its own bytes.
    Member shortStored = member("-lh0-", "s.txt", "0123456789");
    shortStored.packed = textBytes("01234");
    writeFile(tmp.file("y.lzh"), archiveOf({level0(shortStored), level0(slashes)}));
    Opened b(tmp.file("y.lzh"));
    EXPECT_EQ(errorCode([&] { b.extract(0); }), 0x5009u);
    EXPECT_EQ(readFile(b.dir.file("member")), textBytes("01234"));
}

// The first byte of a level-2 header is the low byte of its size, which may
// be small; LHA pads a header whose size would end in 0x00.
TEST(LzhHeaders, Level2HeaderSizes)
{
    for (unsigned wantedLowByte : {0x10u, 0x00u}) {
        SCOPED_TRACE(wantedLowByte);
        Member m = member("-lh0-", "n.txt", "sized");
        std::string comment;
        Bytes header;
        do {
            comment += 'c';
            m.extensions = {{0x03, textBytes(comment)}};
            header = level2(m);
        } while (header.size() - m.data.size() != 256 + wantedLowByte);
        bool pad = wantedLowByte == 0;
        TempDir dir;
        writeFile(dir.file("x.lzh"), archiveOf({level2(m, true, pad), level2(member("-lh0-", "2.txt", "second"))}));
        Opened a(dir.file("x.lzh"));
        ASSERT_EQ(a.entries().size(), 2u);
        EXPECT_EQ(a.entries()[0].dataOffset, 256 + wantedLowByte + (pad ? 1 : 0));
        EXPECT_EQ(a.extract(0), textBytes("sized"));
        EXPECT_EQ(a.extract(1), textBytes("second"));
    }
}

TEST(LzhHeaders, BrokenHeaders)
{
    Member good = member("-lh0-", "a.txt", "abc");
    Bytes badSum = level0(good);
    badSum[1] ^= 1;
    Bytes badCrc = level2(good);
    badCrc[27] ^= 1;
    Member unnamed = member("-lh0-", "", "abc");
    Member unknown = member("-lh9-", "a.txt", "abc");
    struct Case {
        const char* what;
        Bytes archive;
        uint32_t code;
    };
    const Case cases[] = {
        {"level-0 checksum", archiveOf({level0(good), badSum}), 0x5000},
        {"level-2 header CRC", archiveOf({badCrc}), 0x5000},
        {"level-2 without header CRC", archiveOf({level2(good, false)}), 0x5000},
        {"empty name", archiveOf({level2(unnamed)}), 0x5000},
        {"unknown method", archiveOf({level0(good), level0(unknown)}), 0x5006},
        {"garbage after a member", archiveOf({level0(good), textBytes("garbage that is long enough")}), 0x5006},
        {"header cut short", Bytes(badSum.begin(), badSum.begin() + 15), 0x5006},
        {"no end mark", archiveOf({level0(good), level1(good)}, false), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("x.lzh"), c.archive);
        EXPECT_EQ(openError(dir.file("x.lzh")), c.code);
    }
    Bytes noCrc = archiveOf({level2(good, false)});
    EXPECT_FALSE(Lzh::isLzhAt(noCrc.data(), static_cast<uint32_t>(noCrc.size())));
}

// ---- self-extracting archives ---------------------------------------------------

TEST(LzhProbe, FindsArchivesBehindAProgram)
{
    Bytes lzh = readFile(dataPath("level2-sjis.lzh"));
    // A stub that mentions "-lh5-" in its text must not stop the search.
    auto behindStub = [&](uint32_t stubSize) {
        Bytes file(stubSize, 0x90);
        file[0] = 'M', file[1] = 'Z';
        const std::string decoy = "needs -lh5- or -lhd- support";
        std::copy(decoy.begin(), decoy.end(), file.begin() + 100);
        file.insert(file.end(), lzh.begin(), lzh.end());
        return file;
    };
    for (uint32_t stub : {30000u, 40000u, 131000u}) {
        Bytes file = behindStub(stub);
        uint32_t start = 1;
        EXPECT_TRUE(Lzh::findLzh(file.data(), static_cast<uint32_t>(file.size()), true, start)) << stub;
        EXPECT_EQ(start, stub);
        EXPECT_FALSE(Lzh::findLzh(file.data(), static_cast<uint32_t>(file.size()), false, start));
    }
    Bytes far = behindStub(131072);
    uint32_t start = 0;
    EXPECT_FALSE(Lzh::findLzh(far.data(), static_cast<uint32_t>(far.size()), true, start));

    // Detection of a file named setup.exe, then listing from the found offset.
    TempDir dir;
    writeFile(dir.file("setup.exe"), behindStub(40000));
    Detection found = detect(Platform::fromNativePath(dir.file("setup.exe")));
    EXPECT_EQ(found.formatId, FormatId::Lzh);
    EXPECT_EQ(found.startOffset, 40000u);
    Opened sfx(dir.file("setup.exe"), found.startOffset);
    Opened plain(dataPath("level2-sjis.lzh"));
    EXPECT_EQ(sfx.entries().size(), 6u);
    EXPECT_EQ(sfx.entries()[0].headerOffset, 40000u);
    EXPECT_EQ(sfx.extractAll(), plain.extractAll());
}

// ---- decoders on hand-made streams ------------------------------------------------

TEST(LzhDecoders, StaticHuffmanEdgeCases)
{
    // An empty member reads nothing, not even a block header.
    EXPECT_TRUE(decodeStream(Lzh::Method::Lh5, {}, 0).empty());

    // Constant tables; a second block takes over after the first one's codes.
    BitWriter w;
    constantBlock(w, 3, 'A', 0);
    constantBlock(w, 2, 'B', 0);
    EXPECT_EQ(decodeStream(Lzh::Method::Lh5, w.bytes, 5), textBytes("AAABB"));

    // A match reaching before the first byte copies the window's spaces,
    // and overlaps what it writes itself.
    BitWriter m;
    constantBlock(m, 1, 'A', 0);
    constantBlock(m, 1, 256, 1); // a match of 3 bytes at distance 2
    EXPECT_EQ(decodeStream(Lzh::Method::Lh5, m.bytes, 4), textBytes("A A "));

    // A match is not cut at the member's size: the size check sees the overrun.
    EXPECT_EQ(decodeStream(Lzh::Method::Lh5, m.bytes, 2).size(), 4u);

    // A C code that walks off its tree: T has only the code "0", C's first code is "1".
    BitWriter bad;
    bad.put(1, 16);
    bad.put(3, 5), bad.put(1, 3), bad.put(0, 3), bad.put(0, 3), bad.put(0, 2);
    bad.put(1, 9), bad.put(1, 1);
    EXPECT_EQ(errorCode([&] { decodeStream(Lzh::Method::Lh5, bad.bytes, 10); }), 0x5006u);

    // A constant out of its alphabet.
    BitWriter range;
    constantBlock(range, 1, 510, 0);
    EXPECT_EQ(errorCode([&] { decodeStream(Lzh::Method::Lh5, range.bytes, 1); }), 0x5006u);

    // A truncated stream decodes zeros instead of reading on.
    uint16_t crc = 1;
    Bytes zeros = decodeStream(Lzh::Method::Lh7, {0x00}, 70000, &crc);
    EXPECT_EQ(zeros, Bytes(70000, 0));
    EXPECT_EQ(crc, Crc16::compute(zeros.data(), zeros.size()));
}

// Long -lh7- output of constant blocks (literal runs, matches of every
// distance class up to 65536), against a byte-by-byte model of the window:
// matches overlap themselves, reach into the initial spaces, and one
// straddles every multiple of 64 KiB of output, where the decoder writes
// its buffer out and moves its history.
TEST(LzhDecoders, StaticHuffmanMatchesAcrossOutputBoundaries)
{
    std::mt19937 rng(11);
    BitWriter w;
    Bytes expected;
    auto block = [&](uint32_t codes, uint32_t code, uint32_t position) {
        w.put(codes, 16);
        w.put(0, 5), w.put(0, 5);
        w.put(0, 9), w.put(code, 9);
        w.put(0, 5), w.put(position, 5); // -lh7-: a 5-bit count
    };
    auto match = [&](uint32_t length, uint32_t p) {
        block(1, 253 + length, p);
        uint32_t extra = p < 2 ? 0 : rng() & ((1u << (p - 1)) - 1);
        if (p >= 2)
            w.put(extra, p - 1);
        size_t distance = p < 2 ? p + 1 : (size_t(1) << (p - 1)) + extra + 1;
        for (uint32_t k = 0; k < length; ++k) {
            size_t at = expected.size();
            expected.push_back(at >= distance ? expected[at - distance] : ' ');
        }
    };
    match(256, 16); // the very first match reads only spaces
    const size_t total = 9 * 65536 + 1000;
    while (expected.size() < total) {
        size_t toBoundary = 65536 - expected.size() % 65536;
        if (toBoundary <= 256 && toBoundary > 1) {
            match(256, rng() % 17); // straddles the boundary
            continue;
        }
        if (rng() % 3 == 0) {
            uint32_t run = 1 + rng() % 300;
            uint8_t c = static_cast<uint8_t>(rng());
            block(run, c, 0);
            expected.insert(expected.end(), run, c);
        } else {
            match(3 + rng() % 254, rng() % 17);
        }
    }
    uint16_t crc = 0;
    Bytes got = decodeStream(Lzh::Method::Lh7, w.bytes, static_cast<uint32_t>(expected.size()), &crc);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(crc, Crc16::compute(expected.data(), expected.size()));
}

// -lh3-: a block whose first three code lengths are all 1 sends one code
// for the whole block instead of a table, and so does the position table.
TEST(LzhDecoders, Lh3BlocksWithoutTables)
{
    BitWriter w;
    auto absentCodeTable = [&](uint32_t code) {
        for (int i = 0; i < 3; ++i)
            w.put(1, 1), w.put(0, 4); // length 1
        w.put(code, 9);
    };
    w.put(1, 16);
    absentCodeTable('A');
    w.put(0, 1); // the fixed position table
    w.put(1, 16);
    absentCodeTable(256); // a match of 3 bytes
    w.put(1, 1);          // a transmitted position table...
    for (int i = 0; i < 3; ++i)
        w.put(1, 4);
    w.put(0, 7); // ...that is absent: every upper part is 0
    w.put(1, 6); // the lower 6 bits: distance 2
    EXPECT_EQ(decodeStream(Lzh::Method::Lh3, w.bytes, 4), textBytes("A A "));
}

TEST(LzhDecoders, LhStaticDecoderForOtherFormats)
{
    // The configuration of ARJ: fixed -lh6- parameters, whatever the method argument.
    Lzh::LhStaticDecoder decoder(7, Lzh::LhStaticConfig{16, 5});
    BitWriter w;
    w.put(2, 16);
    w.put(0, 5), w.put(0, 5);
    w.put(0, 9), w.put('Q', 9);
    w.put(0, 5), w.put(0, 5); // P with a 5-bit count
    MemoryInputStream in(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    VectorOutput output;
    Crc32 crc;
    decoder.init(&in, &output, &crc);
    decoder.decode(static_cast<uint32_t>(w.bytes.size()), 2, 99, nullptr, nullptr);
    EXPECT_EQ(output.bytes, textBytes("QQ"));
    EXPECT_EQ(crc.value(true), Crc32::compute("QQ", 2));
    Lzh::LhStaticDecoder byMethod(5);
    MemoryInputStream empty(w.bytes.data(), 0);
    byMethod.init(&empty, &output, &crc);
    EXPECT_EQ(errorCode([&] { byMethod.decode(0, 0, 99, nullptr, nullptr); }), 0x5003u);
}

TEST(LzhDecoders, ArcInitialRing)
{
    // -lz5-: one flag byte (all matches), then a match at LArc position
    // 13 x 65, where LArc's ring holds the byte 65 before anything is written.
    EXPECT_EQ(decodeStream(Lzh::Method::Lz5, {0x00, 0x4D, 0x30}, 3), textBytes("AAA"));
    // The same through the end of the first 4 KiB: the ring's last part is spaces,
    // before it 128 zero bytes.
    EXPECT_EQ(decodeStream(Lzh::Method::Lz5, {0x00, 0x80, 0xFF}, 18), Bytes(18, ' '));
    EXPECT_EQ(decodeStream(Lzh::Method::Lz5, {0x00, 0x00, 0xFF}, 18), Bytes(18, 0));
    // -lzs-: a literal, then a match of 2 + 1 bytes at position 0 (the window's spaces).
    BitWriter w;
    w.put(1, 1), w.put('x', 8);
    w.put(0, 1), w.put(0, 11), w.put(1, 4);
    EXPECT_EQ(decodeStream(Lzh::Method::Lzs, w.bytes, 4), textBytes("x   "));
}

// The -lh2- fixture was written by jLHA, whose distance tree counts the uses
// of its single first leaf; in the method's own coding (LHA's dynamic
// Huffman) that leaf keeps frequency 1 until the tree first splits. The two
// agree up to the first distance coded after that split.
TEST(LzhDecoders, Lh2FixtureFollowsAnotherDistanceTree)
{
    Opened lh2(dataPath("methodlh2-small.lzh"));
    Opened lh4(dataPath("methodlh4-small.lzh"));
    ASSERT_EQ(lh2.entries()[0].name, "readme.txt");
    EXPECT_EQ(errorCode([&] { lh2.extract(0); }), 0x5009u);
    Bytes expected = lh4.extract(0);
    Bytes got = readFile(lh2.dir.file("member"));
    ASSERT_GT(got.size(), 164u);
    size_t same = 0;
    while (same < got.size() && got[same] == expected[same])
        ++same;
    EXPECT_EQ(same, 164u);
    // The empty member needs no tree at all.
    EXPECT_EQ(lh2.entries()[4].originalSize, 0u);
    EXPECT_TRUE(lh2.extract(4).empty());
}

// ---- archives written by jLHA at test time -------------------------------------------

namespace {

// The helper class that drives the jLHA library, compiled once per run.
const std::string& jlhaClasses()
{
    static TempDir dir;
    static bool built = [] {
        std::string source = std::string(QUIB_TEST_DATA) + "/../formats/lzh/MakeLzh.java";
        std::string command = "javac -nowarn -cp /usr/share/java/jlha.jar -d '" + dir.path + "' '" + source + "'";
        return TestSupport::runShell(command) == 0;
    }();
    static const std::string none;
    return built ? dir.path : none;
}

bool writeWithJlha(const std::string& archive, const std::string& method, int level,
                   const std::vector<std::string>& files, const std::string& javaOptions = "")
{
    std::string command = "java " + javaOptions + " -cp '/usr/share/java/jlha.jar:" + jlhaClasses() + "' MakeLzh '" + archive + "' " +
                          method + " " + std::to_string(level);
    for (const std::string& f : files)
        command += " '" + f + "'";
    return TestSupport::runShell(command) == 0;
}

// Text, runs (overlapping matches at distances 1 to 7), random stretches
// (literals) and copies from up to 65,000 bytes back, so that every window
// size is used to its end.
Bytes mixedData(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 600; ++i) {
        std::string w;
        for (uint32_t n = 2 + rng() % 9; n != 0; --n)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 6) {
        case 0:
        case 1:
            for (uint32_t n = 20 + rng() % 200; n != 0; --n) {
                const std::string& w = words[rng() % words.size()];
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(rng() % 10 == 0 ? '\n' : ' ');
            }
            break;
        case 2:
            out.insert(out.end(), 1 + rng() % 400, static_cast<uint8_t>(rng()));
            break;
        case 3: {
            uint32_t period = 2 + rng() % 6;
            Bytes unit(period);
            for (uint8_t& b : unit)
                b = static_cast<uint8_t>(rng());
            for (uint32_t n = 20 + rng() % 400; n != 0; --n)
                out.push_back(unit[n % period]);
            break;
        }
        case 4:
            for (uint32_t n = 1 + rng() % 2000; n != 0; --n)
                out.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            if (out.size() > 1000) {
                size_t distance = 1 + rng() % std::min<size_t>(out.size(), 65000);
                size_t length = 10 + rng() % 3000;
                for (size_t i = 0; i < length; ++i)
                    out.push_back(out[out.size() - distance]);
            }
        }
    }
    out.resize(size);
    return out;
}

} // namespace

// A member of a few MiB per method (windows wrap, blocks change, the
// dictionary is used to its end), then a small one with the same decoder,
// at every header level.
TEST(LzhJlha, EveryMethodRoundTrips)
{
    QUIB_SKIP_WITHOUT_SHELL();
    ASSERT_FALSE(jlhaClasses().empty()) << "javac and jlha-utils are needed (scripts/setup.sh installs them)";
    TempDir dir;
    Bytes big = mixedData(2 * 1024 * 1024 + 12345, 1);
    Bytes small = mixedData(5000, 2);
    // -lh2-: the first distances come after the distance tree's first split
    // (see Lh2FixtureFollowsAnotherDistanceTree), so every coder agrees.
    Bytes noEarlyMatch(300);
    std::mt19937 rng(3);
    for (uint8_t& b : noEarlyMatch)
        b = static_cast<uint8_t>(rng());
    Bytes lh2Big = noEarlyMatch;
    lh2Big.insert(lh2Big.end(), big.begin(), big.end());
    writeFile(dir.file("big.bin"), big);
    writeFile(dir.file("small.bin"), small);
    writeFile(dir.file("lh2.bin"), lh2Big);
    const char* methods[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-"};
    int level = 0;
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        std::string archive = dir.file(std::string(method + 1, 3) + ".lzh");
        bool lh2 = std::string(method) == "-lh2-";
        ASSERT_TRUE(writeWithJlha(archive, method, level, {dir.file(lh2 ? "lh2.bin" : "big.bin"), dir.file("small.bin")}));
        Opened a(archive);
        ASSERT_EQ(a.entries().size(), 2u);
        EXPECT_EQ(a.entries()[0].method, Lzh::methodFromString(reinterpret_cast<const uint8_t*>(method)));
        EXPECT_EQ(a.extract(0), lh2 ? lh2Big : big);
        EXPECT_EQ(a.extract(1), small);
        level = (level + 1) % 3;
    }
}

// jLHA told to write UTF-8 names, as an archiver on Linux does: the archive's
// names are all UTF-8, so they are read as UTF-8 at every header level,
// names CP932 cannot hold included.
TEST(LzhJlha, Utf8NamesAtEveryLevel)
{
    QUIB_SKIP_WITHOUT_SHELL();
    ASSERT_FALSE(jlhaClasses().empty()) << "javac and jlha-utils are needed (scripts/setup.sh installs them)";
    TempDir dir;
    const std::vector<std::string> names = {utf8Text(u8"café.txt"), utf8Text(u8"한국어.txt"), utf8Text(u8"🎉.txt"),
                                            utf8Text(u8"表示ソ能.txt"), "plain.txt"};
    std::vector<std::string> files;
    for (size_t i = 0; i < names.size(); ++i) {
        files.push_back(dir.file(names[i]));
        writeFile(files.back(), mixedData(100 + i, static_cast<uint32_t>(i)));
    }
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        std::string archive = dir.file("u" + std::to_string(level) + ".lzh");
        ASSERT_TRUE(writeWithJlha(archive, "-lh5-", level, files, "-Dlha.encoding=UTF-8"));
        Opened a(archive);
        ASSERT_EQ(a.entries().size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(Platform::toNativePath(a.entries()[i].name), names[i]);
            EXPECT_EQ(a.extract(static_cast<uint32_t>(i)), readFile(files[i]));
        }
    }
}
