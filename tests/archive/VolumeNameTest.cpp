// Next-volume names: the case of the current name, and the lookup of a
// volume whose name differs only in letter case.
#include "archive/VolumeName.h"

#include "TestFiles.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

using namespace Lk;
using namespace TestFiles;

TEST(VolumeName, LetterInTheCaseOfTheName)
{
    struct Case {
        const char* name;
        char letter;
        char expected;
    };
    const Case cases[] = {
        {"x.arj", 'a', 'a'},  {"X.ARJ", 'a', 'A'}, {"X.arj", 'a', 'a'}, {"x.ARJ", 'A', 'A'},
        {"Set.Arj", 'a', 'a'}, {"X.001", 'a', 'A'}, {"x.001", 'A', 'a'}, {"DATA", 't', 'T'},
        {"data", 'T', 't'},   {"1.2", 'r', 'r'},   {"X.RAR", '0', '0'},
        // 0x83 0x41 is one double-byte character: its trail byte is no letter A.
        {"\x83\x41.001", 'a', 'a'}, {"\x83\x41Z.001", 'a', 'A'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(letterInCaseOf(c.name, c.letter), c.expected) << c.name;
}

TEST(VolumeName, ExactThenTheOneEntryThatMatchesWithoutCase)
{
    TempDir dir;
    for (const char* name : {"set.a01", "Pair.R00", "PAIR.r00", "AB.R00"})
        writeFile(dir.native(name), "x");
    ASSERT_TRUE(Platform::createDirectory(dir.core("DIR.A01")));
    const std::string d = dir.core() + "\\";
    struct Case {
        const char* wanted;
        const char* found; // "" for none
    };
#ifdef _WIN32
    // The file system itself ignores letter case: every spelling of a name
    // opens the one file (PAIR.r00 was Pair.R00 written again).
    const Case cases[] = {
        {"set.a01", "set.a01"}, {"SET.A01", "SET.A01"}, {"Pair.R00", "Pair.R00"}, {"pair.r00", "pair.r00"},
        {"A?.R00", ""},  // a name is never a wildcard
        {"dir.a01", ""}, // a directory is no volume
        {"none.a01", ""},
    };
#else
    const Case cases[] = {
        {"set.a01", "set.a01"}, // exact
        {"SET.A01", "set.a01"}, // the only case-blind match
        {"Pair.R00", "Pair.R00"}, {"pair.r00", ""}, // two match without case: neither
        {"A?.R00", ""},  // a name is never a wildcard
        {"dir.a01", ""}, // a directory is no volume
        {"none.a01", ""},
    };
#endif
    for (const Case& c : cases)
        EXPECT_EQ(findVolumeFile(d, c.wanted), *c.found ? d + c.found : std::string()) << c.wanted;
}
