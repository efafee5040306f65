// The tar handler end to end: archives made here by GNU tar (ustar and GNU
// headers) are detected, listed and extracted through ArchiveHandle and
// compared with the tree they were made from; damaged archives from
// tests/data/tar and hand-built header blocks check the header rules.
#include "formats/tar/Tar.h"
#include "archive/TestFiles.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Error.h"
#include "../../archive/TestFiles.h"
#include "platform/FileSystem.h"
#include "support/System.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "formats/ArchiveHandle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

using namespace Lk;
using TestFiles::utf8;
namespace fs = std::filesystem;

namespace {

using TestFiles::codeOf;

// The adjacent literals join at compile time, so the data directory must be a string literal
// macro. The result is in the program's own path form; shell commands need the native path and
// build it themselves.
std::string dataPath(const char* name) { return Platform::fromNativePath(std::string(QUIB_TEST_DATA "/tar/") + name); }

// ---- hand-built headers ------------------------------------------------

struct Header {
    // Numbers are octal digits without a terminator. block() starts from NUL bytes, so a 7-digit
    // mode in its 8-byte field and an 11-digit size in its 12-byte field end in NUL. The default
    // mtime is octal 14000000000, or 1610612736 seconds.
    std::string name, mode = "0000644", size = "00000000000", mtime = "14000000000", linkname, magic, prefix;
    char type = '0';
    std::string atime, ctime;
    bool signedChecksum = false;
    std::string checksum; // set to override the computed field

    // The checksum covers the other fields as they finally stand, so it is computed last. A caller
    // that patches the returned bytes has to redo the sum, as the sparse header further down does.
    std::string block() const
    {
        std::string h(512, '\0');
        // Each replace puts in as many bytes as it takes out, so the fields after it keep their
        // offsets. Text longer than its field would run into the next one.
        h.replace(0, name.size(), name);
        h.replace(100, mode.size(), mode);
        h.replace(124, size.size(), size);
        h.replace(136, mtime.size(), mtime);
        h[156] = type;
        h.replace(157, linkname.size(), linkname);
        // The eight bytes hold magic and version together; empty magic leaves NULs, which makes a
        // header of the old kind without prefix or extra times.
        h.replace(257, magic.size(), magic);
        if (!prefix.empty())
            h.replace(345, prefix.size(), prefix);
        // GNU headers keep the access time at the offset where POSIX headers keep the prefix, so a
        // header should set one or the other; with both set, the time overwrites the start of the
        // prefix.
        if (!atime.empty())
            h.replace(345, atime.size(), atime);
        if (!ctime.empty())
            h.replace(357, ctime.size(), ctime);
        // By the tar rule the checksum field counts as eight spaces while the sum is taken. They
        // add 8 * 32 = 256, so even an otherwise empty block has an unsigned sum of 256.
        h.replace(148, 8, "        ");
        int sum = 0;
        // The two sums differ by 256 for each byte above 0x7F: 0x95 adds 149 unsigned but -107
        // signed. For plain ASCII they are equal.
        for (char c : h)
            sum += signedChecksum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
        char field[16];
        // Six digits are enough for an unsigned sum: 512 * 255 = 130560 is octal 377000.
        std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum));
        h.replace(148, 8, checksum.empty() ? std::string(field, 6) + '\0' + ' ' : checksum);
        return h;
    }
};

// The explicit length keeps the embedded NUL. The literal is split because "\000" in one piece
// would be read as a single octal escape instead of a NUL followed by two zero digits.
const std::string kPosix = std::string("ustar\0" "00", 8);
const std::string kGnu = std::string("ustar  \0", 8);

// The outer modulo keeps data that already fills its blocks, or is empty, from getting a whole
// extra block. 5 bytes get 507 NULs, 513 bytes get 511, and 1024 bytes get none.
std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }
// Two zero blocks, the usual end of a tar archive. Tests leave them off where the end of the file
// itself is to stop the listing.
const std::string kEnd(1024, '\0');

// Holds either the entries with error 0, or an error code with no entries: members read before a
// failure are not kept.
struct Listed {
    std::vector<ArchiveEntry> entries;
    uint32_t error = 0;
};

// Opens the bytes with the tar reader directly, without detection, so damaged headers reach the
// reader and its error code can be checked. The entries are copied because the archive and the
// temporary directory end with this call.
Listed listBytes(const std::string& bytes)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("t.tar"), bytes);
    Listed out;
    Tar::TarArchive archive;
    try {
        archive.open(dir.core("t.tar"), 0, 0);
        out.entries = archive.volumes.at(0).entries;
    } catch (const Exception::RuntimeError& e) {
        // Other exception types pass through and fail the calling test, so an unexpected error
        // cannot look like a format error.
        out.error = e.code();
    }
    return out;
}

// ---- extraction the way the driver does it -----------------------------

void extractAll(ArchiveHandle& handle, const std::string& destination)
{
    // The handle must be open and its extractor prepared before this call. A failed ASSERT leaves
    // just this function; the calling test goes on and its comparison then reports what is
    // missing.
    const Archive& archive = handle.archive();
    for (uint32_t v = 0; v < archive.volumes.size(); ++v)
        for (uint32_t e = 0; e < archive.volumes[v].entries.size(); ++e) {
            const ArchiveEntry& entry = archive.volumes[v].entries[e];
            // Both kinds of link are passed over, so compareTrees can demand that no link was
            // made.
            if (entry.flags & (EntryFlag::HardLink | EntryFlag::SymbolicLink))
                continue;
            std::string target = combinePath(destination, entry.name);
            if (entry.isDirectory()) {
                // The trailing backslash marks the last component as a directory to create. For a
                // file the path is given without it, so that just the parents are made and the
                // name stays free for the file.
                createDirectoryTree(target + "\\");
                continue;
            }
            createDirectoryTree(target);
            ASSERT_TRUE(handle.extract(v, e, target));
            // The order matters: writing the data would change the times, so they are set
            // afterwards, and the read-only attribute comes last so that the earlier steps work on
            // a writable file.
            Platform::setFileTimes(target, entry.creationTime, entry.lastAccessTime, entry.lastWriteTime);
            if (entry.attributes & Attr::ReadOnly)
                Platform::setAttributes(target, entry.attributes);
        }
}

// The same length and seed give the same bytes on each run, since the output of mt19937 is fixed
// by the standard. About one byte in seven is forced to 'a'; the others take a fresh draw cut to
// its low byte.
std::string pseudoRandom(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() % 7 == 0 ? 'a' : rng());
    return s;
}

// Whole seconds since 1970, small enough for the octal mtime field. makeTree stamps it on the tree
// and the checks expect it back unchanged.
const long kMtime = 1600000000;

// The tree every archive is made from. The Shift-JIS name is written as raw
// bytes, as a Japanese system would store it.
void makeTree(const TestFiles::TempDir& dir)
{
    const std::string src = dir.native("src");
    fs::create_directories(src + "/dir/sub");
    fs::create_directories(src + "/emptydir");
    // From "./long/" to the end of the file name this path is 156 bytes, over the 100-byte name
    // field. ustar must split it at a slash into prefix and name; the GNU and pax formats need an
    // extension header.
    const std::string longDir = src + "/long/" + std::string(60, 'a') + "/" + std::string(60, 'b');
    fs::create_directories(longDir);
    TestFiles::writeFile(src + "/readme.txt", std::string(3000, 'r'));
    // The extra 17 bytes keep the size off a block boundary, so the last block carries 495 bytes
    // of padding that must not reach the extracted file.
    TestFiles::writeFile(src + "/big.bin", pseudoRandom(1536 * 1024 + 17, 5));
    TestFiles::writeFile(src + "/empty.txt", "");
    TestFiles::writeFile(src + "/ro.txt", "read only");
    TestFiles::writeFile(src + "/dir/sub/deep.txt", "deep");
    // The second byte, 0x5C, is also the code of the backslash. Code that looks for separators
    // byte by byte would split this name in the middle of its first character.
    TestFiles::writeFile(src + "/" + TestFiles::bytes({0x95, 0x5C, 0x8E, 0xA6}) + ".txt", "sjis");
    TestFiles::writeFile(longDir + "/member-with-a-long-name.txt", "long");
    fs::create_symlink("readme.txt", src + "/link");
    // Times are set after the whole tree exists, because adding a file changes the mtime of its
    // directory. With -h touch stamps the link itself rather than its target, and the && chain
    // turns a failure of find into a failed assertion.
    std::string touch = "cd '" + src + "' && find . -exec touch -h -d @" + std::to_string(kMtime) + " {} + && chmod 444 ro.txt";
    ASSERT_EQ(std::system(touch.c_str()), 0);
}

void makeTar(const TestFiles::TempDir& dir, const std::string& format, const std::string& archive,
             const std::string& extra)
{
    // Packing "." puts "./" in front of the member names, so they are listed with a leading ".\".
    // The archive goes beside src, not into it, so tar does not meet its own output while reading.
    std::string cmd = "cd '" + dir.native("src") + "' && tar --format=" + format + " " + extra + " -cf '" +
                      dir.native(archive) + "' . 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Every regular file of src must come out with its bytes, mtime and
// read-only state; the Shift-JIS name comes out as UTF-8.
void compareTrees(const std::string& src, const std::string& out)
{
    const std::string sjis = TestFiles::bytes({0x95, 0x5C, 0x8E, 0xA6}) + ".txt";
    // Counts compared files so that an empty walk cannot pass. The walk follows the source tree,
    // so a missing or changed file is noticed but a surplus one in the output is not.
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
        // Links must be handled first: is_directory() and the regular-file test follow a link and
        // would treat it as its target. symlink_status looks at the name itself, so a link that
        // points nowhere would be noticed too.
        if (it->is_symlink()) {
            const std::string made = out + "/" + it->path().lexically_relative(src).string();
            EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << "links are listed, not written: " << made;
            continue;
        }
        std::string relative = it->path().lexically_relative(src).string();
        // The source name is raw CP932 bytes while the extracted one is UTF-8, so the expected
        // name is swapped here. The match works because the file sits at the top of the tree.
        if (relative == sjis)
            relative = utf8(u8"表示.txt");
        const std::string made = out + "/" + relative;
        if (it->is_directory()) {
            EXPECT_TRUE(fs::is_directory(made)) << relative;
            continue;
        }
        ++files;
        ASSERT_TRUE(fs::is_regular_file(made)) << relative;
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both files, one of
        // which is over 1.5 MB of binary data.
        EXPECT_TRUE(TestFiles::readFile(made) == TestFiles::readFile(it->path().string())) << relative;
        std::string madeCore = Lk::Platform::fromNativePath(made);
        Lk::FileTime written = 0;
        uint32_t attributes = 0;
        ASSERT_TRUE(Lk::Platform::queryLastWriteTime(madeCore, written));
        ASSERT_EQ(Lk::Platform::queryAttributes(madeCore, attributes), Lk::Platform::Query::Ok);
        // File times count 100 ns steps from 1601, and 11644473600 seconds lie between 1601 and
        // 1970. For the stamped files 13244473600 - 11644473600 gives 1600000000; the integer
        // division drops fractions of a second.
        EXPECT_EQ(written / 10000000 - 11644473600LL, static_cast<uint64_t>(kMtime)) << relative;
        // Checked in both directions: ro.txt must be read-only and the other files must not be.
        EXPECT_EQ((attributes & Lk::Attr::ReadOnly) != 0, relative == "ro.txt") << relative;
    }
    // makeTree writes seven regular files, so this floor leaves room for one fewer.
    EXPECT_GE(files, 6);
}

// The pointers lead into the archive's own entries and hold as long as the archive stays open and
// unchanged. Of two members with the same name the later one wins.
std::map<std::string, const ArchiveEntry*> byName(const Archive& archive)
{
    std::map<std::string, const ArchiveEntry*> m;
    for (const ArchiveEntry& e : archive.volumes.at(0).entries)
        m[e.name] = &e;
    return m;
}

} // namespace

// ---- real archives -----------------------------------------------------

class TarMadeByGnuTar : public ::testing::TestWithParam<const char*> {};

TEST_P(TarMadeByGnuTar, DetectedListedAndExtracted)
{
    // Both the tree and the archive are made through shell commands, so without a usable shell
    // there is nothing to check and the test is skipped rather than failed.
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "GNU tar cannot run here";
    const std::string format = GetParam();
    TestFiles::TempDir dir;
    makeTree(dir);
    makeTar(dir, format, "made.tar", "");
    // A byte-for-byte copy under an extension that says nothing about tar, so the second round
    // depends on the contents.
    fs::copy_file(dir.native("made.tar"), dir.native("made.dat"));

    for (const char* name : {"made.tar", "made.dat"}) { // by extension, then by content
        SCOPED_TRACE(name);
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dir.core(name), id));
        EXPECT_EQ(id, FormatId::Tar);
        // A tar made in one piece has no further volume, so asking for one must return false
        // without harming the open archive.
        EXPECT_FALSE(handle.openNextVolume());
        ASSERT_TRUE(handle.prepareExtractor());
        const Archive& archive = handle.archive();
        ASSERT_EQ(archive.volumes.size(), 1u);
        // The size of the whole file, with headers, padding and end blocks, not the sum of the
        // members.
        EXPECT_EQ(archive.totalFileSize, fs::file_size(dir.native(name)));

        auto entries = byName(archive);
        // Names are checked with count() first, since operator[] would insert a null pointer for a
        // missing one and the size loop below would dereference it. Listed directories end in a
        // backslash.
        ASSERT_TRUE(entries.count(".\\dir\\sub\\"));
        EXPECT_TRUE(entries[".\\dir\\sub\\"]->isDirectory());
        // For tar the method field carries the type character of the header; '5' is a directory.
        EXPECT_EQ(entries[".\\dir\\sub\\"]->method, uint32_t('5'));
        // A link is listed as its name, a bar and its target.
        ASSERT_TRUE(entries.count(".\\link|readme.txt"));
        EXPECT_EQ(entries[".\\link|readme.txt"]->flags, EntryFlag::SymbolicLink);
        ASSERT_TRUE(entries.count(".\\big.bin"));
        const ArchiveEntry& big = *entries[".\\big.bin"];
        EXPECT_EQ(big.originalSize, 1536u * 1024 + 17);
        // The packed size includes the padding: 1572881 bytes take 3073 blocks, which is 1573376.
        EXPECT_EQ(big.packedSize, (big.originalSize + 511) / 512 * 512);
        // headerOffset is the member's own header block, directly before its data, even if
        // extension headers stand in front of it.
        EXPECT_EQ(big.headerOffset + 512, big.dataOffset);
        EXPECT_EQ(big.lastWriteTime, unixTimeToFileTime(kMtime));
        // The mask checks that these bits are set and leaves others free; the hand-built headers
        // below are compared exactly.
        EXPECT_EQ(big.validFields & 0x1E1F, 0x1E1Fu);
        EXPECT_EQ(entries[".\\ro.txt"]->attributes & Attr::ReadOnly, Attr::ReadOnly);
        EXPECT_TRUE(entries.count(".\\表示.txt"));
        // ustar: the prefix field joined in front of the name.
        const std::string longName = ".\\long\\" + std::string(60, 'a') + "\\" + std::string(60, 'b') +
                                     "\\member-with-a-long-name.txt";
        EXPECT_EQ(entries.count(longName), 1u); // ustar prefix, GNU long name or pax path
        uint32_t total = 0;
        for (const auto& [n, e] : entries)
            total += e->originalSize;
        EXPECT_EQ(archive.totalOriginalSize, total);

        // Each round gets its own directory, so files from the first cannot hide a failure of the
        // second.
        const std::string out = std::string("out-") + name;
        fs::create_directory(dir.native(out));
        extractAll(handle, dir.core(out));
        compareTrees(dir.native("src"), dir.native(out));
        EXPECT_TRUE(handle.close());
        EXPECT_FALSE(handle.isOpened());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TarMadeByGnuTar, ::testing::Values("ustar", "gnu", "pax"));

// Sparse members (GNU 'S' headers, pax sparse records) and the continued
// part that opens a GNU multi-volume tape ('M') cannot be decoded; they are
// listed under their names as such, and the member after them extracts.
TEST(Tar, GnuMembersThatCannotBeDecodedAreListedAsSuch)
{
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "GNU tar cannot run here";
    TestFiles::TempDir dir;
    const std::string src = dir.native("src");
    fs::create_directories(src);
    // sparse.bin is 3 MB of hole with five bytes at offset 1000000; bs=1 makes seek count bytes
    // and notrunc keeps the full length. big.bin is sized for the tape case below.
    ASSERT_EQ(std::system(("cd '" + src + "' && truncate -s 3M sparse.bin && printf hello | dd of=sparse.bin bs=1 "
                           "seek=1000000 conv=notrunc 2>/dev/null && head -c 30000 /dev/urandom > big.bin && "
                           "echo after > after.txt")
                              .c_str()),
              0);
    // In the last case -L 20 limits a tape to 20 * 1024 = 20480 bytes. The 30000 bytes of big.bin
    // do not fit, so v1.tar takes the first part and v2.tar opens with the rest, followed by
    // after.txt.
    const struct {
        const char* archive;
        const char* command; // run in src/, "$D" is the directory of the archives
        const char* undecodable;
    } cases[] = {
        {"gnu.tar", "tar --format=gnu -S -cf \"$D/gnu.tar\" sparse.bin after.txt", "sparse.bin"},
        {"pax.tar", "tar --format=pax -S -cf \"$D/pax.tar\" sparse.bin after.txt", "sparse.bin"},
        {"v2.tar", "tar --format=gnu -c -M -L 20 -f \"$D/v1.tar\" -f \"$D/v2.tar\" big.bin after.txt", "big.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string make = "cd '" + src + "' && D='" + dir.native("") + "' && " + c.command;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dir.core(c.archive), id));
        ASSERT_TRUE(handle.prepareExtractor());
        const auto& entries = handle.archive().volumes.at(0).entries;
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, c.undecodable);
        EXPECT_EQ(entries[0].flags, EntryFlag::Unsupported);
        EXPECT_EQ(entries[1].name, "after.txt");
        EXPECT_EQ(entries[1].flags, 0u);
        // Passing shows that the reader skipped exactly the undecodable member with its sparse
        // map; a wrong length would have put this member's header or data at the wrong offset.
        EXPECT_TRUE(handle.test(0, 1));
    }
}

// Runs the built program as a separate process, so command line, settings and exit code are
// covered along with the extraction.
TEST(Tar, TheProgramExtractsATarMadeByGnuTar)
{
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "GNU tar cannot run here";
    TestFiles::TempDir dir;
    makeTree(dir);
    makeTar(dir, "ustar", "made.tar", "");
    fs::create_directory(dir.native("out"));
    // Settings past the first start; -c- keeps the members directly in out/.
    fs::create_directories(dir.native("home") + "/config/quib");
    TestFiles::writeFile(dir.native("home") + "/config/quib/settings.reg",
                         "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\r\n\"FirstRun\"=dword:00000000\r\n");
    // The two variables apply to this one command and point it at the prepared settings inside the
    // temporary directory.
    std::string cmd = "HOME='" + dir.native("home") + "' XDG_CONFIG_HOME='" + dir.native("home") + "/config' '" +
                      QUIB_BINARY + "' -i- -sd '" + dir.native("out") + "' -c- '" + dir.native("made.tar") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    compareTrees(dir.native("src"), dir.native("out"));
}

TEST(Tar, CommittedArchivesListAsGnuTarListsThem)
{
    // Entries stand in archive order, because the loop compares by index. Links and directories
    // have size 0, and extension headers do not appear: pax-global.tar has just its two files.
    const struct {
        const char* file;
        std::vector<std::pair<std::string, uint32_t>> entries;
    } cases[] = {
        {"v7.tar", {{"readme.txt", 3000}, {"data\\sample.bin", 40000}, {"表示.txt", 19987}}},
        {"gnu.tar",
         {{"readme.txt", 3000}, {"十字\\構成表.dat", 12000}, {"data\\sample.bin", 40000},
          {"hardlink.bin|data\\sample.bin", 0}, {"empty.txt", 0}}},
        {"ustar-prefix.tar",
         {{"readme.txt", 3000},
          {"usr\\share\\doc\\fixtures\\a-rather-long-directory-name-for-the-ustar-prefix-field\\a-rather-long-"
           "directory-name-for-the-ustar-prefix-field\\member-with-a-long-name.txt",
           999},
          {"ソフト\\能力.txt", 9993},
          {"link-to-readme|readme.txt", 0},
          {"ソフト\\", 0},
          {"ソフト\\能力.txt|ソフト\\能力.txt", 0}}},
        {"pax-global.tar", {{"readme.txt", 3000}, {"data\\sample.bin", 40000}}},
        {"gnu-longname.tar",
         {{"readme.txt", 3000},
          {"usr\\share\\doc\\fixtures\\a-rather-long-directory-name-for-the-ustar-prefix-field\\a-rather-long-"
           "directory-name-for-the-ustar-prefix-field\\member-with-a-long-name.txt",
           999}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dataPath(c.file), id));
        const auto& entries = handle.archive().volumes.at(0).entries;
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.entries[i].first);
            EXPECT_EQ(entries[i].originalSize, c.entries[i].second) << entries[i].name;
        }
        ASSERT_TRUE(handle.prepareExtractor());
        // Links and directories are tested too and must report success although they hold no data.
        for (uint32_t e = 0; e < entries.size(); ++e)
            EXPECT_TRUE(handle.test(0, e)) << entries[e].name;
    }
}

TEST(Tar, CommittedArchivesExtractLikeGnuTar)
{
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "GNU tar cannot run here";
    for (const char* file : {"v7.tar", "gnu.tar", "ustar-prefix.tar", "gnu-longname.tar", "pax-global.tar"}) {
        SCOPED_TRACE(file);
        TestFiles::TempDir dir;
        // The shell's tar gets the native path, while the handle opens the same file through
        // dataPath.
        const std::string native = std::string(QUIB_TEST_DATA "/tar/") + file;
        fs::create_directory(dir.native("peer"));
        fs::create_directory(dir.native("ours"));
        ASSERT_EQ(std::system(("tar -xf '" + native + "' -C '" + dir.native("peer") + "'").c_str()), 0);
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dataPath(file), id));
        ASSERT_TRUE(handle.prepareExtractor());
        extractAll(handle, dir.core("ours"));
        int compared = 0;
        for (auto it = fs::recursive_directory_iterator(dir.native("ours")); it != fs::recursive_directory_iterator();
             ++it) {
            // The walk covers our output, so members that extractAll leaves out, such as links,
            // are not looked for on the other side.
            if (!it->is_regular_file())
                continue;
            // Our names are UTF-8 from CP932; the peer wrote the raw bytes.
            std::string relative = it->path().lexically_relative(dir.native("ours")).string();
            // Turns our UTF-8 name back into the stored CP932 bytes. The replacement has to step
            // over two-byte characters: in 表 (0x95 0x5C) the second byte is no separator, and
            // changing it would miss the other side's file.
            const std::string raw = replaceChar(Platform::fromNativePath(relative), '\\', '/');
            ASSERT_TRUE(fs::exists(dir.native("peer") + "/" + raw)) << relative;
            EXPECT_TRUE(TestFiles::readFile(it->path().string()) == TestFiles::readFile(dir.native("peer") + "/" + raw))
                << relative;
            EXPECT_EQ(fs::last_write_time(it->path()), fs::last_write_time(dir.native("peer") + "/" + raw)) << relative;
            ++compared;
        }
        // pax-global.tar and gnu-longname.tar hold two regular files each, so two is the most this
        // floor can ask for.
        EXPECT_GE(compared, 2);
    }
}

TEST(Tar, DamagedArchivesFailWithTheirMessages)
{
    const struct {
        const char* file;
        uint32_t code;
    } cases[] = {
        {"tar-bad-checksum.tar", 0x5000},       // checksum mismatch
        {"tar-trailing-fragment.tar", 0x5000},  // 100 bytes where a header should start
        {"tar-truncated-data.tar", 0x5006},     // the input ends inside member data
    };
    // The tar reader is called directly because detection would turn the first file away before
    // its error code could be seen.
    for (const auto& c : cases) {
        Tar::TarArchive archive;
        EXPECT_EQ(codeOf([&] { archive.open(dataPath(c.file), 0, 0); }), c.code) << c.file;
    }
    // The damaged first header is no tar at all to detection.
    EXPECT_EQ(detect(dataPath("tar-bad-checksum.tar")).formatId, FormatId::None);
}

// ---- header rules ------------------------------------------------------

TEST(Tar, OctalFields)
{
    // Spaces and NULs are skipped wherever they stand, so "6", NUL, "4 4" reads as 0644. A field
    // with no digits is 0. One other character rejects the whole field, even after good digits, as
    // in "0008".
    const struct {
        std::string field;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0000644", true, 0644},          {" 644  ", true, 0644},        {std::string("6\0" "4 4", 5), true, 0644},
        {"", true, 0},                    {"        ", true, 0},         {"0008", false, 0},
        {"12a", false, 0},                {"-1", false, 0},              {"+7", false, 0},
        {"37777777777", true, 0xFFFFFFFF}, {"77777777777", true, 0xFFFFFFFF}, // kept to 32 bits
        {std::string("\x80\0\0\0", 4), false, 0},                              // base-256 is no octal
    };
    for (const auto& c : cases) {
        // The reader takes 12 bytes whatever the text's length, so NULs are added to keep short
        // cases inside the string.
        std::string field = c.field + std::string(12, '\0');
        // A marker value: a rejected field must leave the caller's variable untouched, not half
        // filled.
        uint32_t value = 12345;
        EXPECT_EQ(Tar::readOctal(reinterpret_cast<const uint8_t*>(field.data()), 12, value), c.ok) << c.field;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.field;
    }
}

TEST(Tar, HeaderTestAcceptsSignedAndUnsignedChecksums)
{
    Header h;
    h.name = "表示.txt"; // bytes above 0x7F: the two sums differ
    h.magic = kPosix;
    const auto kind = [](const std::string& block) {
        return Tar::testHeader(reinterpret_cast<const uint8_t*>(block.data()));
    };
    EXPECT_EQ(kind(h.block()), Tar::HeaderKind::Valid);
    h.signedChecksum = true;
    EXPECT_EQ(kind(h.block()), Tar::HeaderKind::Valid);
    // A readable number that equals neither of the two sums.
    h.checksum = "0000001\0";
    EXPECT_EQ(kind(h.block()), Tar::HeaderKind::NotAHeader);
    // Here the field itself cannot be read, since 'x' is no octal digit, and the block is rejected
    // just as for a wrong sum.
    h.checksum = std::string("0000x1\0 ", 8);
    EXPECT_EQ(kind(h.block()), Tar::HeaderKind::NotAHeader);
    std::string zeros(512, '\0');
    EXPECT_EQ(kind(zeros), Tar::HeaderKind::EndOfArchive);
    zeros.replace(148, 8, "12345670"); // only the checksum field set: still an end block
    EXPECT_EQ(kind(zeros), Tar::HeaderKind::EndOfArchive);
}

TEST(Tar, ListingRules)
{
    Header file;
    file.name = "a/b.txt";
    file.size = "00000001001"; // 513 bytes
    // No write bit in the mode makes the entry read-only.
    file.mode = "0000444";
    Header dir;
    dir.name = "d/";
    dir.type = '0'; // a trailing slash makes a directory whatever the type
    Header hard;
    hard.name = "h";
    hard.type = '1';
    hard.linkname = "a/b.txt";
    Header soft;
    soft.name = "s";
    soft.type = '2';
    soft.linkname = "../x";
    Header posix;
    posix.name = "file";
    posix.prefix = "p/q";
    posix.magic = kPosix;
    Header gnu;
    gnu.name = "g";
    gnu.magic = kGnu;
    gnu.atime = "00000000001";
    // Must stay empty, as the prefix shares its offset with the access time set above. ctime is
    // left unset too, so its field is all NULs and reads as 0.
    gnu.prefix = "";
    Header other;
    other.name = "c";
    other.type = 'C'; // below 'D': an ordinary file
    Header v7prefix;  // a prefix only counts in POSIX headers
    v7prefix.name = "v";
    v7prefix.prefix = "ignored";

    // The first member takes 512 + 1024 bytes, which puts the next header at 1536. The 18 bytes
    // after the end blocks would count as a broken header if the listing read on.
    const std::string archive = file.block() + padded(std::string(513, 'x')) + dir.block() + hard.block() +
                                soft.block() + posix.block() + gnu.block() +
                                other.block() + v7prefix.block() + kEnd + "junk after the end";
    Listed listed = listBytes(archive);
    ASSERT_EQ(listed.error, 0u);
    const auto& e = listed.entries;
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].name, "a\\b.txt");
    EXPECT_EQ(e[0].originalSize, 513u);
    EXPECT_EQ(e[0].packedSize, 1024u);
    EXPECT_EQ(e[0].attributes, Attr::ReadOnly);
    EXPECT_EQ(e[0].dataOffset, 512u);
    EXPECT_EQ(e[0].headerOffset, 0u);
    EXPECT_EQ(e[0].lastWriteTime, unixTimeToFileTime(014000000000));
    // The exact set for a header without magic. The GNU header below adds 0x60 for its two extra
    // times, although one of them is zero.
    EXPECT_EQ(e[0].validFields, 0x1E1Fu | EntryField::UnixMode);
    EXPECT_EQ(e[1].name, "d\\");
    EXPECT_EQ(e[1].attributes, Attr::Directory);
    EXPECT_EQ(e[1].method, uint32_t('5'));
    EXPECT_EQ(e[1].headerOffset, 1536u);
    EXPECT_EQ(e[2].name, "h|a\\b.txt");
    EXPECT_EQ(e[2].flags, EntryFlag::HardLink);
    EXPECT_EQ(e[3].name, "s|..\\x");
    EXPECT_EQ(e[3].flags, EntryFlag::SymbolicLink);
    EXPECT_EQ(e[4].name, "p\\q\\file");
    EXPECT_EQ(e[5].name, "g");
    EXPECT_EQ(e[5].lastAccessTime, unixTimeToFileTime(1));
    EXPECT_EQ(e[5].creationTime, 0u); // the zero one stays 0
    EXPECT_EQ(e[5].validFields, 0x1E1Fu | 0x60u | EntryField::UnixMode);
    EXPECT_EQ(e[6].method, uint32_t('C'));
    // Without the POSIX magic the bytes in the prefix field are ignored, so the name stays bare.
    EXPECT_EQ(e[7].name, "v");
}

// A pax record starts with its own length, counting the digits of that length too, so it is found
// by trying. "size" and "5" give an 8-byte body and "9 size=5". With mtime=1234567890.5 the body
// is 20 bytes: 21 fails, as two digits make 22, and 22 fits.
std::string paxRecord(const std::string& key, const std::string& value)
{
    std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

// Makes just the header, with the length of the data in its size field; the data is added by
// withData, or cut short on purpose. The types share one name, so it is the type that decides the
// handling.
Header extension(char type, const std::string& data)
{
    Header h;
    h.name = "././@LongLink";
    h.type = type;
    char size[16];
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
    h.size = size;
    return h;
}

std::string withData(char type, const std::string& data) { return extension(type, data).block() + padded(data); }

// Extension headers change the member after them (or, 'g', every later one)
// and are never listed themselves.
TEST(Tar, ExtensionHeadersApplyToTheMembersAfterThem)
{
    Header plain;
    plain.name = "short";
    plain.size = "00000000000";
    Header link = plain;
    link.type = '2';
    link.linkname = "t";
    Header sparse = plain;
    sparse.name = "sparse";
    sparse.type = 'S';
    sparse.size = "00000000004";
    std::string sparseBlock = sparse.block();
    // Header has no field for this byte, so it is set in the finished block, which makes the
    // stored checksum wrong until it is redone below.
    sparseBlock[482] = 1; // one sparse map block follows; it says no more follow
    // The old digits must be blanked to spaces first, or they would go into the new sum.
    sparseBlock.replace(148, 8, "        ");
    int sum = 0;
    for (char c : sparseBlock)
        sum += static_cast<unsigned char>(c);
    char field[16];
    std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum));
    sparseBlock.replace(148, 8, std::string(field, 6) + '\0' + ' ');
    Header multi = plain;
    multi.name = "cont";
    multi.type = 'M';
    multi.size = "00000000003";

    const std::string longName = std::string(150, 'n') + "/file";
    const std::string utf8Path = utf8(u8"dir/café/日本.txt");
    // The first member's header says size 0 but a data block follows: unless the pax size counts,
    // "12345" would be taken for a header. The long name ends in NUL and the long link name does
    // not, and both must work. The plain member at the end shows that no earlier extension
    // lingers.
    const std::string archive =
        withData('g', paxRecord("mtime", "1234567890.5")) +
        withData('x', paxRecord("path", utf8Path) + paxRecord("size", "5")) + plain.block() + padded("12345") +
        withData('L', longName + '\0') + plain.block() +              // GNU long name
        withData('K', "long/target") + link.block() +                  // GNU long link name
        withData('x', paxRecord("linkpath", "pax/target")) + link.block() +
        extension('V', "").block() +                                    // a volume label: skipped
        sparseBlock + std::string(512, '\0') + padded("data") +        // map block, then the data
        multi.block() + padded("abc") +
        withData('x', paxRecord("GNU.sparse.major", "1")) + plain.block() +
        plain.block() + kEnd;
    Listed listed = listBytes(archive);
    ASSERT_EQ(listed.error, 0u);
    const auto& e = listed.entries;
    ASSERT_EQ(e.size(), 8u);
    const std::string paxName = utf8ToCore(utf8(u8"dir\\café\\日本.txt"));
    EXPECT_EQ(e[0].name, paxName); // pax paths are UTF-8
    EXPECT_EQ(e[0].originalSize, 5u);                          // over the header's 0
    // The fraction of the pax time, .5 here, is dropped.
    EXPECT_EQ(e[0].lastWriteTime, unixTimeToFileTime(1234567890));
    EXPECT_EQ(e[1].name, std::string(150, 'n') + "\\file");
    EXPECT_EQ(e[1].originalSize, 0u); // the 'x' size was for the member before
    EXPECT_EQ(e[2].name, "short|long\\target");
    EXPECT_EQ(e[2].flags, EntryFlag::SymbolicLink);
    EXPECT_EQ(e[3].name, "short|pax\\target");
    EXPECT_EQ(e[4].name, "sparse");
    EXPECT_EQ(e[4].flags, EntryFlag::Unsupported);
    // 512 bytes of header and 512 of map; without counting the map the data would start one block
    // early.
    EXPECT_EQ(e[4].dataOffset, e[4].headerOffset + 1024); // after the map block
    EXPECT_EQ(e[5].name, "cont");
    EXPECT_EQ(e[5].flags, EntryFlag::Unsupported);
    EXPECT_EQ(e[6].flags, EntryFlag::Unsupported); // pax sparse
    EXPECT_EQ(e[7].name, "short");
    EXPECT_EQ(e[7].flags, 0u);
    for (const ArchiveEntry& entry : e)
        EXPECT_EQ(entry.lastWriteTime, unixTimeToFileTime(1234567890)) << entry.name; // 'g' holds for all

    // An empty 'x' value takes a 'g' record back for one member.
    Listed reset = listBytes(withData('g', paxRecord("mtime", "1234567890")) + withData('x', paxRecord("mtime", "")) +
                             plain.block() + plain.block() + kEnd);
    ASSERT_EQ(reset.entries.size(), 2u);
    EXPECT_EQ(reset.entries[0].lastWriteTime, unixTimeToFileTime(014000000000)); // the header's own
    EXPECT_EQ(reset.entries[1].lastWriteTime, unixTimeToFileTime(1234567890));

    // A damaged extension: its data runs past the end of the file.
    Header cut = extension('x', std::string(2000, 'r'));
    // The header promises 2000 bytes and 600 follow, which gives the same code as member data cut
    // short.
    EXPECT_EQ(listBytes(cut.block() + std::string(600, 'r')).error, 0x5006u);
}

// Stored names are decided once for the archive: UTF-8 only when every name
// is valid UTF-8 and one has a multi-byte character.
TEST(Tar, StoredNamesAreDecodedAsTheWholeArchiveLooks)
{
    // Valid in both encodings, so this name alone cannot settle the question; the other names in
    // the archive do.
    const std::string halfwidth = TestFiles::bytes({0xC2, 0xBD});        // ﾂｽ in CP932, ½ in UTF-8
    const std::string sjis = TestFiles::bytes({0x95, 0x5C, 0x8E, 0xA6}); // 表示: not UTF-8
    const std::string korean = utf8(u8"한국어");
    const std::string half = utf8ToCore(utf8(u8"½"));
    const std::string smallA = utf8ToCore(utf8(u8"ぁ")) + "\\b";
    // If the listing failed the result would be empty, so the comparison below fails as well.
    const auto names = [](std::vector<std::string> stored) {
        std::string archive;
        for (const std::string& name : stored) {
            Header h;
            h.name = name;
            archive += h.block();
        }
        std::vector<std::string> out;
        for (const ArchiveEntry& e : listBytes(archive + kEnd).entries)
            out.push_back(e.name);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names({halfwidth, sjis}), (V{halfwidth, sjis}));         // CP932 as stored
    // The same bytes as above, but the other name is ASCII and so valid UTF-8; now the whole
    // archive counts as UTF-8.
    EXPECT_EQ(names({halfwidth, "a.txt"}), (V{half, "a.txt"}));
    EXPECT_EQ(names({korean + "/x", "a"}), (V{utf8ToCore(korean) + "\\x", "a"}));
    EXPECT_EQ(names({"plain", "ascii"}), (V{"plain", "ascii"}));
    // UTF-8 bytes that a CP932 scan would take as a lead byte before '/'.
    const std::string smallAStored = utf8(u8"ぁ/b");
    // ぁ is E3 81 81 in UTF-8. Read as CP932, E3 81 forms one character and the last 81 takes the
    // slash with it, so the separator would be lost.
    EXPECT_EQ(names({smallAStored}), (V{smallA}));
}

TEST(Tar, ListingStopsAndFails)
{
    Header ok;
    ok.name = "ok";
    const std::string good = ok.block();
    const auto errorOf = [](const std::string& bytes) { return listBytes(bytes).error; };

    // No end blocks at all: the listing ends with the file.
    EXPECT_EQ(listBytes(good).entries.size(), 1u);
    // A block whose name starts with NUL ends the listing, checksum or not.
    std::string emptyName(512, '\0');
    emptyName.replace(100, 20, "garbage garbage garb");
    Listed stopped = listBytes(good + emptyName + "more bytes that are never read");
    EXPECT_EQ(stopped.error, 0u);
    EXPECT_EQ(stopped.entries.size(), 1u);
    // 1 to 511 bytes where a header should start.
    EXPECT_EQ(errorOf(good + std::string(100, '\0')), 0x5000u);
    // One byte short of a block still fails, whatever the bytes are: the 100 NULs above are no end
    // block either.
    EXPECT_EQ(errorOf(good + std::string(511, 'x')), 0x5000u);
    // A second header with a broken checksum.
    Header bad = ok;
    bad.checksum = "0000000\0";
    EXPECT_EQ(errorOf(good + bad.block() + kEnd), 0x5000u);
    // A rejected byte in mode, size or mtime, and in the GNU times.
    for (int field = 0; field < 5; ++field) {
        Header h = ok;
        // The last two rounds need the GNU magic, as the extra times are read in GNU headers. The
        // checksum is made over the broken field and so is right; the digit 8 alone causes the
        // error.
        h.magic = kGnu;
        std::string broken = "0000008";
        (field == 0 ? h.mode : field == 1 ? h.size : field == 2 ? h.mtime : field == 3 ? h.atime : h.ctime) = broken;
        EXPECT_EQ(errorOf(h.block() + kEnd), 0x5000u) << field;
    }
    // Base-256 sizes of big members are no octal numbers.
    Header base256 = ok;
    // The length must be given because of the NULs inside. As base-256 the field would mean
    // 0x1000, or 4096 bytes, but its first byte, 0x80, is rejected like a bad digit.
    base256.size = std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12);
    EXPECT_EQ(errorOf(base256.block() + kEnd), 0x5000u);
    // GNU extension headers, 'D' to 'V', other than the ones applied.
    for (char type : {'D', 'N', 'U'}) {
        Header h = ok;
        h.type = type;
        EXPECT_EQ(errorOf(good + h.block() + kEnd), 0x5002u) << type;
    }
    // 'C' and 'W' lie just outside the 'D' to 'V' range and list without error, as do '7' and NUL.
    // 'g' and 'x' are applied, here with no data at all.
    for (char type : {'C', 'W', 'g', 'x', '7', '\0'}) {
        Header h = ok;
        h.type = type;
        EXPECT_EQ(errorOf(h.block() + kEnd), 0u) << int(type);
    }
    // Data cut short.
    Header sized = ok;
    sized.size = "00000002000"; // 1024 bytes
    EXPECT_EQ(errorOf(sized.block() + std::string(600, 'x')), 0x5006u);
    // The data is complete and the file ends on a block boundary, so missing end blocks are no
    // error.
    EXPECT_EQ(errorOf(sized.block() + std::string(1024, 'x')), 0u);
}

TEST(Tar, ExtractsMembersInAnyOrderAndAnEmptyLastMember)
{
    Header a, b, empty;
    a.name = "a";
    a.size = "00000000005";
    b.name = "b";
    b.size = "00000001400"; // 768 bytes
    empty.name = "empty";
    const std::string bData = pseudoRandom(768, 9);
    // The empty member is the last block of the file, without end blocks.
    const std::string archive = a.block() + padded("hello") + b.block() + padded(bData) + empty.block();
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("t.tar"), archive);
    ArchiveHandle handle;
    Lk::FormatId id = Lk::FormatId::None;
    ASSERT_TRUE(handle.open(dir.core("t.tar"), id));
    ASSERT_TRUE(handle.prepareExtractor());
    // Backwards first and then one member again, so each extraction has to find its own start and
    // cannot rely on where the last one stopped.
    for (uint32_t e : {2u, 1u, 0u, 1u})
        ASSERT_TRUE(handle.extract(0, e, dir.core("out" + std::to_string(e))));
    EXPECT_EQ(TestFiles::readFile(dir.native("out0")), "hello");
    EXPECT_EQ(TestFiles::readFile(dir.native("out1")), bData);
    EXPECT_EQ(TestFiles::readFile(dir.native("out2")), "");
    // Progress belongs to the last extraction alone: 768 bytes for member 1, not the sum over the
    // four calls.
    EXPECT_EQ(handle.progress().total.load(), 768u);
    EXPECT_EQ(handle.progress().done.load(), 768u);

    // The flag stays set until it is cleared, and work started meanwhile ends with the cancel
    // code. After clearing, the same handle works again without being reopened.
    handle.cancelFlag().set();
    EXPECT_EQ(codeOf([&] { handle.test(0, 1); }), 0x2001u);
    handle.cancelFlag().clear();
    EXPECT_TRUE(handle.test(0, 1));
}
