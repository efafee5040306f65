// The CP932 path helpers as tables of cases. Plain literals are CP932 here:
// 表 ソ 能 are 0x95 0x5C, 0x83 0x5C, 0x94 0x5C, so each hides a backslash in
// its second byte; ア is 0x83 0x41, hiding an 'A'.
#include "Application/Path.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lk;

namespace {
// Joined with real separators in the tables below, these put a hidden 0x5C right beside a true
// backslash, which a byte-wise scan cannot tell apart.
const std::string kHyo = "表", kSo = "ソ", kNou = "能", kA = "ア";
}

// Fails when the build encodes plain literals in something other than CP932; the tables built on
// these strings would then hold no hidden backslashes and prove nothing about them.
TEST(Path, TheJapaneseLiteralsHideSeparators)
{
    ASSERT_EQ(kHyo, "\x95\x5C");
    ASSERT_EQ(kSo, "\x83\x5C");
    ASSERT_EQ(kNou, "\x94\x5C");
    ASSERT_EQ(kA, "\x83\x41");
}

TEST(Path, PathKind)
{
    // Kind 4 needs two backslashes with something after them, so a bare pair falls to 0 like the
    // empty string. Kind 2 needs a letter before the colon: "1:" and 表 with a colon are plain
    // relative names, kind 1.
    const struct {
        std::string path;
        int kind;
    } cases[] = {
        {"", 0},          {"\\\\", 0},      {"\\\\x", 4},   {"\\\\srv\\s", 4}, {"\\", 3}, {"\\a", 3},
        {"x:", 2},        {"C:\\x", 2},     {"1:", 1},      {"a", 1},          {"a\\b", 1},
        {kHyo, 1},        {kHyo + ":", 1},  {".\\x", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathKind(c.path), c.kind) << c.path;
}

TEST(Path, NameParts)
{
    // A file right under the root has an empty directory even when the separator is asked for. A
    // path without a dot has an empty stem, not its whole name, and numberedName below shows the
    // same result.
    const struct {
        std::string path, fileName, directory, directoryWithSeparator, extension, extensionWithDot, stem;
    } cases[] = {
        {"C:\\dir\\a.tar.gz", "a.tar.gz", "C:\\dir", "C:\\dir\\", "gz", ".gz", "C:\\dir\\a.tar"},
        {"\\file", "file", "", "", "", "", ""},
        {"README", "README", "", "", "", "", ""},
        {"a\\", "", "a", "a\\", "", "", ""},
        {kHyo, kHyo, "", "", "", "", ""},                       // never split at its second byte
        {"d\\" + kHyo + kSo, kHyo + kSo, "d", "d\\", "", "", ""},
        {kNou + "\\" + kSo + ".txt", kSo + ".txt", kNou, kNou + "\\", "txt", ".txt", kNou + "\\" + kSo},
        {"x.y\\z", "z", "x.y", "x.y\\", "y\\z", ".y\\z", "x"}, // the extension search takes the whole string
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileNamePart(c.path), c.fileName);
        EXPECT_EQ(directoryPart(c.path, false), c.directory);
        EXPECT_EQ(directoryPart(c.path, true), c.directoryWithSeparator);
        EXPECT_EQ(extensionPart(c.path, false), c.extension);
        EXPECT_EQ(extensionPart(c.path, true), c.extensionWithDot);
        // Only the last extension goes and the directory stays: "C:\dir\a.tar.gz" becomes
        // "C:\dir\a.tar".
        EXPECT_EQ(removeExtension(c.path), c.stem);
    }
}

TEST(Path, TrailingSeparatorAndLastComponent)
{
    // The last byte is 0x5C but belongs to the character, so comparing only the final byte would
    // give the wrong answer.
    EXPECT_FALSE(endsWithChar(kHyo, '\\'));
    EXPECT_TRUE(endsWithChar(kHyo + "\\", '\\'));
    EXPECT_FALSE(endsWithChar("", '\\'));
    std::string p = "dir\\" + kSo;
    ensureTrailingBackslash(p);
    EXPECT_EQ(p, "dir\\" + kSo + "\\");
    // The first call had to add a backslash although ソ already ends in 0x5C; this second one must
    // find the real separator and add nothing.
    ensureTrailingBackslash(p);
    EXPECT_EQ(p, "dir\\" + kSo + "\\");

    // The drive's colon is dropped along with the separator, which leaves a usable name.
    EXPECT_EQ(lastComponentName("C:\\"), "C");
    EXPECT_EQ(lastComponentName("C:\\a\\b\\"), "b");
    EXPECT_EQ(lastComponentName("\\home\\" + kHyo + "\\"), kHyo);
}

TEST(Path, CharacterWiseEditsAndSearches)
{
    EXPECT_EQ(replaceChar("a/b/" + kHyo, '/', '\\'), "a\\b\\" + kHyo);
    EXPECT_EQ(replaceChar(kHyo + "\\x", '\\', '/'), kHyo + "/x");
    // The trail byte of ア is 0x41; lowering it to 0x61 would turn it into a different character.
    EXPECT_EQ(toLowerAscii("ABC" + kA + "Z"), "abc" + kA + "z");
    EXPECT_EQ(toUpperAscii("abc" + kA + "z"), "ABC" + kA + "Z");
    // Positions are bytes, not characters: 表 fills 0 and 1, so the separator is at 2.
    EXPECT_EQ(findChar(kHyo + "\\x", '\\'), 2u);
    // The search begins at 'b', past the backslash at 1, and the result still counts from the
    // start of the string.
    EXPECT_EQ(findChar("a\\b\\c", '\\', 2), 3u);
    EXPECT_EQ(findChar(kSo, '\\'), npos);
    // Byte 3 is also 0x5C, but it is the second half of 能, so the answer is 1.
    EXPECT_EQ(findLastChar("a\\" + kNou, '\\'), 1u);
}

TEST(Path, NumericExtensions)
{
    // Only the last digits of the extension are read and what stands before them may be anything:
    // "a123" with two digits gives 23. The literal after \x83 is split because a hex escape would
    // swallow the following 01.
    const struct {
        std::string name;
        unsigned digits;
        bool ok;
        unsigned value;
    } cases[] = {
        {"x.r07", 2, true, 7},   {"x.7", 2, false, 0},     {"x.001", 3, true, 1},   {"x.a123", 2, true, 23},
        {"x.r0a", 2, false, 0},  {"x", 2, false, 0},       {"x.\x83" "01", 2, false, 0}, // digits inside a character
        {"x." + kHyo + "12", 2, true, 12},
    };
    for (const auto& c : cases) {
        // A value no case expects, so the second check shows that a failed parse leaves the output
        // alone.
        unsigned value = 999;
        EXPECT_EQ(numericExtension(c.name, c.digits, value), c.ok) << c.name;
        EXPECT_EQ(value, c.ok ? c.value : 999u) << c.name;
    }
    EXPECT_EQ(numberedName("data.rar", 'r', 5), "data.r05");
    EXPECT_EQ(numberedName("data.rar", 's', 99), "data.s99");
    EXPECT_EQ(numberedName("data", 'r', 0), ".r00"); // no extension: no stem
    // The list is split at its dots and each entry replaces the name's own extension; the closing
    // dot adds no empty entry.
    EXPECT_EQ(expandExtensions("a.lzh", ".rar.zip."), "a.rar;a.zip");
    EXPECT_EQ(expandExtensions(kHyo + ".x", ".arj."), kHyo + ".arj");
}

TEST(Path, NormalizePath)
{
    // A ".." removes the component before it, and is dropped where nothing is left to remove. The
    // server of a network path cannot be removed: in "\\srv\s\..\..\x" the first ".." takes s, the
    // second has no effect, and "\\srv\x" remains. A trailing separator is kept.
    const struct {
        std::string in, out;
    } cases[] = {
        {"C:\\..\\a", "C:\\a"},
        {"a\\\\b", "a\\b"},
        {".", ""},
        {"", ""},
        {"a\\.\\b\\..\\c", "a\\c"},
        {"a\\b\\", "a\\b\\"},
        {"..\\..\\x", "x"},
        {"\\..\\x", "\\x"},
        {"\\", "\\"},
        {"C:", "C:\\"},
        {"\\\\srv\\s\\..\\..\\x", "\\\\srv\\x"},
        {kHyo + "\\..\\" + kNou, kNou},
        {kSo + "\\.\\" + kHyo + "\\", kSo + "\\" + kHyo + "\\"},
        {"d\\" + kHyo + "..", "d\\" + kHyo + ".."}, // a 0x5C trail byte before ".." is no separator
        {"abc\x81", "abc\x81"},                      // a lone lead byte at the end keeps its component
        {"abc\x81\\..", "abc\x81\\.."},              // ...but takes a following backslash with it
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizePath(c.in), c.out) << c.in;
}

TEST(Path, CombinePathKeepsEveryNameBelowTheBase)
{
    // The drive colon goes, so "C:\x" lands in a folder C. In "C:\..\x" the ".." is spent at the
    // drive root and C survives, while "C:..\x" has no such component: "C.." is an ordinary name.
    const struct {
        std::string base, relative, out;
    } cases[] = {
        {"D:\\out", "C:\\x\\y", "D:\\out\\C\\x\\y"},
        {"D:\\out\\", "\\\\srv\\s\\f", "D:\\out\\srv\\s\\f"},
        {"D:\\out", "a\\b", "D:\\out\\a\\b"},
        {"D:\\out", "..\\..\\etc\\passwd", "D:\\out\\etc\\passwd"},
        {"D:\\out", "a\\..\\..\\b", "D:\\out\\b"},
        {"D:\\out", "\\etc\\passwd", "D:\\out\\etc\\passwd"},
        {"D:\\out", "\\..\\..\\x", "D:\\out\\x"},
        {"D:\\out", "\\\\..\\..\\x", "D:\\out\\x"},
        {"D:\\out", "\\\\\\\\x", "D:\\out\\x"},
        {"D:\\out", "C:..\\x", "D:\\out\\C..\\x"},
        {"D:\\out", "C:\\..\\x", "D:\\out\\C\\x"},
        {"\\home\\u\\out", "..\\" + kHyo + "\\..\\..\\x", "\\home\\u\\out\\x"},
        {"\\home\\u\\out", kSo + "\\" + kNou + ".txt", "\\home\\u\\out\\" + kSo + "\\" + kNou + ".txt"},
        {"D:\\out", ".", "D:\\out\\"},
        {"", "x\\..\\..\\y", "x\\..\\..\\y"}, // only one side: unchanged
        {"b", "", "b"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(combinePath(c.base, c.relative), c.out) << c.base << " + " << c.relative;
}

TEST(Path, HostileMemberNamesNeverClimb)
{
    const std::string base = "\\dest";
    // Empty parts make runs of backslashes, so some of the 1000 names begin like rooted or network
    // paths.
    const std::string parts[] = {"..", ".", "", "C:", "\\\\", "x", kHyo, "\\", "C:..", "..\\.."};
    // Every name of up to three parts joined by backslashes.
    for (const auto& a : parts)
        for (const auto& b : parts)
            for (const auto& c : parts) {
                std::string name = a + "\\" + b + "\\" + c;
                std::string out = combinePath(base, name);
                // Must be an ASSERT: substr below throws if the result is shorter than the base
                // and its separator.
                ASSERT_EQ(out.compare(0, base.size() + 1, base + "\\"), 0) << name;
                // The added backslashes let one search find ".." at the start, middle or end,
                // without matching names such as "C..".
                std::string rest = "\\" + out.substr(base.size() + 1) + "\\";
                EXPECT_EQ(rest.find("\\..\\"), npos) << name << " -> " << out;
                EXPECT_EQ(normalizePath(out).compare(0, base.size(), base), 0) << name;
            }
}

TEST(Path, ByteSearches)
{
    // Offsets: "ABC" at 2, "abc" at 5 and 10, 13 bytes in all.
    const std::string data = "xxABCabcxxabc";
    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    const uint32_t n = static_cast<uint32_t>(data.size());

    // The position is both the start of the search and, on success, the place of the match.
    uint32_t pos = 0;
    EXPECT_TRUE(searchForward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 5u);
    pos = 6;
    EXPECT_TRUE(searchForward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 10u);
    pos = 11;
    EXPECT_FALSE(searchForward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 11u); // unchanged

    pos = 0;
    EXPECT_TRUE(searchForwardNoCase(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 2u);

    pos = 1000; // clamped to the last byte
    EXPECT_TRUE(searchBackward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 10u);
    pos = 11; // a match must end at or before the position
    EXPECT_TRUE(searchBackward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 5u);
    // The match at 5 ends at 7, beyond the position, and no other lies before it.
    pos = 6;
    EXPECT_FALSE(searchBackward(d, n, abc, 3, pos));
    EXPECT_EQ(pos, 6u);

    // Self-overlapping patterns and the skip table.
    const std::string runs = "aaabaaaab";
    // "aaab" stands at 0 and 5. Going forward from 1, the four a's at 4 fail only on the last
    // byte, so a shift of more than one there would miss the match at 5.
    const auto* r = reinterpret_cast<const uint8_t*>(runs.data());
    const auto* aaab = reinterpret_cast<const uint8_t*>("aaab");
    pos = 1;
    EXPECT_TRUE(searchForward(r, 9, aaab, 4, pos));
    EXPECT_EQ(pos, 5u);
    pos = 8;
    EXPECT_TRUE(searchBackward(r, 9, aaab, 4, pos));
    EXPECT_EQ(pos, 5u);
    // The match at 5 ends at 8, one past the position, so the one at 0 is found.
    pos = 7;
    EXPECT_TRUE(searchBackward(r, 9, aaab, 4, pos));
    EXPECT_EQ(pos, 0u);
}

TEST(Path, UnixTimes)
{
    // Zero stays zero and does not become the epoch, unlike every other value tested here.
    EXPECT_EQ(unixTimeToFileTime(0), 0u);
    EXPECT_EQ(unixTimeToFileTime(1), 10000000u + 116444736000000000u);
    EXPECT_EQ(kUnixEpochFileTime, 116444736000000000u);
    // The largest input; the product needs 64-bit arithmetic, as 32 bits would wrap.
    EXPECT_EQ(unixTimeToFileTime(0xFFFFFFFFu), 0xFFFFFFFFull * 10000000u + 116444736000000000u);
}
