// The file-system helpers over a temporary directory, and the DOS time
// conversion through the local time zone (TZ is set by the tests).
#include "Application/Path.h"
#include "archive/TestFiles.h"

#include "archive/Error.h"
#include "../archive/TestFiles.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include "support/System.h"

using namespace Lk;
using TestFiles::utf8;

namespace {

using TestFiles::codeOf;

// Sets TZ for the lifetime of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // The text is copied at once because changing the environment may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        Lk::TestSupport::setEnvironment("TZ", tz);
        // The C library can keep using the earlier zone rules after the variable changes, so each
        // change is followed by a reload.
        Lk::TestSupport::reloadTimeZone();
    }
    ~TimeZone()
    {
        Lk::TestSupport::setEnvironment("TZ", m_had ? m_old.c_str() : nullptr);
        Lk::TestSupport::reloadTimeZone();
    }

private:
    std::string m_old;
    // Tells a TZ that was set but empty from one that was not set at all; m_old is empty in both
    // cases.
    bool m_had = false;
};

// Packs the date into the high word and the time into the low one, with seconds halved: 2020-02-29
// 12:34:56 gives 0x505D and 0x645C. Fields are not range-checked, which lets the tests below build
// impossible dates; 13, 24 and 60 still fit their bit fields.
uint32_t dosDateTime(int year, int month, int day, int hour, int minute, int second)
{
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
    uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

// Takes 64 bits because the latest DOS date lies beyond the range of an unsigned 32-bit Unix time.
FileTime fromUnix(int64_t seconds) { return static_cast<FileTime>(seconds) * 10000000u + kUnixEpochFileTime; }

} // namespace

TEST(PathFiles, ExistenceQueries)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("file"), "x");
    ASSERT_TRUE(Platform::createDirectory(dir.core("表")));
    std::error_code noLinks; // a platform without symbolic links skips the last checks
    // The error_code overload reports failure through noLinks instead of throwing, so the checks
    // before the link ones still run.
    std::filesystem::create_symlink("loop", dir.native("loop"), noLinks);

    EXPECT_TRUE(isDirectory(dir.core()));
    EXPECT_FALSE(isExistingFile(dir.core()));
    EXPECT_TRUE(isExistingFile(dir.core("file")));
    EXPECT_FALSE(isDirectory(dir.core("file")));
    EXPECT_TRUE(isDirectory(dir.core("表")));
    EXPECT_TRUE(isDirectory(dir.core("表\\")));
    EXPECT_FALSE(isExistingFile(dir.core("missing")));
    // A missing parent counts as a plain "no", just like a missing last component, and not as an
    // error.
    EXPECT_FALSE(isDirectory(dir.core("missing\\deeper")));
    EXPECT_FALSE(isExistingFile(dir.core("file\\below-a-file"))); // path-not-found
    // Any other failure of the query is an error (a link that points at itself).
    if (noLinks)
        return;
    EXPECT_EQ(codeOf([&] { isExistingFile(dir.core("loop")); }), 0x1008u);
    EXPECT_EQ(codeOf([&] { isDirectory(dir.core("loop")); }), 0x1008u);
}

TEST(PathFiles, CreateDirectoryTreeCreatesEveryPrefixBeforeABackslash)
{
    TestFiles::TempDir dir;
    EXPECT_FALSE(createDirectoryTree(""));
    EXPECT_TRUE(createDirectoryTree(dir.core("a\\b\\")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("a/b")));
    // The part after the last backslash is taken as a file name, so c and d are made but "file" is
    // not. "a\b\" above ends in a separator, so there b is made too.
    EXPECT_TRUE(createDirectoryTree(dir.core("c\\d\\file")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("c/d")));
    EXPECT_FALSE(std::filesystem::exists(dir.native("c/d/file")));
    EXPECT_TRUE(createDirectoryTree(dir.core("表\\ソ\\能.txt")));
    uint32_t attributes = 0;
    ASSERT_EQ(Platform::queryAttributes(dir.core("表\\ソ"), attributes), Platform::Query::Ok);
    EXPECT_TRUE(attributes & Attr::Directory);
    EXPECT_TRUE(createDirectoryTree(dir.core("a\\b\\"))); // existing: fine

    // A file where a directory is needed raises an error; the false result is seen here only for
    // the empty path.
    TestFiles::writeFile(dir.native("plain"), "x");
    EXPECT_EQ(codeOf([&] { createDirectoryTree(dir.core("plain\\sub\\f")); }), 0x1005u);
}

TEST(PathFiles, TrueNameTakesStoredNamesAndFirstMatches)
{
    TestFiles::TempDir dir;
    // data2 is written before data1, so the wildcard cases fail if matches come back in creation
    // order.
    for (const char* name : {"Readme.TXT", "data2.bin", "data1.bin", "a[1].txt", "zz"})
        TestFiles::writeFile(dir.native(name), "x");
    std::filesystem::create_directory(dir.native("Sub"));
    TestFiles::writeFile(dir.native("Sub/b.dat"), "x");
    TestFiles::writeFile(dir.native("Sub/a.dat"), "x");
    TestFiles::writeFile(dir.native(utf8(u8"表示.txt")), "x");

    // The expected paths are built on this result rather than on dir.core(), so the cases compare
    // only what follows the root.
    const std::string root = trueName(dir.core());
    EXPECT_EQ(Platform::toNativePath(root), dir.native());
    const struct {
        std::string in, out;
    } cases[] = {
        {"readme.txt", "Readme.TXT"},
        {"data?.bin", "data1.bin"},
        {"*.bin", "data1.bin"},
        {"a[1]*", "a[1].txt"}, // brackets are plain characters
        {"sub\\*", "Sub\\a.dat"},
        {"SUB\\", "Sub\\"},
        {"表*", "表示.txt"},
        {"表?.txt", "表示.txt"}, // '?' is one character, not one byte
        {"*.*", "Readme.TXT"},
    };
    // "*.*" yields "Readme.TXT" and not "a[1].txt": the expected order is by byte value, with
    // capitals before small letters.
    for (const auto& c : cases)
        EXPECT_EQ(trueName(root + "\\" + c.in), root + "\\" + c.out) << c.in;
    EXPECT_EQ(codeOf([&] { trueName(root + "\\nothing.txt"); }), 0x1009u);
    // A missing component in the middle gives the same error as a missing last one.
    EXPECT_EQ(codeOf([&] { trueName(root + "\\nothing\\x"); }), 0x1009u);
}

TEST(PathFiles, MakeAbsolute)
{
    std::string current = Platform::currentDirectory();
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(makeAbsolute("x\\..\\y"), current + "\\y");
    // Rooted: on the current drive where there are drives, and as it stands elsewhere.
    EXPECT_EQ(makeAbsolute("\\a\\.\\b\\..\\c"), Platform::currentDrive() + "\\a\\c");
    EXPECT_EQ(makeAbsolute("C:\\a\\..\\b"), "C:\\b");
    // No trailing backslash here, whereas combinePath leaves one when its relative part is ".".
    EXPECT_EQ(makeAbsolute("."), current);
}

TEST(PathFiles, DosTimesGoThroughTheLocalTimeZone)
{
    if (!TestSupport::localTimeFollowsTz())
        GTEST_SKIP() << "the local time follows the system's time zone here, not TZ";
    const uint32_t newYear1980 = dosDateTime(1980, 1, 1, 0, 0, 0);
    FileTime t = 1;
    {
        // Scoped so that the destructor puts the former zone back before the next block sets its
        // own.
        TimeZone tz("UTC0");
        ASSERT_TRUE(dosTimeToFileTime(newYear1980, t));
        EXPECT_EQ(t, fromUnix(315532800));
        // The last moment the format can hold: seven bits of year reach 1980 + 127, and seconds go
        // in steps of two.
        ASSERT_TRUE(dosTimeToFileTime(dosDateTime(2107, 12, 31, 23, 59, 58), t));
        EXPECT_EQ(t, fromUnix(4354819198));
        ASSERT_TRUE(dosTimeToFileTime(dosDateTime(2020, 2, 29, 12, 34, 56), t));
        EXPECT_EQ(t, fromUnix(1582979696));
    }
    {
        // POSIX zone strings count west as positive, so "-9" is nine hours ahead of UTC and local
        // midnight falls nine hours earlier in UTC.
        TimeZone tz("JST-9");
        ASSERT_TRUE(dosTimeToFileTime(newYear1980, t));
        EXPECT_EQ(t, fromUnix(315532800 - 9 * 3600));
    }
    {
        // Noon on 1 July is 10:00 UTC, but noon on 1 January is 11:00 UTC, so the offset must come
        // from the date converted and not from today's.
        TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3"); // summer time counts for a summer date
        ASSERT_TRUE(dosTimeToFileTime(dosDateTime(2020, 7, 1, 12, 0, 0), t));
        EXPECT_EQ(t, fromUnix(1593604800 - 2 * 3600));
        ASSERT_TRUE(dosTimeToFileTime(dosDateTime(2020, 1, 1, 12, 0, 0), t));
        EXPECT_EQ(t, fromUnix(1577880000 - 3600));
    }
    TimeZone tz("UTC0");
    // The C library's mktime would roll 30 February over into March, so such dates need an
    // explicit check. 2100 is no leap year, being divisible by 100 but not by 400. The final 0 has
    // month and day zero.
    const uint32_t invalid[] = {
        dosDateTime(2020, 0, 1, 0, 0, 0),   dosDateTime(2020, 13, 1, 0, 0, 0), dosDateTime(2020, 1, 0, 0, 0, 0),
        dosDateTime(2020, 2, 30, 0, 0, 0),  dosDateTime(2021, 2, 29, 0, 0, 0), dosDateTime(2100, 2, 29, 0, 0, 0),
        dosDateTime(2020, 4, 31, 0, 0, 0),  dosDateTime(2020, 1, 1, 24, 0, 0), dosDateTime(2020, 1, 1, 0, 60, 0),
        dosDateTime(2020, 1, 1, 0, 0, 60),  0,
    };
    for (uint32_t value : invalid) {
        // Reset each round so the check below proves that a failure writes zero, and does not
        // merely see what the previous round left.
        t = 1;
        EXPECT_FALSE(dosTimeToFileTime(value, t)) << std::hex << value;
        EXPECT_EQ(t, 0u) << std::hex << value;
    }
}
