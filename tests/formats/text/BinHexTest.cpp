/*
 * Builds BinHex texts step by step and checks how they are probed, listed, extracted and refused.
 * The builders nest: headerBytes makes the header, withCrc appends its checksum, escaped codes the
 * marker byte, and hqxText turns the result into lines. The checksums therefore cover the plain
 * bytes and are themselves escaped. hqxFile runs the whole chain for a good stream, while the run
 * and failure tests join the pieces by hand to get streams it cannot make. Stored fixtures and the
 * binhex tool supply input that these builders did not produce.
 */
#include "formats/text/BinHex.h"

#include "TextTestSupport.h"
#include "formats/ArchiveHandle.h"

#include <gtest/gtest.h>

using namespace Lk;
using namespace TextTest;

namespace {

const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
const char kMarker[] = "(This file must be converted with BinHex 4.0)";

// CRC-16/XMODEM, bit by bit.
uint16_t xmodem(const std::string& bytes)
{
    // Starting from zero makes the checksum of an empty string zero, which is why an empty fork is
    // written elsewhere as bigEndian(0, 2).
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::string bigEndian(uint32_t value, int bytes)
{
    std::string out;
    // The highest byte goes first: for 0x1234 and two bytes, i = 1 gives 0x12 and i = 0 gives
    // 0x34.
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i));
    return out;
}

std::string withCrc(const std::string& bytes) { return bytes + bigEndian(xmodem(bytes), 2); }

// Escapes every 0x90 as 0x90 0x00: run-length coding without any runs.
std::string escaped(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c;
        // Plain char may be signed, in which case the byte 0x90 would be negative and never equal
        // the int 0x90, hence the cast.
        if (static_cast<uint8_t>(c) == 0x90)
            out += '\0';
    }
    return out;
}

struct Header {
    std::string name = "file.bin";
    uint8_t version = 0;
    uint32_t dataLength = 0;
    uint32_t resourceLength = 0;
};

std::string headerBytes(const Header& h)
{
    // The two lengths count plain fork bytes, before escaping. With the default name the header
    // takes 1 + 8 + 1 + 8 + 2 + 4 + 4 = 28 bytes, and withCrc makes it 30.
    return std::string(1, static_cast<char>(h.name.size())) + h.name + std::string(1, static_cast<char>(h.version)) +
           "TEXTquib" + std::string(2, '\0') + bigEndian(h.dataLength, 4) + bigEndian(h.resourceLength, 4);
}

// The BinHex text of an already run-length-coded byte stream, in lines of 64.
std::string hqxText(const std::string& coded, const char* ending = "\n")
{
    // The opening colon is part of the first line, so that line has room for only 63 coded
    // characters.
    std::string chars = ":";
    for (size_t i = 0; i < coded.size(); i += 3) {
        uint32_t v = 0;
        size_t n = std::min<size_t>(3, coded.size() - i);
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<uint8_t>(coded[i + k]) : 0);
        // A group of n bytes gives n + 1 characters, so a last group of one byte gives two and one
        // of two bytes gives three. The missing low bytes were filled with zero bits above.
        for (size_t k = 0; k < n + 1; ++k)
            chars += kAlphabet[(v >> (18 - 6 * k)) & 63];
    }
    chars += ":";
    std::string out;
    for (size_t i = 0; i < chars.size(); i += 64)
        out += chars.substr(i, 64) + ending;
    return out;
}

// A whole stream: header, data fork and an empty resource fork.
std::string hqxFile(const std::string& name, const std::string& data)
{
    Header h;
    h.name = name;
    h.dataLength = static_cast<uint32_t>(data.size());
    // Escaping comes last, over everything, because a length or checksum byte can be 0x90 too. The
    // final two zero bytes are the checksum of the empty resource fork.
    return std::string(kMarker) + "\n\n" +
           hqxText(escaped(withCrc(headerBytes(h)) + withCrc(data) + bigEndian(0, 2)));
}

uint32_t listingError(const ScratchDir& dir, const std::string& text)
{
    writeFile(dir.core("bad.hqx"), text);
    ArchiveHandle handle;
    Lk::FormatId formatId = Lk::FormatId::None;
    // When open throws, the expectation inside is not reached and the code is returned. A result
    // of 0 therefore stands for an open that returned, and the expectation checks that it returned
    // true.
    return errorCode([&] { EXPECT_TRUE(handle.open(dir.core("bad.hqx"), formatId)); });
}

} // namespace

TEST(BinHexProbe, MarkerLineAtTheStartOrOnALineOfItsOwn)
{
    auto probe = [](const std::string& text, bool search, uint32_t& offset) {
        ProbeResult result;
        bool found = BinHex::probe(reinterpret_cast<const uint8_t*>(text.data()), text.size(), search, result);
        offset = result.startOffset;
        return found;
    };
    uint32_t offset = 5;
    EXPECT_TRUE(probe(std::string(kMarker) + "\r\n:", false, offset));
    EXPECT_EQ(offset, 0u);
    std::string mail = "From: x\r\nSubject: y\r\n\r\n" + std::string(kMarker) + "\r\n";
    EXPECT_FALSE(probe(mail, false, offset));
    EXPECT_TRUE(probe(mail, true, offset));
    // No header line of the mail has a parenthesis, so the first one found is the start of the
    // marker.
    EXPECT_EQ(offset, mail.find('('));
    EXPECT_FALSE(probe("x " + std::string(kMarker) + "\n", true, offset));   // not at a line start
    EXPECT_FALSE(probe(std::string(kMarker) + " and more\n", true, offset)); // not a line of its own
    EXPECT_FALSE(probe(kMarker, true, offset));                              // no line end after it
    // Only the opening words agree with kMarker here, and that is enough. The closing parenthesis
    // still ends the line, unlike in the " and more" case.
    EXPECT_TRUE(probe("(This file must be converted; you knew that already.)\n", false, offset));
}

TEST(BinHexFixtures, ExtractByteExact)
{
    // Each member is a name and the SHA-256 of its content. The digests of runs.bin and text.txt
    // also occur in the MIME fixtures, so those payloads must stay the same in both sets.
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"runs.hqx", {{"runs.bin", "00d0485639eb1d5434fa6182fe62f1ed99d5d9cfc3be62c1d71c94a77303d957"}}},
        {"several-streams.hqx",
         {{"text.txt", "524f8ee99a160bf92336ba208b8d92ed3eac1ae663784631d2d335fe166da08e"},
          {"表ソ能.txt", "98643957addd088dd52d28f1f6ffed0d8bf2000367457b9c205fd1dcd405cf77"}}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ArchiveHandle handle;
        openAll(handle, testData(std::string("binhex/") + c.file));
        const ArchiveVolume& v = handle.archive().volumes[0];
        // This has to stop the test on a mismatch, because the loop indexes the entries by the
        // number of expected members.
        ASSERT_EQ(v.entries.size(), c.members.size()) << c.file;
        for (uint32_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(v.entries[i].name, c.members[i].first);
            EXPECT_EQ(v.entries[i].validFields, 0x2E07u);
            handle.extract(0, i, dir.core("out"));
            EXPECT_EQ(sha256(dir.core("out")), c.members[i].second) << c.file;
        }
    }
}

TEST(BinHexTool, MacutilsOutputInEveryLineEnding)
{
    if (!toolPresent("binhex"))
        GTEST_SKIP() << "macutils missing";
    ScratchDir dir;
    struct Input {
        size_t size;
        bool runny;
    } inputs[] = {{0, false}, {1, false}, {1000, true}, {70000, false}, {70000, true}};
    // The seeds are fixed, so a failure can be repeated with the same bytes. The 70000-byte inputs
    // have lengths that do not fit in 16 bits.
    for (const Input& input : inputs) {
        std::string data = input.runny ? runnyBytes(input.size, 21) : randomBytes(input.size, 22);
        writeFile(dir.core("data.bin"), data);
        // The tool runs inside the scratch directory and gets a bare file name, since the entry
        // name is expected to be exactly data.bin.
        shell("cd '" + dir.root() + "' && binhex -d data.bin > made.hqx");
        std::string text = readFile(dir.core("made.hqx"));
        for (const char* ending : {"\n", "\r\n", "\r"}) {
            writeFile(dir.core("t.hqx"), withEndings(text, ending));
            ArchiveHandle handle;
            openAll(handle, dir.core("t.hqx"));
            const Archive& archive = handle.archive();
            ASSERT_EQ(archive.volumes[0].entries.size(), 1u) << input.size;
            EXPECT_EQ(archive.volumes[0].entries[0].name, "data.bin");
            EXPECT_EQ(archive.totalOriginalSize, input.size);
            EXPECT_EQ(archive.validFields, 0x4Fu);
            EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data)) << input.size << " runny=" << input.runny;
        }
    }
}

TEST(BinHexRuns, MarkersCountsAndLiteral90)
{
    ScratchDir dir;
    std::string decoded = "AAAAA\x90\x90\x90Z";
    Header h;
    h.dataLength = static_cast<uint32_t>(decoded.size());
    // A count includes the byte already written: A 0x90 0x05 makes five A in total. The literal
    // 0x90 can be repeated in turn, so 0x90 0x03 after it makes three, and the nine bytes of
    // decoded come out.
    const char runs[] = "A\x90\x05\x90\x00\x90\x03Z"; // A, four more A, a literal 0x90, two more 0x90, Z
    // The runs must not go through escaped, which would turn their markers into literals. Their
    // embedded zero byte calls for the explicit length, and the checksum is taken over the decoded
    // bytes.
    std::string coded = escaped(withCrc(headerBytes(h))) + std::string(runs, sizeof runs - 1) +
                        escaped(bigEndian(xmodem(decoded), 2) + bigEndian(0, 2));
    writeFile(dir.core("r.hqx"), std::string(kMarker) + "\n" + hqxText(coded));
    ArchiveHandle handle;
    openAll(handle, dir.core("r.hqx"));
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), decoded));

    // Runs of 255 zero bytes, sixteen to a line.
    std::string zeros(255 * 400, '\0');
    h.dataLength = static_cast<uint32_t>(zeros.size());
    std::string zeroRuns = escaped(withCrc(headerBytes(h)));
    for (int i = 0; i < 400; ++i)
        zeroRuns += std::string("\0\x90\xFF", 3);
    // The checksum of zero bytes is zero however many there are, so the comparison at the end is
    // what proves the count of 102000.
    zeroRuns += escaped(bigEndian(xmodem(zeros), 2) + bigEndian(0, 2));
    writeFile(dir.core("z.hqx"), std::string(kMarker) + "\n" + hqxText(zeroRuns, "\r\n"));
    ArchiveHandle zeroHandle;
    openAll(zeroHandle, dir.core("z.hqx"));
    EXPECT_TRUE(sameBytes(extracted(zeroHandle, dir, 0, 0), zeros));
}

TEST(BinHexStreams, TwoStreamsLongNamesAndEmptyForks)
{
    ScratchDir dir;
    std::string a = randomBytes(500, 23);
    // 63 characters are accepted here, while the failure table expects an error for 64.
    std::string longName(63, 'n');
    std::string text = "Subject: two\n\n" + hqxFile("a.bin", a) + "text between\n" + hqxFile(longName, "");
    writeFile(dir.core("two.hqx"), text);
    ArchiveHandle handle;
    openAll(handle, dir.core("two.hqx"));
    const ArchiveVolume& v = handle.archive().volumes[0];
    ASSERT_EQ(v.entries.size(), 2u);
    EXPECT_EQ(v.entries[0].name, "a.bin");
    EXPECT_EQ(v.entries[1].name, longName); // its header spans two lines
    EXPECT_EQ(v.originalSize, 500u);
    // The offset points at the colon that opens the stream, not at the marker line before it.
    EXPECT_EQ(v.entries[0].dataOffset, text.find("\n:") + 1);
    EXPECT_EQ(v.entries[0].method, TextCoding::EndingLf);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), a));
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 1), ""));
}

TEST(BinHexFailures, TheFailureTable)
{
    ScratchDir dir;
    std::string good = hqxFile("g", randomBytes(300, 24));
    // kMarker has no colon, so the first one opens the stream. The marker is cut off because the
    // loop below puts it in front of every case.
    std::string body = good.substr(good.find(':'));
    Header h;
    h.name = std::string(64, 'x');
    std::string nameTooLong = hqxText(escaped(withCrc(headerBytes(h))));
    h.name = "v";
    h.version = 1;
    // The four zero bytes are the checksums of two empty forks, so the version byte is the only
    // thing out of the ordinary.
    std::string version = hqxText(escaped(withCrc(headerBytes(h)) + bigEndian(0, 4)));
    h.version = 0;
    std::string badCrc = escaped(headerBytes(h) + "\x12\x34" + bigEndian(0, 4));
    std::string endOnly = std::string(50, 'A') + ":\n";
    std::string shortStart = ":" + std::string(39, 'A') + "\n" + std::string(64, 'A') + "\n" + endOnly;
    // A full line takes 65 bytes with its line end, so the first 130 bytes of body are exactly two
    // lines, and the second start colon falls at a line start.
    struct Case {
        std::string text;
        uint32_t code;
    } cases[] = {
        {body.substr(0, body.size() / 2), 0x500E},                  // the file ends inside the stream
        {body.substr(0, 130) + body, 0x500E},                       // a start line inside an open stream
        {nameTooLong, 0x5000},
        {version, 0x5002},
        {hqxText(badCrc), 0x5000},
        {endOnly, 0x5006},
        {shortStart, 0x5006}, // a 40-character first line does not start the stream
        {"junk\n" + std::string(200, '\x90') + "\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listingError(dir, std::string(kMarker) + "\n" + c.text), c.code) << c.text.substr(0, 80);
}

TEST(BinHexFailures, ChangedDataByteFailsAfterTheWholeFork)
{
    ScratchDir dir;
    std::string data = randomBytes(3000, 25);
    std::string text = hqxFile("c.bin", data);
    // The header of c.bin takes 27 bytes with its checksum, or 36 characters, and so fits in the
    // first line.
    size_t at = text.find('\n', text.find(':')) + 10; // a character of the second line: data fork
    // Both letters belong to the alphabet, so the text still decodes and only the checksum can
    // tell.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    writeFile(dir.core("c.hqx"), text);
    ArchiveHandle handle;
    openAll(handle, dir.core("c.hqx"));
    EXPECT_EQ(errorCode([&] { handle.extract(0, 0, dir.core("out")); }), 0x5006u);
    // The error leaves the output file in place at its full length.
    EXPECT_EQ(readFile(dir.core("out")).size(), data.size());
}
