/*
 * Tests reading uuencoded, xxencoded and base64-framed text as archives, from spotting a begin
 * line to joining an entry spread over several part files. Most tests build such text in memory or
 * with sharutils' uuencode, write it to a scratch directory, open it through an ArchiveHandle and
 * compare the extracted bytes with the ones they started from. Others damage the text or leave a
 * part out and check what survives or which error code comes back. A test that calls open itself
 * must call prepareExtractor before extract; those using openAll go straight to extracting. Tests
 * that need the uuencode tool skip themselves without it.
 */
#include "formats/text/TextLines.h"
#include "formats/text/Uuencode.h"

#include "Application/Path.h"

#include "TextTestSupport.h"
#include "formats/ArchiveHandle.h"

#include <gtest/gtest.h>

using namespace Lk;
using namespace TextTest;

namespace {

// A character's position is its value: '+' stands for 0, '5' for 7 and 'h' for 45, so a full line
// of 45 bytes starts with 'h'. Reordering the string changes the encoding.
const char kXx[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Counted-line encoding with any 64-character alphabet, 45 bytes a line.
std::string countedLines(const std::string& data, const char* alphabet)
{
    std::string out;
    // The bound is <= so that data of 0, 45 or 90 bytes gets one more pass with n == 0, which
    // writes the line holding just the zero count. For other sizes the loop ends after the short
    // line: 50 bytes give lines of 45 and 5, then at is 90 and no zero line follows.
    for (size_t at = 0; at <= data.size(); at += 45) {
        size_t n = std::min<size_t>(45, data.size() - at);
        out += alphabet[n];
        for (size_t i = 0; i < n; i += 3) {
            uint32_t v = 0;
            // A group past the end of the data is filled with zero bytes, so each group still
            // yields four characters. 5 bytes make two groups and 8 characters; the count at the
            // start of the line tells the reader to drop the sixth byte.
            for (size_t k = 0; k < 3; ++k)
                v = v << 8 | (at + i + k < at + n ? static_cast<uint8_t>(data[at + i + k]) : 0);
            // shift must be signed: the loop ends when it goes from 0 to -6.
            for (int shift = 18; shift >= 0; shift -= 6)
                out += alphabet[(v >> shift) & 63];
        }
        out += '\n';
        if (n == 0)
            break;
    }
    return out;
}

// The begin line has the same form as uuencode's, so nothing in it names the alphabet. The
// mail.txt and c.uue tests store this output too, so the file name does not give it away either.
std::string xxencoded(const std::string& data, const std::string& name)
{
    return "begin 644 " + name + "\n" + countedLines(data, kXx) + "end\n";
}

// Runs sharutils' uuencode (base64 framing with -m) on the data.
std::string uuencodeTool(const ScratchDir& dir, const std::string& data, bool base64)
{
    // The input and encoded files are overwritten by each call, so the result is read back into
    // memory before returning. The shell needs native paths while the file helpers take core
    // paths; both forms name the same files.
    writeFile(dir.core("input"), data);
    shell("uuencode " + std::string(base64 ? "-m " : "") + "'" + dir.native("input") + "' file.bin > '" +
          dir.native("encoded") + "'");
    return readFile(dir.core("encoded"));
}

// The '\n' is dropped and a final newline adds no empty line, so joinLines over the full range
// restores text that ends in a newline. A '\r' would stay on its line, which is why line endings
// are changed after splitting and joining.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Joins the half-open range from..to, cut off at the end of the list, so neighbouring parts can
// share a boundary index without losing or repeating a line.
std::string joinLines(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to && i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// volume() uses at(), so asking for a volume that was not opened throws instead of reading out of
// range.
struct Opened {
    ArchiveHandle handle;
    const ArchiveVolume& volume(uint32_t v) { return handle.archive().volumes.at(v); }
};

} // namespace

// The mode must be exactly three digits followed by a name, and the keyword is matched in lower
// case. The length passed in includes the '\n' or '\r', so the terminator is part of what is
// judged.
TEST(UuencodeBeginLine, KeywordModeAndNameRules)
{
    struct Case {
        const char* line;
        Uuencode::Framing framing;
    } cases[] = {
        {"begin 644 a.txt\n", Uuencode::FramingBegin},
        {"begin-base64 644 a.txt\r", Uuencode::FramingBase64},
        {"begin 999 x\n", Uuencode::FramingBegin}, // 8 and 9 pass the digit test
        {"begin 0644 x\n", Uuencode::FramingNone},
        {"begin 64 x\n", Uuencode::FramingNone},
        {"Begin 644 x\n", Uuencode::FramingNone},
        {"begin 644\n", Uuencode::FramingNone},
        {"begin-base64 64a x\n", Uuencode::FramingNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Uuencode::beginLineFraming(reinterpret_cast<const uint8_t*>(c.line), strlen(c.line)), c.framing)
            << c.line;
    EXPECT_TRUE(TextCoding::modeIsReadOnly(reinterpret_cast<const uint8_t*>("444")));
    EXPECT_FALSE(TextCoding::modeIsReadOnly(reinterpret_cast<const uint8_t*>("644")));
}

// Without search a begin line counts just at offset 0; with it, the start of a later line will do
// as well. The lambda copies the offset even when probe fails, so the tests compare it only after
// a success.
TEST(UuencodeProbe, StartOrLineStartWithinTheSearchWindow)
{
    auto probe = [](const std::string& text, bool search, uint32_t& offset) {
        ProbeResult result;
        bool found = Uuencode::probe(reinterpret_cast<const uint8_t*>(text.data()), text.size(), search, result);
        offset = result.startOffset;
        return found;
    };
    uint32_t offset = 99;
    EXPECT_TRUE(probe("begin 644 a.txt\n", false, offset));
    EXPECT_EQ(offset, 0u);
    std::string mail = "From: a\r\nSubject: b\r\n\r\nbegin 644 a.txt\r\n";
    EXPECT_FALSE(probe(mail, false, offset));
    EXPECT_TRUE(probe(mail, true, offset));
    // The three header lines take 9, 12 and 2 bytes, so the expected offset is 23.
    EXPECT_EQ(offset, mail.find("begin"));
    EXPECT_FALSE(probe("to begin 644 a.txt\n", true, offset)); // not at a line start
    // The begin line does start a line here, but at offset 32769.
    EXPECT_FALSE(probe(std::string(32768, 'x') + "\nbegin 644 a\n", true, offset)); // past the window
}

// The two readme fixtures share one digest, so both must decode to the same bytes. ASSERT on the
// entry count guards the access to entries[0] that follows.
TEST(UuencodeFixtures, ExtractByteExact)
{
    struct Case {
        const char* file;
        const char* name;
        const char* sha256;
    } cases[] = {
        {"readme.uue", "readme.txt", "524f8ee99a160bf92336ba208b8d92ed3eac1ae663784631d2d335fe166da08e"},
        {"readme.b64", "readme.txt", "524f8ee99a160bf92336ba208b8d92ed3eac1ae663784631d2d335fe166da08e"},
        {"binary.xxe", "sample.bin", "f9001802f98f15a226f24d3b34b8912e0fd533804eddd32fa395f3aeb7ac2876"},
        {"sjis.uue", "表示.txt", "3b465e112107cc1d6423b10f3ea34e10bb5b8f3a5363121480c8a504ec93ab91"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Opened o;
        openAll(o.handle, testData(std::string("uuencode/") + c.file));
        ASSERT_EQ(o.volume(0).entries.size(), 1u) << c.file;
        EXPECT_EQ(o.volume(0).entries[0].name, c.name);
        o.handle.extract(0, 0, dir.core("out"));
        EXPECT_EQ(sha256(dir.core("out")), c.sha256) << c.file;
    }
}

TEST(UuencodeTool, SharutilsOutputInEveryLineEnding)
{
    if (!toolPresent("uuencode"))
        GTEST_SKIP() << "sharutils missing";
    ScratchDir dir;
    // 0 is an empty file, 1 to 3 cover each fill of a three-byte group, 44 to 46 surround a full
    // 45-byte line, and 20000 runs over many lines. The size is also the seed, so a failure can be
    // repeated.
    for (size_t size : {0, 1, 2, 3, 44, 45, 46, 20000}) {
        std::string data = randomBytes(size, static_cast<unsigned>(size));
        for (bool base64 : {false, true}) {
            std::string encoded = uuencodeTool(dir, data, base64);
            for (const char* ending : {"\n", "\r\n", "\r"}) {
                writeFile(dir.core("t.uue"), withEndings(encoded, ending));
                // Declared inside the innermost loop so that each variant of t.uue is read by a
                // fresh handle.
                Opened o;
                openAll(o.handle, dir.core("t.uue"));
                ASSERT_EQ(o.volume(0).entries.size(), 1u);
                const ArchiveEntry& e = o.volume(0).entries[0];
                EXPECT_EQ(e.name, "file.bin");
                EXPECT_EQ(e.method, base64 ? 3u : 1u);
                EXPECT_EQ(e.validFields, 0x2E0Bu);
                EXPECT_TRUE(sameBytes(extracted(o.handle, dir, 0, 0), data)) << size << " base64=" << base64;
            }
        }
    }
}

// 5000 bytes make 111 full lines and one of 5 bytes, which starts with '3' and has 8 more
// characters. No zero-count line is written, so the end line follows that short line directly.
TEST(UuencodeXx, GeneratedXxencodeDecodes)
{
    ScratchDir dir;
    std::string data = randomBytes(5000, 7);
    writeFile(dir.core("x.xxe"), withEndings(xxencoded(data, "x.bin"), "\r\n"));
    Opened o;
    openAll(o.handle, dir.core("x.xxe"));
    EXPECT_TRUE(sameBytes(extracted(o.handle, dir, 0, 0), data));
}

TEST(UuencodeText, SeveralFilesAmongMailTextAndReadOnlyMode)
{
    ScratchDir dir;
    std::string a = randomBytes(1000, 1), b = randomBytes(700, 2);
    // The first entry is closed by an end line and the second by "====". The text before, between
    // and after them must neither become an entry nor leak into the data.
    std::string text = "From: someone\nSubject: files\n\nHere they come.\n" + xxencoded(a, "a.bin") +
                       "Some words between.\nbegin-base64 444 b.bin\n";
    text += base64Lines(dir, b) + "====\nSignature\n";
    writeFile(dir.core("mail.txt"), text);
    Opened o;
    openAll(o.handle, dir.core("mail.txt"));
    const ArchiveVolume& v = o.volume(0);
    ASSERT_EQ(v.entries.size(), 2u);
    EXPECT_EQ(v.entryCount, 2u);
    EXPECT_EQ(v.entries[0].name, "a.bin");
    EXPECT_EQ(v.entries[0].attributes, 0u);
    EXPECT_EQ(v.entries[1].name, "b.bin");
    EXPECT_EQ(v.entries[1].attributes, Attr::ReadOnly);
    EXPECT_EQ(v.validFields, 0x9Bu);
    EXPECT_EQ(o.handle.archive().validFields, 0x4Du);
    EXPECT_TRUE(sameBytes(extracted(o.handle, dir, 0, 0), a));
    EXPECT_TRUE(sameBytes(extracted(o.handle, dir, 0, 1), b));
}

TEST(UuencodeDamage, SlippedLinesAreMendedOrSkipped)
{
    if (!toolPresent("uuencode"))
        GTEST_SKIP() << "sharutils missing";
    ScratchDir dir;
    std::string data = randomBytes(45 * 40, 3);
    std::vector<std::string> lines = splitLines(uuencodeTool(dir, data, false));
    // lines[0] is the begin line, so lines[k] holds the 45 bytes from offset (k - 1) * 45; the
    // cases below rely on that. A full line has 61 characters: the count and 60 for 15 groups.
    ASSERT_EQ(lines[1].size(), 61u);
    // Writes the changed lines as a whole new file and decodes it with a fresh handle, so no case
    // sees the damage of another.
    auto decodeWith = [&](std::vector<std::string> changed) {
        writeFile(dir.core("d.uue"), joinLines(changed, 0, changed.size()));
        Opened o;
        openAll(o.handle, dir.core("d.uue"));
        return extracted(o.handle, dir, 0, 0);
    };
    // One character too many: the noise at the end is dropped.
    std::vector<std::string> longer = lines;
    longer[2] += "X";
    EXPECT_TRUE(sameBytes(decodeWith(longer), data));
    // A trailing zero character lost in transit: a space stands in for it.
    std::vector<std::string> shorter = lines;
    // 'M' is 32 + 45, the count of a full line. '!' has the value 1 and '`' the value 0, so
    // cutting the line to 60 characters loses just a zero, which a space, also 0, can replace.
    std::string fake = "M" + std::string(59, '!') + "`"; // 45 bytes whose last group ends in a zero
    shorter[3] = fake.substr(0, 60);
    std::string expected = data;
    std::string fakeLine = fake + "\n";
    // The reference bytes come from the same line left whole, decoded alone. They then take the
    // place of bytes 90 to 134, the ones lines[3] held.
    writeFile(dir.core("f.uue"), "begin 644 f\n" + fakeLine + "end\n");
    {
        Opened o;
        openAll(o.handle, dir.core("f.uue"));
        expected.replace(2 * 45, 45, extracted(o.handle, dir, 0, 0));
    }
    EXPECT_TRUE(sameBytes(decodeWith(shorter), expected));
    // Two characters off: the line is skipped, its 45 bytes are missing.
    std::vector<std::string> broken = lines;
    // 59 characters are two short of 61, one more than can be mended. The lines after it still
    // decode, so just bytes 180 to 224 go missing.
    broken[5].resize(59);
    std::string without = data;
    without.erase(4 * 45, 45);
    EXPECT_TRUE(sameBytes(decodeWith(broken), without));
    // An over-long line in between is skipped whole, even when it looks like data.
    std::vector<std::string> padded = lines;
    // The added line has 301 characters, a valid count and valid data characters, so its length
    // alone must rule it out. It goes in before lines[6], and none of the real lines is lost.
    padded.insert(padded.begin() + 6, "M" + std::string(300, 'A'));
    EXPECT_TRUE(sameBytes(decodeWith(padded), data));
    // A character outside the alphabet rejects the line.
    std::vector<std::string> foreign = lines;
    // Index 10 is a data character, since index 0 is the count. The whole line is given up, not
    // just the group with the '~', so bytes 270 to 314 are missing.
    foreign[7][10] = '~';
    std::string minus = data;
    minus.erase(6 * 45, 45);
    EXPECT_TRUE(sameBytes(decodeWith(foreign), minus));
}

// 57 bytes fill a line of 76 characters. With 75 the middle line no longer splits into groups of
// four, and unlike a counted line that is one short it is not mended: its bytes 57 to 113 are gone
// and the other two lines stay.
TEST(UuencodeDamage, Base64LinesMustHoldWholeGroups)
{
    ScratchDir dir;
    std::string data = randomBytes(57 * 3, 4);
    std::vector<std::string> lines = splitLines(base64Lines(dir, data));
    ASSERT_EQ(lines.size(), 3u);
    lines[1].pop_back(); // 75 characters
    writeFile(dir.core("b.uue"), "begin-base64 644 b\n" + joinLines(lines, 0, 3) + "====\n");
    Opened o;
    openAll(o.handle, dir.core("b.uue"));
    EXPECT_TRUE(sameBytes(extracted(o.handle, dir, 0, 0), data.substr(0, 57) + data.substr(114)));
}

TEST(UuencodeFailures, TheFailureTable)
{
    ScratchDir dir;
    struct Case {
        const char* text;
        bool atListing;
        uint32_t code;
    } cases[] = {
        {"begin 644 a\nM86)C\nbegin 644 b\nM86)C\nend\n", true, 0x500E}, // two begin lines
    };
    for (const Case& c : cases) {
        writeFile(dir.core("f.uue"), c.text);
        ArchiveHandle handle;
        Lk::FormatId formatId = Lk::FormatId::None;
        uint32_t code = errorCode([&] { handle.open(dir.core("f.uue"), formatId); });
        if (!c.atListing) {
            ASSERT_EQ(code, 0u) << c.text;
            handle.prepareExtractor();
            code = errorCode([&] { handle.extract(0, 0, dir.core("out")); });
        }
        EXPECT_EQ(code, c.code) << c.text;
    }
}

// n.uue opens the entry and n.u00 closes it, with no data line in either. Listing both parts
// succeeds; the error comes up when the entry is extracted.
TEST(UuencodeFailures, NoDataLineAtTheEntry)
{
    ScratchDir dir;
    writeFile(dir.core("n.uue"), "begin 644 a\n\n");
    writeFile(dir.core("n.u00"), "end\n");
    ArchiveHandle handle;
    openAll(handle, dir.core("n.uue"));
    ASSERT_EQ(handle.archive().volumes.size(), 2u);
    EXPECT_EQ(errorCode([&] { handle.extract(0, 0, dir.core("out")); }), 0x1001u);
}

TEST(UuencodeFailures, EndLineWithTrailingSpaceLeavesTheEntryOpen)
{
    ScratchDir dir;
    // "end " with a space is not taken as the end line, so the entry counts as unfinished and the
    // volume names f.u00 as the next part, which was never written.
    writeFile(dir.core("f.uue"), "begin 644 a\n#86)C\nend \n");
    ArchiveHandle handle;
    Lk::FormatId formatId = Lk::FormatId::None;
    // open reads just the first volume and succeeds; the absent part shows when openNextVolume
    // asks for it.
    ASSERT_TRUE(handle.open(dir.core("f.uue"), formatId));
    const ArchiveVolume& v = handle.archive().volumes[0];
    EXPECT_EQ(v.entries.at(0).flags, EntryFlag::ContinuesInNext);
    EXPECT_EQ(v.nextVolumeName, "f.u00");
    EXPECT_EQ(v.validFields, 0xDBu);
    EXPECT_EQ(errorCode([&] { handle.openNextVolume(); }), 0x500Cu);
    // Extracting without the next part: the part the entry needs is missing.
    handle.prepareExtractor();
    EXPECT_EQ(errorCode([&] { handle.extract(0, 0, dir.core("out")); }), 0x500Du);
    // The damaged fixture: its end line was removed.
    ArchiveHandle fixture;
    ASSERT_TRUE(fixture.open(testData("uuencode/uu-no-end.uue"), formatId));
    EXPECT_EQ(errorCode([&] { fixture.openNextVolume(); }), 0x500Cu);
}

TEST(UuencodeFailures, CancelStopsTheDecoder)
{
    ScratchDir dir;
    writeFile(dir.core("c.uue"), xxencoded(randomBytes(3000, 5), "c"));
    ArchiveHandle handle;
    openAll(handle, dir.core("c.uue"));
    // Set after the listing and before the extraction, so it is the decoder that meets the flag.
    handle.cancelFlag().set();
    EXPECT_EQ(errorCode([&] { handle.extract(0, 0, dir.core("out")); }), 0x2001u);
}

// The first letter of the last extension is kept and "00" put after it; a letter with two digits
// counts up instead. The carry adds one to the tens character without a limit, so "u99" becomes
// "u:0", ':' being the character after '9'. A name without an extension gets ".t00", or ".T00"
// when it is in upper case.
TEST(UuencodeParts, NextPartNames)
{
    struct Case {
        const char* name;
        const char* next;
    } cases[] = {
        {"a.uue", "a.u00"}, {"a.u00", "a.u01"}, {"a.u09", "a.u10"}, {"a.xxe", "a.x00"},
        {"data", "data.t00"}, {"a.u99", "a.u:0"}, {"a.b.mim", "a.b.m00"}, {"x.7", "x.700"},
        {"DATA", "DATA.T00"}, {"A.UUE", "A.U00"}, {"A.U00", "A.U01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextCoding::nextPartName(c.name), c.next) << c.name;
}

TEST(UuencodeParts, AnEntrySpreadOverThreeFilesWithMixedEndings)
{
    if (!toolPresent("uuencode"))
        GTEST_SKIP() << "sharutils missing";
    ScratchDir dir;
    std::string data = randomBytes(45 * 300 + 17, 6);
    std::vector<std::string> lines = splitLines(uuencodeTool(dir, data, false));
    // 13517 bytes make 301 data lines; with the begin, zero-count and end lines that is 304, so
    // third is 101. The last part takes the remainder, 102 lines.
    size_t third = lines.size() / 3;
    // Each part starts with this text, so the parts that continue the entry must skip it before
    // they find data again.
    std::string header = "Subject: part\n\n";
    writeFile(dir.core("a.uue"), withEndings(header + joinLines(lines, 0, third), "\r"));
    writeFile(dir.core("a.u00"), withEndings(header + joinLines(lines, third, 2 * third), "\r\n"));
    // The last part differs in letter case only: it is still the one that follows.
    writeFile(dir.core("A.U01"), header + joinLines(lines, 2 * third, lines.size()) + "-- \nsignature\n");
    std::vector<std::string> announced;
    ArchiveHandle handle;
    // Set before openAll, because the parts are announced while they are being opened.
    handle.setCallbacks([&](const std::string& path) { announced.push_back(path); }, nullptr);
    openAll(handle, dir.core("a.uue"));
    const Archive& archive = handle.archive();
    ASSERT_EQ(archive.volumes.size(), 3u);
    const ArchiveEntry& first = archive.volumes[0].entries.at(0);
    EXPECT_EQ(first.name, "file.bin");
    EXPECT_EQ(first.flags, EntryFlag::ContinuesInNext);
    EXPECT_EQ(archive.volumes[0].nextVolumeName, "a.u00");
    EXPECT_EQ(archive.volumes[1].entries.at(0).flags, 0x06u);
    EXPECT_EQ(archive.volumes[1].entries[0].name, "");
    EXPECT_EQ(archive.volumes[1].entryCount, 0u);
    EXPECT_EQ(archive.volumes[1].nextVolumeName, "a.u01");
    EXPECT_EQ(fileNamePart(archive.volumes[2].path), "A.U01");
    EXPECT_EQ(archive.volumes[2].entries.at(0).flags, EntryFlag::ContinuedFromPrevious);
    EXPECT_EQ(archive.volumes[2].entryCount, 0u);
    EXPECT_EQ(archive.totalEntryCount, 1u);
    // Extraction is asked for at the volume where the entry begins and runs on through the other
    // two parts.
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data));
    EXPECT_EQ(announced.size(), 2u); // the two following parts
}

TEST(UuencodeParts, AnEmptyPartIsAMiddlePart)
{
    ScratchDir dir;
    // '#' less 32 is 3, the byte count. "86)C" gives 24, 22, 9 and 35, whose 24 bits are 0x616263,
    // or "abc". Two such lines, one on each side of the empty part, make "abcabc".
    writeFile(dir.core("e.uue"), "begin 644 e\n#86)C\n");
    writeFile(dir.core("e.u00"), "");
    writeFile(dir.core("e.u01"), "#86)C\nend\n");
    ArchiveHandle handle;
    openAll(handle, dir.core("e.uue"));
    const Archive& archive = handle.archive();
    ASSERT_EQ(archive.volumes.size(), 3u);
    EXPECT_EQ(archive.volumes[1].entries.at(0).flags, 0x06u);
    EXPECT_EQ(extracted(handle, dir, 0, 0), "abcabc");
}

TEST(UuencodeParts, EntriesBegunInTheOpenedSetAreTheOnlyOnesWithoutFlag02)
{
    ScratchDir dir;
    std::string a = randomBytes(2000, 8), b = randomBytes(900, 9);
    std::vector<std::string> lines = splitLines(xxencoded(a, "a.bin"));
    size_t half = lines.size() / 2;
    // The 2000 bytes make 47 lines, so half is 23: s.uue gets the begin line and 22 data lines,
    // and s.u00 starts in the middle of a.bin.
    writeFile(dir.core("s.uue"), joinLines(lines, 0, half));
    writeFile(dir.core("s.u00"), joinLines(lines, half, lines.size()) + xxencoded(b, "b.bin"));
    ArchiveHandle handle;
    openAll(handle, dir.core("s.uue"));
    const Archive& archive = handle.archive();
    ASSERT_EQ(archive.volumes.size(), 2u);
    std::vector<std::string> toExtract;
    // Skipping continued entries lists a.bin once, though it appears in both volumes.
    for (const ArchiveVolume& v : archive.volumes)
        for (const ArchiveEntry& e : v.entries)
            if (!(e.flags & EntryFlag::ContinuedFromPrevious))
                toExtract.push_back(e.name);
    EXPECT_EQ(toExtract, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), a));
    // Index 1, because index 0 of the second volume is the rest of a.bin.
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 1, 1), b));
    // Opened on its own, the second part does not know the framing of the
    // entry it continues: its stray end line is text, and only b.bin is listed.
    ArchiveHandle alone;
    Lk::FormatId formatId = Lk::FormatId::None;
    ASSERT_TRUE(alone.open(dir.core("s.u00"), formatId));
    ASSERT_EQ(alone.archive().volumes[0].entries.size(), 1u);
    EXPECT_EQ(alone.archive().volumes[0].entries[0].name, "b.bin");
}
