// ARJ archives: hand-made headers for the listing rules and the failure
// table, and archives made by the arj tool (every method, volume sets with a
// member split across them, garbled members, a self-extractor) checked
// against their input.
#include "formats/arj/Arj.h"

#include "Application/Path.h"
#include "archive/Archive.h"
#include "archive/Checksum.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace Lk;

namespace {

// Paths in these tests are native ones with '/'; the conversion to the core form, which uses '\',
// happens here and in writeFile, so no test body has to do it for plain file access.
std::string readFile(const std::string& native)
{
    return TestSupport::readCoreFile(Platform::fromNativePath(native));
}

// Creates the missing directories on the way.
void writeFile(const std::string& native, const std::string& bytes)
{
    TestSupport::writeCoreFile(Platform::fromNativePath(native), bytes);
}

// Builds compressible text that depends on nothing but size and seed, so a test can make the same
// bytes again instead of keeping a copy. Unsigned overflow in the generator wraps by definition,
// which keeps the sequence equal on every platform.
std::string sampleData(size_t size, uint32_t seed = 7)
{
    std::string out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        // The key is the top 11 bits of x, so 0 to 2047; the running offset makes neighbouring
        // records differ while the words around it repeat.
        out += "record " + std::to_string(out.size() % 10007) + " key" + std::to_string(x >> 21) + ";\n";
    }
    // The loop stops after the record that reaches size, so the surplus is cut off here, often in
    // mid-record. A size of 0 gives an empty string.
    out.resize(size);
    return out;
}

// Low byte first; bits above the 16th are dropped by the casts, so callers may pass a size_t
// narrowed to 32 bits.
void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}
// Low half first, to match put16: 0x5A2F6B4C becomes 4C 6B 2F 5A.
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One basic header of a hand-made archive.
struct Header {
    // With the defaults alone the header describes a valid, empty, stored member, so a test sets
    // just the fields it is about.
    uint8_t minVersion = 1;
    uint8_t hostOs = 0;
    uint8_t flags = 0;
    uint8_t method = 0;
    uint8_t fileType = 0;
    uint32_t dosTime = 0x5A2F6B4C; // 2025-01-15 13:26:24
    std::string data;               // stored as it is (method 0) unless packed is set
    // Left unset, both are derived from data. Setting one makes the header lie about its member
    // while the header's own CRC stays right, so the error shows up on extraction and not on
    // opening.
    std::optional<uint32_t> originalSize, crc;
    uint16_t mode = 0x20;
    std::string name = "file.txt";
    // The second string after the name: a comment normally, or the long name when the main header
    // carries the AltName flag.
    std::string second;
    std::string extended; // one extended header when not empty

    // Serialises id, size, basic header, its CRC, an optional extended header and then the data.
    // The default "file.txt" gives a basic header of 30 + 9 + 1 = 40 bytes and, without data, 50
    // bytes in all; tests that patch single bytes count on this layout.
    std::string bytes() const
    {
        std::string fixed;
        fixed += static_cast<char>(30); // first_hdr_size
        fixed += static_cast<char>(11);
        fixed += static_cast<char>(minVersion);
        fixed += static_cast<char>(hostOs);
        fixed += static_cast<char>(flags);
        fixed += static_cast<char>(method);
        fixed += static_cast<char>(fileType);
        fixed += '\0';
        put32(fixed, dosTime);
        // The packed size follows the real data even when originalSize is overridden, so a reader
        // can still step over the member to the next header.
        put32(fixed, static_cast<uint32_t>(data.size()));
        put32(fixed, originalSize.value_or(static_cast<uint32_t>(data.size())));
        // The CRC is taken over the data as it lies in the archive, which is the CRC of the
        // contents only for method 0. Members with another method need crc set by hand if it is to
        // match.
        put32(fixed, crc.value_or(Crc32::compute(data.data(), data.size())));
        put16(fixed, 0);
        put16(fixed, mode);
        put16(fixed, 0); // the two bytes up to first_hdr_size 30
        // Both terminators are written even when second is empty, since the reader finds the end
        // of each string by its zero byte.
        std::string basic = fixed + name + '\0' + second + '\0';
        std::string out("\x60\xEA", 2);
        put16(out, static_cast<uint32_t>(basic.size()));
        out += basic;
        // The CRC covers the basic header alone, not the id and size before it. A test that
        // changes a header byte on purpose must recompute it or it will get a CRC error instead.
        put32(out, Crc32::compute(basic.data(), basic.size()));
        if (!extended.empty()) {
            put16(out, static_cast<uint32_t>(extended.size()));
            out += extended;
            put32(out, Crc32::compute(extended.data(), extended.size()));
        }
        // A size of zero ends the list of extended headers, and the member's data starts right
        // after it.
        put16(out, 0);
        return out + (fileType == MainType ? std::string() : data);
    }
    static constexpr uint8_t MainType = 2;
};

// The archive comment travels in the second string, and the flags given here decide how the reader
// treats the second strings of the members that follow.
Header mainHeader(uint8_t flags = 0, const std::string& comment = "")
{
    Header h;
    h.fileType = Header::MainType;
    h.flags = flags;
    h.name = "test.arj";
    h.second = comment;
    return h;
}

// A header id with size 0 marks the end of the archive. The explicit length is needed because the
// literal holds zero bytes, at which a plain conversion would stop.
const std::string kEnd("\x60\xEA\x00\x00", 4);

// Input files live in "in", archives beside it, and each extraction goes to the one file "out".
// All archives of a test share one handle, so a test closes it before opening the next.
class ArjFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(createDirectoryTree(m_scratch / "in")); }

    // A native path in the scratch directory; name may hold '/'.
    std::string path(const std::string& name) const
    {
        return Platform::toNativePath(m_scratch.core()) + "/" + name;
    }

    // Runs arj in the input directory: arj a OPTIONS ../ARCHIVE FILES.
    void arj(const std::string& options, const std::string& archive, const std::string& files)
    {
        // The file list stays unquoted so that the shell splits it into arguments, which rules out
        // names with spaces. "arj a" adds to an archive that already exists, a fact some tests use
        // and others avoid by deleting the archive first.
        std::string cmd = "cd '" + path("in") + "' && arj a " + options + " -y '../" + archive + "' " + files +
                          " >/dev/null";
        // A fatal assertion leaves just this helper; the calling test goes on and then fails on
        // the missing archive.
        ASSERT_EQ(TestSupport::runShell(cmd), 0) << cmd;
    }

    void input(const std::string& name, const std::string& data) { writeFile(path("in/" + name), data); }

    // Brings the handle to the state extraction needs: open, follow the volumes until there is no
    // next one, then prepare the extractor. Exceptions pass through to the caller, which
    // openFailure relies on. The result refers to the handle's own archive, so don't use it after
    // close().
    const Archive& open(const std::string& name, bool allVolumes = true)
    {
        Lk::FormatId formatId = Lk::FormatId::None;
        EXPECT_TRUE(m_handle.open(Platform::fromNativePath(path(name)), formatId)) << name;
        EXPECT_EQ(formatId, FormatId::Arj);
        while (allVolumes && m_handle.openNextVolume()) {
        }
        EXPECT_TRUE(m_handle.prepareExtractor());
        return m_handle.archive();
    }

    // The output file is reused, so the bytes have to be read back before the next call. When
    // extraction throws, the partial output stays in "out", and some tests measure it.
    std::string extract(uint32_t volume, uint32_t entry)
    {
        m_handle.extract(volume, entry, Platform::fromNativePath(path("out")));
        return readFile(path("out"));
    }

    // Returns 0 when nothing is thrown, so an unexpected success fails the comparison with the
    // expected code. Exceptions of other types are left to the test framework.
    uint32_t failureCode(uint32_t volume, uint32_t entry)
    {
        try {
            extract(volume, entry);
        } catch (const Exception::RuntimeError& e) {
            return e.code();
        }
        return 0;
    }

    // Covers the whole of open(), following volumes included, and closes the handle on both paths
    // so that the next file can be tried at once.
    uint32_t openFailure(const std::string& name)
    {
        try {
            open(name);
        } catch (const Exception::RuntimeError& e) {
            m_handle.close();
            return e.code();
        }
        m_handle.close();
        return 0;
    }

    // Declared before the handle and therefore destroyed after it: the archive files are released
    // before their directory goes away.
    TestSupport::ScratchDir m_scratch;
    ArchiveHandle m_handle;
};

} // namespace

TEST(ArjVolumeNames, NextVolumeFollowsTheExtension)
{
    // Points worth knowing: "X.001" counts on from its last two digits to 02, "x.a1" is too short
    // to count and starts at 01, and after 99 the tens digit runs on to the next character, ':'.
    // Mixed case such as "Set.Arj" gets a lower-case extension.
    struct Case {
        const char* name;
        const char* next;
    } cases[] = {
        {"x.arj", "x.a01"}, {"X.ARJ", "X.A01"}, {"X.A01", "X.A02"}, {"x.a01", "x.a02"}, {"x.a07", "x.a08"},
        {"Set.Arj", "Set.a01"}, {"NOEXT", "NOEXT.A01"}, {"X.001", "X.A02"},
        {"x.a09", "x.a10"}, {"x.a99", "x.a:0"}, {"x.tar.a41", "x.tar.a42"}, {"noext", "noext.a01"},
        {"x.a1", "x.a01"},  {"x.exe", "x.a01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Arj::nextVolumeName(c.name), c.next) << c.name;
}

TEST(ArjProbe, HeaderCrcAndTheSelfExtractorSearch)
{
    std::string archive = mainHeader().bytes() + Header().bytes() + kEnd;
    ProbeResult r;
    auto probe = [&](const std::string& bytes, bool search) {
        // Reset before each call, so that an offset found by an earlier probe cannot satisfy a
        // later check.
        r = ProbeResult();
        return Arj::probe(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                          search, r);
    };
    EXPECT_TRUE(probe(archive, false));
    EXPECT_EQ(r.startOffset, 0u);
    EXPECT_FALSE(probe(archive.substr(0, 20), false)); // header not all there

    std::string damaged = archive;
    // Byte 10 is the file type, 4 bytes of id and size plus 6 into the basic header. The change
    // breaks the CRC, and even with searching allowed the intact member header further on is not
    // accepted, as there is no marker text.
    damaged[10] ^= 1;
    EXPECT_FALSE(probe(damaged, true));

    // a stub with the marker text is searched, also past a false id
    // (a stub is no header itself: its size field is not followed by a matching CRC)
    std::string stub = "MZ" + std::string(100, 'x') + "aRJsfX" + std::string(50, 'x') + "\x60\xEA\x10\x00" +
                       std::string(300, 'y');
    EXPECT_TRUE(probe(stub + archive, true));
    EXPECT_EQ(r.startOffset, stub.size());
    EXPECT_FALSE(probe(stub + archive, false));
    // the marker must be in the first 1000 bytes, the header in the first 128 KiB
    std::string late = "MZ" + std::string(1000, 'x') + "aRJsfX";
    // The marker starts at offset 1002, just past the limit, although a good archive follows it.
    EXPECT_FALSE(probe(late + archive, true));
    std::string far = "MZaRJsfX" + std::string(Arj::kSearchWindow, 'z');
    // Here the marker is early enough, but the header begins 8 bytes beyond the search window.
    EXPECT_FALSE(probe(far + archive, true));
}

TEST_F(ArjFiles, ListsHeaderFields)
{
    Header file;
    file.name = "dir/\x95\x5C.txt"; // a 0x5C trail byte stays as it is
    file.data = "hello, world\n";
    file.second = "a member comment";
    // Read-only and archive bits together; for this host system the mode is passed on as the
    // attributes unchanged.
    file.mode = 0x21;
    Header dir;
    dir.fileType = 3;
    dir.name = "dir";
    dir.mode = 0x10;
    Header label;
    label.fileType = 4; // a volume label: no entry
    label.name = "LABEL";
    Header versioned;
    versioned.minVersion = 2;
    versioned.name = "new.bin";
    versioned.data = "x";
    versioned.extended = "extended header bytes";
    writeFile(path("t.arj"), mainHeader(0, "archive comment").bytes() + file.bytes() + dir.bytes() +
                                 label.bytes() + versioned.bytes() + kEnd);
    const Archive& archive = open("t.arj");
    ASSERT_EQ(archive.volumes.size(), 1u);
    const ArchiveVolume& volume = archive.volumes[0];
    // Four headers follow the main one, but the label makes no entry.
    ASSERT_EQ(volume.entries.size(), 3u);
    EXPECT_EQ(archive.comment, "archive comment");
    EXPECT_EQ(volume.formatValue, 0u);

    const ArchiveEntry& e = volume.entries[0];
    // The '/' turns into '\', while the 0x5C that is the second half of a double-byte character
    // must survive. Code that splits this name at every 0x5C would break it.
    EXPECT_EQ(e.name, "dir\\\x95\x5C.txt");
    EXPECT_EQ(e.comment.value_or(""), "a member comment");
    // The comment bit is set only for a member that has a comment; the directory below has the
    // same fields without it.
    EXPECT_EQ(e.validFields, 0x1E9Fu | EntryField::Comment);
    EXPECT_EQ(e.originalSize, 13u);
    EXPECT_EQ(e.packedSize, 13u);
    EXPECT_EQ(e.attributes, 0x21u);
    EXPECT_EQ(e.crc, Crc32::compute("hello, world\n", 13));
    // Counted from the start of the file to the member's header id, so it equals the length of the
    // main header: 4 + 55 + 4 + 2 = 65 bytes.
    EXPECT_EQ(e.headerOffset, mainHeader(0, "archive comment").bytes().size());
    EXPECT_NE(e.lastWriteTime, 0u);
    EXPECT_EQ(extract(0, 0), "hello, world\n");

    EXPECT_TRUE(volume.entries[1].isDirectory());
    EXPECT_FALSE(volume.entries[1].comment.has_value());
    EXPECT_EQ(volume.entries[1].validFields, 0x1E9Fu);
    EXPECT_EQ(volume.entries[2].name, "new.bin");
    EXPECT_EQ(volume.entries[2].flags, EntryFlag::Unsupported); // needs a newer version to extract
    // The flag is a note in the listing and does not block extraction: the method is 0, which can
    // be read whatever version the header asks for.
    EXPECT_EQ(extract(0, 2), "x");
    EXPECT_EQ(archive.totalEntryCount, 3u);
    // 13 bytes of the first file, none for the directory and 1 for the last.
    EXPECT_EQ(archive.totalOriginalSize, 14u);
}

TEST_F(ArjFiles, AlternateNamesReplaceTheStoredNames)
{
    Header file;
    file.name = "LONGNA~1.TXT";
    file.second = "long name.txt";
    Header noSecond;
    noSecond.name = "short.txt"; // no second form: the stored name stays
    writeFile(path("alt.arj"), mainHeader(Arj::HeaderFlag::AltName).bytes() + file.bytes() + noSecond.bytes() + kEnd);
    const Archive& archive = open("alt.arj");
    EXPECT_EQ(archive.volumes[0].formatValue, Arj::HeaderFlag::AltName);
    EXPECT_EQ(archive.volumes[0].entries.at(0).name, "long name.txt");
    // The second string has been used up as the name, so it must not appear as a comment as well.
    EXPECT_FALSE(archive.volumes[0].entries[0].comment.has_value());
    EXPECT_EQ(archive.volumes[0].entries.at(1).name, "short.txt");
}

TEST_F(ArjFiles, UnixModesAreNotTakenForAttributes)
{
    Header rwx; // 0100775: as DOS attributes it would read "directory, system, read-only"
    rwx.hostOs = 2;
    // The leading 0 makes this octal: the value is 0x81FD, whose low byte 0xFD has the directory,
    // system and read-only bits set.
    rwx.mode = 0100775;
    Header readOnly;
    readOnly.hostOs = 2;
    // 0x8124 has the DOS read-only bit clear. The expected ReadOnly must therefore come from the
    // missing write permission, not from copying bits.
    readOnly.mode = 0100444;
    writeFile(path("u.arj"), mainHeader().bytes() + rwx.bytes() + readOnly.bytes() + kEnd);
    const Archive& archive = open("u.arj");
    EXPECT_EQ(archive.volumes[0].entries.at(0).attributes, 0u);
    EXPECT_EQ(archive.volumes[0].entries.at(1).attributes, Attr::ReadOnly);
}

TEST_F(ArjFiles, EmptyArchives)
{
    writeFile(path("e.arj"), mainHeader().bytes() + kEnd);
    const Archive& archive = open("e.arj");
    EXPECT_EQ(archive.volumes.size(), 1u);
    EXPECT_TRUE(archive.volumes[0].entries.empty());
    m_handle.close();
    // a file that ends after a member without the end header
    writeFile(path("f.arj"), mainHeader().bytes() + Header().bytes());
    EXPECT_EQ(openFailure("f.arj"), 0x5006u); // a header must follow it
}

TEST_F(ArjFiles, BrokenHeadersGiveTheirMessages)
{
    std::string main = mainHeader().bytes();
    Header file;
    file.data = "data";
    std::string good = main + file.bytes() + kEnd;

    std::string badCrc = good;
    // 4 bytes of id and size plus 30 fixed bytes put the name at offset 34, so this turns the 'x'
    // of "file.txt" into 'X' without touching the stored CRC.
    badCrc[main.size() + 40] ^= 0x20; // a name byte
    writeFile(path("crc.arj"), badCrc);
    EXPECT_EQ(openFailure("crc.arj"), 0x5000u);

    std::string tooBig = good;
    // The size field of the member header. Far fewer than 2601 bytes follow, yet the expected code
    // is 0x5000 and not the 0x1001 of a cut file: the size is refused before the header is read.
    tooBig[main.size() + 2] = static_cast<char>(2601 & 0xFF);
    tooBig[main.size() + 3] = static_cast<char>(2601 >> 8);
    writeFile(path("big.arj"), tooBig);
    EXPECT_EQ(openFailure("big.arj"), 0x5000u);

    // Keeps the id, the size and 16 of the 40 header bytes, so the file ends inside the basic
    // header.
    writeFile(path("cut.arj"), good.substr(0, main.size() + 20));
    EXPECT_EQ(openFailure("cut.arj"), 0x1001u);

    writeFile(path("noid.arj"), main + file.bytes() + "garbage");
    EXPECT_EQ(openFailure("noid.arj"), 0x5006u);

    writeFile(path("nomain.arj"), file.bytes() + kEnd); // detection passes, the first header is no main header
    EXPECT_EQ(openFailure("nomain.arj"), 0x5000u);

    Header shortFixed = file;
    std::string bytes = shortFixed.bytes();
    bytes[4] = 10; // first_hdr_size too small for the fixed fields
    uint32_t size = static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8;
    // The CRC is made valid again for the changed header, so that the length check itself is
    // reached. With the size at 40, the CRC lies in bytes 44 to 47, low byte first.
    uint32_t crc = Crc32::compute(bytes.data() + 4, size);
    for (int i = 0; i < 4; ++i)
        bytes[4 + size + i] = static_cast<char>(crc >> (8 * i));
    writeFile(path("fixed.arj"), main + bytes + kEnd);
    EXPECT_EQ(openFailure("fixed.arj"), 0x5000u);
}

TEST_F(ArjFiles, BadMembersFailOnExtraction)
{
    Header wrongCrc;
    wrongCrc.data = "some data";
    wrongCrc.crc = 1234;
    Header wrongSize;
    wrongSize.data = "short";
    // The CRC field is still computed from all five bytes and suits the data; the size is the one
    // field that disagrees.
    wrongSize.originalSize = 4;
    Header unknownMethod;
    unknownMethod.method = 5;
    unknownMethod.data = "x";
    Header bomb; // method 4, two bytes of data claiming 4 GiB: the zeros after them are no data
    bomb.method = 4;
    bomb.data = "\x12\x34";
    bomb.originalSize = 0xFFFFFFF0;
    bomb.crc = 0;
    Header garbled;
    garbled.flags = Arj::HeaderFlag::Garbled;
    garbled.data = "x";
    // The garbled member is written before the bomb, so the entry numbers below are 3 and 4,
    // unlike the order of declaration.
    writeFile(path("m.arj"), mainHeader().bytes() + wrongCrc.bytes() + wrongSize.bytes() + unknownMethod.bytes() +
                                 garbled.bytes() + bomb.bytes() + kEnd);
    const Archive& archive = open("m.arj");
    EXPECT_EQ(archive.volumes[0].entries.at(3).flags, EntryFlag::Encrypted | EntryFlag::Unsupported);
    EXPECT_EQ(failureCode(0, 0), 0x5009u);
    EXPECT_EQ(failureCode(0, 1), 0x5009u); // the CRC is of the five bytes copied so far
    EXPECT_EQ(failureCode(0, 2), 0x5003u);
    EXPECT_EQ(failureCode(0, 3), 0x5004u);
    EXPECT_EQ(failureCode(0, 4), 0x5009u);
    // The bomb was extracted last, so "out" holds its output: at most two windows, 53248 bytes,
    // instead of the 4 GiB it claims. Keep it the last extraction before this check.
    EXPECT_LE(readFile(path("out")).size(), 2u * 26624u);
}

TEST_F(ArjFiles, StoredAndFastMethodsMatchTheInput)
{
    QUIB_SKIP_WITHOUT_SHELL();
    // The odd 333 bytes make the file end in the middle of a decoder window, so the final partial
    // flush is tested too.
    input("big.dat", sampleData(4 * 1024 * 1024 + 333));
    input("small.txt", sampleData(5000, 3));
    input("empty", "");
    input("one", "1");
    for (const char* method : {"-m0", "-m4"}) {
        arj(method, "a.arj", "big.dat small.txt empty one");
        const Archive& archive = open("a.arj");
        ASSERT_EQ(archive.volumes[0].entries.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            const ArchiveEntry& entry = archive.volumes[0].entries[i];
            // Comparing inside EXPECT_TRUE keeps megabytes of data out of the message when the
            // contents differ; the method and name are printed instead.
            EXPECT_TRUE(extract(0, i) == readFile(path("in/" + entry.name))) << method << " " << entry.name;
        }
        // the members again in reverse: the cached decoder starts each one afresh
        for (uint32_t i = 4; i-- > 0;)
            EXPECT_TRUE(extract(0, i) == readFile(path("in/" + archive.volumes[0].entries[i].name)));
        m_handle.close();
        // Without the deletion the second pass would update the existing archive instead of making
        // a new one with the other method.
        Platform::deleteFile(Platform::fromNativePath(path("a.arj")));
    }
}

TEST_F(ArjFiles, FastMethodCancelsAfterAWholeWindow)
{
    QUIB_SKIP_WITHOUT_SHELL();
    input("big.dat", sampleData(200000));
    arj("-m4", "c.arj", "big.dat");
    open("c.arj");
    // Set after opening, so it is the extraction that meets the flag.
    m_handle.cancelFlag().set();
    EXPECT_EQ(failureCode(0, 0), 0x2001u);
    m_handle.cancelFlag().clear();
    // One window of 26624 bytes has been written out of 200000: cancelling takes effect at a
    // window boundary and leaves what was written before it.
    EXPECT_EQ(readFile(path("out")).size(), 26624u);
}

TEST_F(ArjFiles, HuffmanMethodsMatchTheInput)
{
    QUIB_SKIP_WITHOUT_SHELL();
    // one folder per method in one archive, decoded in a row through one decoder
    for (int m = 1; m <= 3; ++m) {
        std::string folder = "m" + std::to_string(m);
        ASSERT_TRUE(createDirectoryTree(Platform::fromNativePath(path("in/" + folder))));
        input(folder + "/big.dat", sampleData(3 * 1024 * 1024 + 99, m));
        input(folder + "/small.txt", sampleData(5000, m + 10));
        input(folder + "/empty", "");
        // Each pass adds three members to the same archive, which is what gives nine entries in
        // order of method.
        arj("-m" + std::to_string(m), "h.arj", folder + "/big.dat " + folder + "/small.txt " + folder + "/empty");
    }
    const Archive& archive = open("h.arj");
    ASSERT_EQ(archive.volumes[0].entries.size(), 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        const ArchiveEntry& entry = archive.volumes[0].entries[i];
        if (entry.originalSize != 0) { // arj stores empty files
            // Entries 0 to 2 belong to method 1, 3 to 5 to method 2 and 6 to 8 to method 3.
            EXPECT_EQ(entry.method, 1 + i / 3);
        }
        EXPECT_TRUE(extract(0, i) == readFile(path("in/" + replaceChar(entry.name, '\\', '/')))) << entry.name;
    }
}

TEST_F(ArjFiles, MemberSplitAcrossVolumes)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(3 * 1024 * 1024);
    input("big.dat", data);
    input("tail.txt", sampleData(20000, 5));
    arj("-m4 -v300k", "v.arj", "big.dat tail.txt");
    const Archive& archive = open("v.arj");
    ASSERT_GE(archive.volumes.size(), 3u);
    const ArchiveVolume& first = archive.volumes[0];
    EXPECT_EQ(first.entries.back().flags & EntryFlag::ContinuesInNext, EntryFlag::ContinuesInNext);
    EXPECT_EQ(first.nextVolumeName, "v.a01");
    EXPECT_EQ(archive.volumes[1].entries.at(0).name, "big.dat");
    EXPECT_EQ(archive.volumes[1].entries[0].flags & EntryFlag::ContinuedFromPrevious,
              EntryFlag::ContinuedFromPrevious);
    // The continued part is listed as an entry of this volume but left out of its count, so that
    // the totals count the split member once.
    EXPECT_EQ(archive.volumes[1].entryCount, archive.volumes[1].entries.size() - 1); // not counted again
    EXPECT_EQ(archive.totalEntryCount, 2u);
    // Taken as a number because it is needed after the handle is closed, when references into the
    // archive can no longer be used.
    uint32_t firstEntries = static_cast<uint32_t>(first.entries.size());
    // Extraction starts from the part in the first volume and must collect the rest from the
    // following volumes itself.
    EXPECT_TRUE(extract(0, firstEntries - 1) == data);
    // the second member sits in the last volume
    const ArchiveVolume& last = archive.volumes.back();
    EXPECT_EQ(last.entries.back().name, "tail.txt");
    EXPECT_TRUE(extract(static_cast<uint32_t>(archive.volumes.size() - 1),
                        static_cast<uint32_t>(last.entries.size() - 1)) == readFile(path("in/tail.txt")));
    m_handle.close();

    // damage in the middle volume fails that part's CRC
    std::string middle = readFile(path("v.a01"));
    // Half way into the file lies packed data, not a header, so the set still opens and the damage
    // is found on extraction.
    middle[middle.size() / 2] ^= 0x55;
    writeFile(path("v.a01"), middle);
    open("v.arj");
    EXPECT_EQ(failureCode(0, firstEntries - 1), 0x5009u);
    m_handle.close();

    // a missing volume: listed up to it, then the member cannot be finished
    Platform::deleteFile(Platform::fromNativePath(path("v.a01")));
    Lk::FormatId formatId = Lk::FormatId::None;
    // Opened by hand, because open() would let the exception from the missing volume escape before
    // the extractor is prepared.
    ASSERT_TRUE(m_handle.open(Platform::fromNativePath(path("v.arj")), formatId));
    try {
        m_handle.openNextVolume();
        ADD_FAILURE() << "next volume found";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x500Cu);
        EXPECT_NE(std::string(e.what()).find("v.a01"), std::string::npos);
    }
    // The failed step must leave the handle usable, with the volumes found so far still listed.
    ASSERT_TRUE(m_handle.prepareExtractor());
    EXPECT_EQ(failureCode(0, firstEntries - 1), 0x500Du);
}

TEST_F(ArjFiles, HuffmanMemberSplitAcrossVolumes)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(2 * 1024 * 1024, 13);
    input("big.dat", data);
    arj("-m2 -v200k", "h.arj", "big.dat");
    const Archive& archive = open("h.arj");
    ASSERT_GE(archive.volumes.size(), 2u);
    std::vector<std::string> seen;
    m_handle.setCallbacks([&](const std::string& volume) { seen.push_back(volume); }, nullptr);
    // open() has already prepared an extractor without callbacks, so it is prepared anew once they
    // are set.
    m_handle.prepareExtractor();
    EXPECT_TRUE(extract(0, 0) == data);
    EXPECT_EQ(seen.size(), archive.volumes.size()); // every volume announced as it is read
}

TEST_F(ArjFiles, StoredMemberSplitAcrossVolumes)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(700000, 11);
    input("big.dat", data);
    arj("-m0 -v200k", "s.arj", "big.dat");
    const Archive& archive = open("s.arj");
    // 700000 bytes stored without compression need four volumes of 200k, the last one partly
    // filled.
    ASSERT_GE(archive.volumes.size(), 4u);
    // Volume 0 is the .arj itself, so index 3 is .a03. The leading separator makes sure the whole
    // file name is compared.
    EXPECT_EQ(archive.volumes[3].path.substr(archive.volumes[3].path.size() - 6), "\\s.a03");
    EXPECT_TRUE(extract(0, 0) == data);
}

// A set named in upper case is followed in upper case; a volume whose name
// differs only in letter case is the one directory entry that matches.
TEST_F(ArjFiles, VolumesAreFoundInTheCaseOfTheirNames)
{
    QUIB_SKIP_WITHOUT_SHELL();
    std::string data = sampleData(700000, 17);
    input("big.dat", data);
    arj("-m0 -v200k", "s.arj", "big.dat");
    const std::vector<std::pair<const char*, const char*>> renames = {
        {"s.arj", "SET.ARJ"}, {"s.a01", "SET.A01"}, {"s.a02", "set.a02"}, {"s.a03", "Set.A03"}};
    for (const auto& [from, to] : renames)
        ASSERT_EQ(std::rename(path(from).c_str(), path(to).c_str()), 0) << from;
    const Archive& archive = open("SET.ARJ");
    ASSERT_EQ(archive.volumes.size(), 4u);
    for (size_t i = 0; i < renames.size(); ++i)
        EXPECT_EQ(fileNamePart(archive.volumes[i].path), renames[i].second);
    // This is the name worked out from the previous volume, not the one on disk, which is
    // "set.a02".
    EXPECT_EQ(archive.volumes[1].nextVolumeName, "SET.A02");
    EXPECT_TRUE(extract(0, 0) == data);
    m_handle.close();

    // Two entries that match without case: neither is taken.
    ASSERT_EQ(TestSupport::runShell("cp '" + path("set.a02") + "' '" + path("SET.a02") + "'"), 0);
    Lk::FormatId formatId = Lk::FormatId::None;
    ASSERT_TRUE(m_handle.open(Platform::fromNativePath(path("SET.ARJ")), formatId));
    // "SET.A01" exists under its exact name and opens; the ambiguity arises one step later.
    EXPECT_TRUE(m_handle.openNextVolume());
    try {
        m_handle.openNextVolume();
        ADD_FAILURE() << "an ambiguous volume was taken";
    } catch (const Exception::RuntimeError& e) {
        // The message says that the next volume (SET.A02) was not found, so an ambiguous name is
        // reported like a missing one.
        EXPECT_EQ(std::string(e.what()), "次のボリューム (SET.A02) が見つかりません");
    }
}

TEST_F(ArjFiles, GarbledMembersAreRefused)
{
    QUIB_SKIP_WITHOUT_SHELL();
    input("secret.txt", sampleData(3000));
    arj("-garjpass", "g.arj", "secret.txt");
    const Archive& archive = open("g.arj");
    // Garbling does not hide the listing: the member is shown with both flags, and the refusal
    // comes when it is extracted.
    EXPECT_EQ(archive.volumes[0].entries.at(0).flags & (EntryFlag::Encrypted | EntryFlag::Unsupported),
              EntryFlag::Encrypted | EntryFlag::Unsupported);
    EXPECT_EQ(failureCode(0, 0), 0x5004u);
}

TEST_F(ArjFiles, SelfExtractors)
{
    QUIB_SKIP_WITHOUT_SHELL();
    input("readme.txt", sampleData(3000));
    // this arj writes an ELF stub without the marker text: not searched
    ASSERT_EQ(TestSupport::runShell("cd '" + path("in") + "' && arj a -je -y ../sfx readme.txt >/dev/null"), 0);
    Lk::FormatId formatId = Lk::FormatId::None;
    EXPECT_FALSE(m_handle.open(Platform::fromNativePath(path("sfx")), formatId));
    // the same archive behind a stub that carries the marker is found
    arj("-m0", "plain.arj", "readme.txt");
    // The filler repeats the first byte of the header id, so the search meets 2000 half matches,
    // and the last one stands right before the real id. A search that skipped ahead after a half
    // match could miss the header.
    std::string stub = "MZ" + std::string(64, 'x') + "aRJsfX" + std::string(2000, '\x60');
    writeFile(path("setup.exe"), stub + readFile(path("plain.arj")));
    open("setup.exe");
    EXPECT_TRUE(extract(0, 0) == readFile(path("in/readme.txt")));
    std::string plain = readFile(path("plain.arj"));
    // Starting the search at 2 passes over the main header's own id and finds the member's; the
    // listed offset also counts the stub in front.
    EXPECT_EQ(m_handle.archive().volumes[0].entries[0].headerOffset, stub.size() + plain.find("\x60\xEA", 2));
}

TEST_F(ArjFiles, CommittedFixturesMatchTheTool)
{
    QUIB_SKIP_WITHOUT_SHELL();
    for (const char* name : {"method0.arj", "method1.arj", "method4.arj"}) {
        std::string source = Platform::toNativePath(TestSupport::testData(std::string("arj/") + name));
        writeFile(path(name), readFile(source));
        std::string dir = path(std::string("x-") + name);
        // Each archive gets a directory of its own, where the tool's output serves as the expected
        // result.
        ASSERT_EQ(TestSupport::runShell("mkdir '" + dir + "' && cd '" + dir + "' && arj x -y '" + source + "' >/dev/null"), 0);
        const Archive& archive = open(name);
        // A lower bound on the entries, so that the loop cannot pass by having nothing to compare.
        ASSERT_GE(archive.volumes[0].entries.size(), 5u);
        for (uint32_t i = 0; i < archive.volumes[0].entries.size(); ++i) {
            // arj writes the stored name bytes; 0x5C trail bytes are no separators
            std::string raw = replaceChar(archive.volumes[0].entries[i].name, '\\', '/');
            EXPECT_TRUE(extract(0, i) == readFile(dir + "/" + raw)) << name << " " << i;
        }
        m_handle.close();
    }
}
