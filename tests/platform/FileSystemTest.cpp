// The POSIX file-system layer: mapping (empty and oversized files),
// attributes, times and the ordered directory search.
#include "platform/FileSystem.h"
#include "archive/TestFiles.h"

#include "archive/Error.h"
#include "../archive/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lk;
using TestFiles::utf8;

namespace {

using TestFiles::codeOf;

// A sparse file of the given size: no disk blocks are used.
bool makeSparse(const std::string& native, off_t size)
{
    int fd = open(native.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // Growing an empty file with ftruncate leaves one hole that reads as zeros. The result is kept
    // rather than returned at once, so the descriptor is closed on failure too.
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

} // namespace

TEST(FileSystem, MapFileReadsTheWholeFile)
{
    TestFiles::TempDir dir;
    // One name in two encodings: UTF-8 for the system, CP932 for the layer under test. The second
    // CP932 byte of 表 is 0x5C, the backslash, so a conversion working on bytes instead of
    // characters would look for a different path.
    TestFiles::writeFile(dir.native(utf8(u8"表.bin")), "hello");
    auto mapped = Platform::mapFile(dir.core("表.bin"));
    ASSERT_EQ(mapped->size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), 5), "hello");

    // mmap rejects a length of zero, so an empty file needs its own handling. The result must
    // still be an object that can be dereferenced, with size 0.
    TestFiles::writeFile(dir.native("empty"), "");
    EXPECT_EQ(Platform::mapFile(dir.core("empty"))->size(), 0u);
}

TEST(FileSystem, MapFileRefusesWhatItCannotRead)
{
    TestFiles::TempDir dir;
    EXPECT_EQ(codeOf([&] { Platform::mapFile(dir.core("missing")); }), 0x1000u);
    // On POSIX a read-only open of a directory succeeds, so a failed open alone cannot produce
    // this code.
    EXPECT_EQ(codeOf([&] { Platform::mapFile(dir.core()); }), 0x1000u); // a directory
    // 4 GiB and more: refused whole instead of read through the low 32 bits.
    for (off_t size : {off_t(0x100000000LL), off_t(0x100000005LL)}) {
        // Cut to 32 bits these sizes become 0 and 5, which would pass for an empty file and a
        // five-byte one.
        ASSERT_TRUE(makeSparse(dir.native("big"), size));
        EXPECT_EQ(codeOf([&] { Platform::mapFile(dir.core("big")); }), 0x1002u) << size;
    }
}

TEST(FileSystem, AttributesAndSizes)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("f"), "12345");
    TestFiles::writeFile(dir.native(".hidden"), "");
    uint32_t a = 0;
    ASSERT_EQ(Platform::queryAttributes(dir.core("f"), a), Platform::Query::Ok);
    EXPECT_EQ(a, Attr::Archive);
    ASSERT_EQ(Platform::queryAttributes(dir.core(".hidden"), a), Platform::Query::Ok);
    EXPECT_EQ(a, Attr::Archive | Attr::Hidden);
    ASSERT_EQ(Platform::queryAttributes(dir.core(), a), Platform::Query::Ok);
    // Only the directory bit is compared; other attributes of the temporary directory are left
    // open.
    EXPECT_EQ(a & Attr::Directory, Attr::Directory);
    EXPECT_EQ(Platform::queryAttributes(dir.core("none"), a), Platform::Query::NotFound);

    ASSERT_TRUE(Platform::setAttributes(dir.core("f"), Attr::ReadOnly));
    ASSERT_EQ(Platform::queryAttributes(dir.core("f"), a), Platform::Query::Ok);
    // Archive comes back although only ReadOnly was set.
    EXPECT_EQ(a, Attr::Archive | Attr::ReadOnly);
    struct stat st;
    ASSERT_EQ(stat(dir.native("f").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; read-only clears all three.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(Platform::setAttributes(dir.core("f"), Attr::Archive));
    ASSERT_EQ(stat(dir.native("f").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    uint64_t size = 0;
    ASSERT_EQ(Platform::queryFileSize(dir.core("f"), size), Platform::Query::Ok);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(Platform::queryFileSize(dir.core("none"), size), Platform::Query::NotFound);
}

TEST(FileSystem, FileTimesAreStoredToTheSecondAndBelow)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("f"), "x");
    // Units of 100 ns since 1601; the second term is the distance to 1970. The remainder 1234567
    // is 0.1234567 s, hence 123456700 ns below.
    const FileTime write = 1'000'000'000ull * 10'000'000 + 116444736000000000ull + 1234567; // sub-second part
    // 50,000,000 units are 5 s.
    const FileTime access = write + 50'000'000;
    ASSERT_TRUE(Platform::setFileTimes(dir.core("f"), 0, access, write));
    struct stat st;
    ASSERT_EQ(stat(dir.native("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'005);
    // Zero leaves a time alone.
    ASSERT_TRUE(Platform::setFileTimes(dir.core("f"), 0, 0, write + 10'000'000));
    ASSERT_EQ(stat(dir.native("f").c_str(), &st), 0);
    // The second call added 10,000,000 units, one second, to the write time and passed zero for
    // the access time, which keeps its earlier value.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'001);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'005);
}

TEST(FileSystem, DirectorySearchIsOrderedAndCaseBlind)
{
    TestFiles::TempDir dir;
    for (const char* name : {"b.TXT", "a.txt", "c.dat", "A[x].txt"})
        TestFiles::writeFile(dir.native(name), "12");
    std::filesystem::create_directory(dir.native("sub.txt"));
    auto names = [&](const std::string& pattern) {
        std::vector<std::string> out;
        // The search may be null, so the loop tests it before calling next; null and exhausted
        // searches both give an empty list.
        auto search = Platform::findFiles(dir.core(pattern));
        Platform::FindData data;
        while (search && search->next(data))
            out.push_back(data.name);
        return out;
    };
    // Matching ignores case but sorting goes by byte: 'A' (0x41) precedes 'a' (0x61). With case
    // folded, '.' (0x2E) would sort before '[' (0x5B) and a.txt would lead.
    EXPECT_EQ(names("*.txt"), (std::vector<std::string>{"A[x].txt", "a.txt", "b.TXT", "sub.txt"}));
    EXPECT_EQ(names("?.txt"), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(names("A.TXT"), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(names("*"), names("*.*"));
    // Four files and one directory; "." and ".." are not reported.
    EXPECT_EQ(names("*").size(), 5u);
    EXPECT_TRUE(names("z*").empty());
    // A missing directory gives null, not a search without results.
    EXPECT_EQ(Platform::findFiles(dir.core("none\\*")), nullptr);

    // A pattern without wildcards finds the entry itself, so the search also serves to read one
    // entry's details.
    auto search = Platform::findFiles(dir.core("sub.txt"));
    Platform::FindData data;
    ASSERT_TRUE(search && search->next(data));
    EXPECT_EQ(data.attributes & Attr::Directory, Attr::Directory);
    search = Platform::findFiles(dir.core("c.dat"));
    ASSERT_TRUE(search && search->next(data));
    EXPECT_EQ(data.size, 2u);
    EXPECT_NE(data.lastWriteTime, 0u);
}
