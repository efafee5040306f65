/*
 * Checks MIME detection, listing and extraction on mails assembled in memory, stored fixtures and
 * the output of mpack. The mails are made by joining header strings with base64 bodies, and
 * attachment supplies the usual part with its headers. openMail writes such a text and opens it
 * ready for extraction, while listingError only lists and returns the error code. The tests on
 * parts also write numbered files such as a.mim and a.m00, which are read as successive volumes of
 * one archive.
 */
#include "Application/Path.h"
#include "formats/Detection.h"
#include "formats/text/Mime.h"

#include "TextTestSupport.h"
#include "formats/ArchiveHandle.h"

#include <gtest/gtest.h>

using namespace Lk;
using namespace TextTest;

namespace {

std::string base64Of(const ScratchDir& dir, const std::string& data, int width = 76)
{
    return base64Lines(dir, data, width);
}

// Lists a mail and returns the handle ready for extraction.
void openMail(ArchiveHandle& handle, const ScratchDir& dir, const std::string& name, const std::string& text)
{
    writeFile(dir.core(name), text);
    openAll(handle, dir.core(name));
}

uint32_t listingError(const ScratchDir& dir, const std::string& text)
{
    writeFile(dir.core("bad.eml"), text);
    ArchiveHandle handle;
    Lk::FormatId formatId = Lk::FormatId::None;
    // The later volumes are read as well, since an error may come from any of them. The result of
    // open is not looked at, so 0 says only that nothing was thrown.
    return errorCode([&] {
        handle.open(dir.core("bad.eml"), formatId);
        while (handle.openNextVolume()) {
        }
    });
}

// The blank line at the end closes the headers, so the body can be appended directly.
const char kAttachment[] = "Content-Type: application/octet-stream; name=\"%s\"\n"
                           "Content-Transfer-Encoding: base64\n\n";

std::string attachment(const ScratchDir& dir, const std::string& name, const std::string& data)
{
    std::string head = kAttachment;
    // The placeholder is replaced as plain text, without printf formatting, so a name may contain
    // any characters, even a percent sign.
    head.replace(head.find("%s"), 2, name);
    return head + base64Of(dir, data);
}

} // namespace

TEST(MimeProbe, ContentTypeAtTheStartOrFoundBySearch)
{
    auto probe = [](const std::string& text, bool search, uint32_t& offset) {
        ProbeResult result;
        bool found = Mime::probe(reinterpret_cast<const uint8_t*>(text.data()), text.size(), search, result);
        offset = result.startOffset;
        return found;
    };
    uint32_t offset = 9;
    // The header name is matched without regard to case.
    EXPECT_TRUE(probe("CONTENT-TYPE: text/plain\n", false, offset));
    EXPECT_EQ(offset, 0u);
    std::string mail = "Subject: x\nMIME-Version: 1.0\nContent-Type: text/plain\n";
    // Without searching, only the very start of the text counts, and this mail begins with another
    // header.
    EXPECT_FALSE(probe(mail, false, offset));
    EXPECT_TRUE(probe(mail, true, offset));
    EXPECT_EQ(offset, mail.find("Content-Type"));
    EXPECT_FALSE(probe(std::string(32768, 'x') + "content-type: a/b\n", true, offset));

    // A .mim file is recognised through the signature pass, MIME being its last probe.
    ScratchDir dir;
    // The mail starts with its Subject line, so detection succeeds only if it searches for the
    // content type.
    writeFile(dir.core("x.mim"), mail);
    EXPECT_EQ(detect(dir.core("x.mim")).formatId, FormatId::Mime);
}

TEST(MimeFixtures, ExtractByteExact)
{
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"single-base64.eml", {{"readme.txt", "524f8ee99a160bf92336ba208b8d92ed3eac1ae663784631d2d335fe166da08e"}}},
        {"multipart.eml",
         {{"sample.bin", "f9001802f98f15a226f24d3b34b8912e0fd533804eddd32fa395f3aeb7ac2876"},
          {"a-long-attachment-file-name-that-forces-header-folding-in-the-part-headers.dat",
           "00d0485639eb1d5434fa6182fe62f1ed99d5d9cfc3be62c1d71c94a77303d957"}}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ArchiveHandle handle;
        openAll(handle, testData(std::string("mime/") + c.file));
        const ArchiveVolume& v = handle.archive().volumes[0];
        // The assertion guards the indexing in the loop below.
        ASSERT_EQ(v.entries.size(), c.members.size()) << c.file; // the text part is not listed
        for (uint32_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(v.entries[i].name, c.members[i].first);
            EXPECT_EQ(v.entries[i].method, Mime::KindBase64);
            handle.extract(0, i, dir.core("out"));
            EXPECT_EQ(sha256(dir.core("out")), c.members[i].second) << c.file;
        }
    }
}

TEST(MimeTool, MpackSingleAndSplitIntoPartialPieces)
{
    if (!toolPresent("mpack"))
        GTEST_SKIP() << "mpack missing";
    ScratchDir dir;
    std::string data = randomBytes(60000, 11);
    writeFile(dir.core("payload.bin"), data);
    for (const char* ending : {"\n", "\r\n"}) {
        // One message.
        shell("cd '" + dir.root() + "' && rm -f whole.txt && mpack -s one -o whole.txt payload.bin");
        // mpack's text is turned into each line ending before it is opened, so the same message is
        // read both ways.
        writeFile(dir.core("whole.eml"), withEndings(readFile(dir.core("whole.txt")), ending));
        ArchiveHandle one;
        openAll(one, dir.core("whole.eml"));
        ASSERT_EQ(one.archive().volumes[0].entries.size(), 1u);
        EXPECT_EQ(one.archive().volumes[0].entries[0].name, "payload.bin");
        EXPECT_TRUE(sameBytes(extracted(one, dir, 0, 0), data));

        // message/partial pieces of at most 20000 bytes, saved as p.mim, p.m00, p.m01, ...
        shell("cd '" + dir.root() + "' && rm -f piece.* && mpack -s split -m 20000 -o piece payload.bin");
        // One name plus eight numbered ones make nine, as many as the copy loop can use.
        std::vector<std::string> names = {"p.mim"};
        for (int i = 0; i < 8; ++i)
            names.push_back("p.m0" + std::to_string(i));
        int count = 0;
        // The tool counts from 01 but the volume names start without a number: piece.01 becomes
        // p.mim, piece.02 becomes p.m00, and so on. The first missing piece ends the copying.
        for (int i = 1; i <= 9; ++i) {
            std::string piece = dir.core("piece.0" + std::to_string(i));
            if (!isExistingFile(piece))
                break;
            writeFile(dir.core(names[count++]), withEndings(readFile(piece), ending));
        }
        // Three pieces at least give a first, a middle and a last one. The 60000 bytes alone make
        // 80000 base64 characters, so a limit of 20000 has to split them.
        ASSERT_GE(count, 3);
        ArchiveHandle split;
        openAll(split, dir.core("p.mim"));
        const Archive& archive = split.archive();
        ASSERT_EQ(archive.volumes.size(), static_cast<size_t>(count));
        // The first piece must carry this flag and no other. For the second only the one bit is
        // tested, because a middle piece can also continue in the next.
        EXPECT_EQ(archive.volumes[0].entries.at(0).flags, EntryFlag::ContinuesInNext);
        EXPECT_EQ(archive.volumes[0].entries[0].name, "payload.bin");
        EXPECT_NE(archive.volumes[1].entries.at(0).flags & EntryFlag::ContinuedFromPrevious, 0u);
        // Each volume has an entry of its own, yet the attachment counts once in the total.
        // Extracting it from volume 0 then has to gather the data of all the pieces.
        EXPECT_EQ(archive.totalEntryCount, 1u);
        EXPECT_TRUE(sameBytes(extracted(split, dir, 0, 0), data));
    }
}

TEST(MimeMail, TopLevelBodyRunsToTheEndOfTheFile)
{
    ScratchDir dir;
    std::string data = randomBytes(5000, 12);
    ArchiveHandle handle;
    // There is no multipart wrapper and hence no closing delimiter, so only the end of the file
    // ends the body. The name is also given without quotes.
    openMail(handle, dir, "a.eml",
             "From: a\nContent-Type: application/octet-stream; name=a.zip\nContent-Transfer-Encoding: base64\n\n" +
                 base64Of(dir, data));
    const ArchiveEntry& e = handle.archive().volumes[0].entries.at(0);
    EXPECT_EQ(e.name, "a.zip");
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.validFields & EntryField::AuxValue, 0u);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data));
}

TEST(MimeMail, FoldedBoundaryDispositionNameAndTextParts)
{
    ScratchDir dir;
    std::string a = randomBytes(3000, 13), b = randomBytes(1000, 14);
    // The boundary sits on a continuation line and contains a space, so the quotes are needed to
    // keep it whole. Delimiter lines are this value with two hyphens in front.
    std::string mail = "Content-Type: multipart/mixed;\n\tboundary=\"==x y==\"\n\npreamble\n--==x y==\n"
                       "Content-Type: text/plain\n\nhello\n--==x y==\n" +
                       attachment(dir, "ignored.bin", a) +
                       "--==x y==\nContent-Disposition: attachment;\n filename=\"by disposition.bin\"\n" +
                       attachment(dir, "type-name.bin", b) + "--==x y==--\nepilogue\n";
    // The disposition came first here, so the content-type name (later) wins for b.
    ArchiveHandle handle;
    openMail(handle, dir, "m.eml", mail);
    const ArchiveVolume& v = handle.archive().volumes[0];
    // The preamble, the text part and the epilogue give no entries.
    ASSERT_EQ(v.entries.size(), 2u);
    EXPECT_EQ(v.entries[0].name, "ignored.bin");
    EXPECT_EQ(v.entries[1].name, "type-name.bin");
    EXPECT_EQ(v.entries[0].validFields, 0x2E03u);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), a));
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 1), b));

    // With the disposition last, its filename names the entry.
    std::string later = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + attachment(dir, "type.bin", b);
    // The search starts at the word base64 to pass over the blank line after the outer header. The
    // new header goes in before the part's own blank line and so becomes its last header.
    later.insert(later.find("\n\n", later.find("base64")), "\nContent-Disposition: inline; filename=\"last.bin\"");
    later += "--b--\n";
    ArchiveHandle last;
    openMail(last, dir, "l.eml", later);
    EXPECT_EQ(last.archive().volumes[0].entries.at(0).name, "last.bin");
}

TEST(MimeMail, DelimiterWithTrailingSpacesIsNotADelimiter)
{
    ScratchDir dir;
    // Both sizes are multiples of 3, so neither body ends in '=' padding. The first stops on a
    // whole group of four characters, and the second can follow it as one continuous base64
    // stream.
    std::string a = randomBytes(300, 15), b = randomBytes(600, 16);
    std::string mail = "Content-Type: multipart/mixed; boundary=q\n\n--q\n" + attachment(dir, "a", a) + "--q  \n" +
                       attachment(dir, "b", b) + "--q--\n";
    ArchiveHandle handle;
    openMail(handle, dir, "t.eml", mail);
    ASSERT_EQ(handle.archive().volumes[0].entries.size(), 1u);
    // The second part's header lines are not base64 and are skipped; its body runs on.
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), a + b));
}

TEST(MimeMail, UndeclaredEncodingIsListedWithoutNameAndDecodedAsBase64)
{
    ScratchDir dir;
    std::string data = randomBytes(900, 17);
    ArchiveHandle handle;
    // The sentences before and after the data hold spaces or a full stop, which are not base64
    // characters, so those lines add nothing to the output. 900 bytes need no padding.
    openMail(handle, dir, "u.eml", "Content-Type: text/plain\n\nSome words here.\n" + base64Of(dir, data) + "Bye.\n");
    const ArchiveEntry& e = handle.archive().volumes[0].entries.at(0);
    EXPECT_EQ(e.name, "");
    EXPECT_EQ(e.flags, EntryFlag::NameUnusable);
    EXPECT_EQ(e.method, Mime::KindUndeclared);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data));
}

TEST(MimeMail, LinesUpToEightyCharactersAcrossGroupsAndLongerOnesSkipped)
{
    ScratchDir dir;
    std::string data = randomBytes(2000, 18);
    std::string body = base64Of(dir, data, 78); // 78 is no multiple of 4: groups cross line ends
    // The line consists of valid base64 characters, so its length alone can get it skipped;
    // decoding it would add zero bytes to the output.
    std::string longLine = std::string(81, 'A') + "\n";
    size_t second = body.find('\n') + 1;
    // The first line holds 19 groups and two characters of the next one. Those two must be kept
    // across the skipped line and joined with the start of the line after it.
    body.insert(second, longLine);
    ArchiveHandle handle;
    openMail(handle, dir, "w.eml",
             "Content-Type: application/octet-stream\nContent-Transfer-Encoding: BASE64\n\n" + body);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data));
}

TEST(MimeParts, AttachmentCutIntoNumberedFiles)
{
    ScratchDir dir;
    std::string data = randomBytes(20000, 19);
    std::string mail = "Content-Type: multipart/mixed; boundary=z\n\n--z\n" + attachment(dir, "cut.bin", data) +
                       "--z--\n";
    size_t cut = mail.size() / 2;
    // The cut is moved to just after a line end, so that no base64 line is divided between the
    // files.
    cut = mail.find('\n', cut) + 1;
    writeFile(dir.core("a.mim"), mail.substr(0, cut));
    // The second file uses another line ending than the first, so the ending has to be determined
    // for each file.
    writeFile(dir.core("a.m00"), withEndings(mail.substr(cut), "\r\n"));
    ArchiveHandle handle;
    openAll(handle, dir.core("a.mim"));
    const Archive& archive = handle.archive();
    ASSERT_EQ(archive.volumes.size(), 2u);
    EXPECT_EQ(archive.volumes[0].nextVolumeName, "a.m00");
    EXPECT_EQ(archive.volumes[0].entries.at(0).flags, EntryFlag::ContinuesInNext);
    // The second file begins in the middle of the body with no part headers, so it has nothing to
    // take a name from.
    EXPECT_EQ(archive.volumes[1].entries.at(0).flags, EntryFlag::ContinuedFromPrevious | EntryFlag::NameUnusable);
    EXPECT_EQ(archive.validFields, 0x4Du);
    EXPECT_TRUE(sameBytes(extracted(handle, dir, 0, 0), data));

    // Without its second file the body cannot be completed.
    ArchiveHandle first;
    Lk::FormatId formatId = Lk::FormatId::None;
    // Only the first volume is opened here, without the openNextVolume loop of openAll. The second
    // file is still on disk but is not part of the archive, and the error appears on extraction.
    ASSERT_TRUE(first.open(dir.core("a.mim"), formatId));
    first.prepareExtractor();
    EXPECT_EQ(errorCode([&] { first.extract(0, 0, dir.core("out")); }), 0x500Du);
}

TEST(MimeParts, PartialPiecesMustComeInOrder)
{
    ScratchDir dir;
    // Each piece is a full set of headers with a short body, so several can be joined into one
    // file.
    auto piece = [](int number, int total) {
        return "Content-Type: message/partial; number=" + std::to_string(number) +
               "; total=" + std::to_string(total) + "; id=\"x\"\n\nQUJD\n";
    };
    EXPECT_EQ(listingError(dir, piece(1, 3) + piece(2, 3) + piece(3, 3)), 0u);
    EXPECT_EQ(listingError(dir, piece(1, 3) + piece(2, 3) + piece(2, 3)), 0x500Fu);
    // After piece 2 of 2 the sequence is complete, so a number 1 may follow. In the case above,
    // number 2 comes again where 3 is due.
    EXPECT_EQ(listingError(dir, piece(1, 2) + piece(2, 2) + piece(1, 2)), 0u); // a new sequence
    // The order is kept across files: the second piece repeats number 1.
    std::string inner = "Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: a/b\n"
                        "Content-Transfer-Encoding: base64\n\n";
    // The inner multipart has no closing delimiter, so the file ends inside an attachment.
    writeFile(dir.core("q.mim"), piece(1, 3) + inner + "QUJD\n");
    for (int second : {1, 2}) {
        writeFile(dir.core("q.m00"), piece(second, 3));
        ArchiveHandle handle;
        Lk::FormatId formatId = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dir.core("q.mim"), formatId));
        // A new handle opens q.mim for each number, so both runs start from the same state after
        // piece 1, and only number 2 is accepted.
        EXPECT_EQ(errorCode([&] { handle.openNextVolume(); }), second == 1 ? 0x500Fu : 0u);
    }
}

TEST(MimeFailures, BrokenContentHeaders)
{
    ScratchDir dir;
    // The failing cases have an empty or malformed value, a multipart without its boundary, piece
    // numbers that are zero or absent, or a parameter without a value. A quote left open is
    // tolerated and gives no error.
    struct Case {
        const char* text;
        uint32_t code;
    } cases[] = {
        {"Content-Type:\n\n", 0x5000},
        {"Content-Type: textplain\n\n", 0x5000},
        {"Content-Type: multipart/mixed\n\n", 0x5000},
        {"Content-Type: multipart/mixed; charset=x\n\n", 0x5000},
        {"Content-Type: message/partial; number=0; total=2\n\n", 0x5000},
        {"Content-Type: message/partial; number; total=2\n\n", 0x5000},
        {"Content-Type: message/partial; number=1; total=0\n\n", 0x5000},
        {"Content-Type: text/plain\nContent-Transfer-Encoding:   \n\n", 0x5000},
        {"Content-Type: text/plain\nContent-Disposition: inline; filename\n\n", 0x5000},
        {"Content-Type: text/plain; name=\"open quote\n\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listingError(dir, c.text), c.code) << c.text;

    // No usable line where the body starts.
    ArchiveHandle handle;
    // The first blank line ends the headers and the rest are an empty body. Listing still gives
    // one entry, and the failure comes only when it is extracted.
    openMail(handle, dir, "e.eml", "Content-Type: a/b\nContent-Transfer-Encoding: base64\n\n\n\n");
    ASSERT_EQ(handle.archive().volumes[0].entries.size(), 1u);
    EXPECT_EQ(errorCode([&] { handle.extract(0, 0, dir.core("out")); }), 0x1001u);
}
