// RAR archives: real archives from public test suites, round trips through
// the test writer (every coding feature of RAR 2.0), and the failure table.
#include "formats/rar/Rar.h"
#include "formats/rar/Rar20Crypt.h"
#include "formats/rar/RarTestSupport.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "formats/ArchiveHandle.h"
#include "formats/Detection.h"
#include "support/System.h"

#include <algorithm>
#include <cstring>

using namespace RarTest;
using RarWriter::Block;
using RarWriter::Member;
using RarWriter::Packing;

namespace {

const fs::path kData = Lk::TestSupport::fsPath(Lk::TestSupport::testData("rar"));

Member member(const std::string& name, std::vector<uint8_t> data, Packing packing = Packing::Lz)
{
    Member m;
    m.name = name;
    m.data = std::move(data);
    m.packing = packing;
    return m;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- real archives -------------------------------------------------------------

// The stored bytes of a member, read straight from the file.
std::vector<uint8_t> storedBytes(const fs::path& archive, const std::string& name)
{
    // This works for stored members in the first volume, where the packed range given by the entry
    // is the content itself. A name that is not listed gives an empty vector, which then fails the
    // comparison with real data.
    Lk::ArchiveHandle handle;
    openSet(handle, archive);
    std::vector<uint8_t> file = readFile(archive);
    for (const Lk::ArchiveEntry& e : handle.archive().volumes[0].entries)
        if (e.name == name)
            return std::vector<uint8_t>(file.begin() + e.dataOffset, file.begin() + e.dataOffset + e.packedSize);
    return {};
}

TEST(RarRealArchives, CompressedAndSplitMembersMatchTheStoredCopies)
{
    // The same three files are in a stored archive and in compressed ones.
    const std::string names[] = {"exe\\test.exe", "jpg\\test.jpg"};
    for (const char* archive : {"Rar2.rar", "Rar2.multi.rar"}) {
        SCOPED_TRACE(archive);
        ScratchDir out;
        std::vector<Extracted> got = extractAll(kData / archive, out.path());
        ASSERT_EQ(got.size(), 3u);
        for (const Extracted& x : got) {
            EXPECT_EQ(x.error, "") << x.name;
            for (const std::string& n : names) {
                if (x.name == n) {
                    EXPECT_EQ(x.data, storedBytes(kData / "Rar.none.rar", n)) << n;
                }
            }
        }
        // The third member is not in the list of names compared with the stored copies, so its
        // size is checked instead.
        EXPECT_EQ(got[2].data.size(), 15498u);
    }
}

TEST(RarRealArchives, ListingOfAVolumeSet)
{
    Lk::ArchiveHandle handle;
    openSet(handle, kData / "Rar2.multi.rar");
    const Lk::Archive& a = handle.archive();
    ASSERT_EQ(a.volumes.size(), 7u);
    EXPECT_EQ(Lk::fileNamePart(a.volumes[6].path), "Rar2.multi.r05");
    EXPECT_EQ(a.volumes[0].nextVolumeName, "Rar2.multi.r00");
    // jpg\test.jpg starts in .r00 and runs to .r04; only its first part counts.
    EXPECT_EQ(a.totalEntryCount, 5u);
    EXPECT_EQ(a.totalOriginalSize, 45056u + 40372u + 15498u);
    // This volume holds a middle part of the split member, so both continuation flags are set.
    // entryCount leaves out parts that began in an earlier volume, which is why it is 0 although
    // the entry list is not empty.
    const Lk::ArchiveEntry& middle = a.volumes[2].entries[0];
    EXPECT_EQ(middle.flags, Lk::EntryFlag::ContinuedFromPrevious | Lk::EntryFlag::ContinuesInNext);
    EXPECT_EQ(a.volumes[2].entryCount, 0u);
}

TEST(RarRealArchives, HeadersWithExtendedTimesAndUnixModes)
{
    ScratchDir out;
    std::vector<Extracted> got = extractAll(kData / "Rar.none.rar", out.path());
    ASSERT_EQ(got.size(), 3u);
    for (const Extracted& x : got)
        EXPECT_EQ(x.error, "");
    EXPECT_EQ(got[2].name, Lk::utf8ToCore(reinterpret_cast<const char*>(u8"тест.txt"))); // the Unicode form

    Lk::ArchiveHandle handle;
    openSet(handle, kData / "test_read_format_rar.rar");
    const auto& entries = handle.archive().volumes[0].entries;
    ASSERT_EQ(entries.size(), 5u);
    // Unix modes are turned into DOS attributes: a mode with the owner's write bit gives no
    // attribute, a directory mode gives Directory. The permission bits themselves stay available
    // in unixMode.
    EXPECT_EQ(entries[0].attributes, 0u);           // 0100644
    EXPECT_EQ(entries[3].attributes, Lk::Attr::Directory); // 040755
    EXPECT_EQ(entries[0].validFields, 0x3E9Fu | Lk::EntryField::UnixMode);
    EXPECT_EQ(entries[0].unixMode, 0644u);
    EXPECT_EQ(entries[3].unixMode, 0755u);
    // The first file header follows the 7-byte marker and the 13-byte archive header, so it starts
    // at 0x14 = 20. It is 50 bytes long, which puts the data at 70.
    EXPECT_EQ(entries[0].headerOffset, 0x14u);
    EXPECT_EQ(entries[0].dataOffset, 0x14u + 50);
    // A Unix symbolic link (0120777) is listed, never written.
    auto link = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "testlink"; });
    // This has to be an ASSERT: going on with link equal to end() would dereference an iterator
    // that points at no entry.
    ASSERT_NE(link, entries.end());
    EXPECT_EQ(link->flags & Lk::EntryFlag::SymbolicLink, Lk::EntryFlag::SymbolicLink);
    for (const auto& e : entries) {
        if (e.name != "testlink") {
            EXPECT_EQ(e.flags & Lk::EntryFlag::SymbolicLink, 0u) << e.name;
        }
    }
}

TEST(RarRealArchives, OtherUnpackVersionsAreRefusedPerMember)
{
    for (const char* archive : {"Rar15.rar", "Rar4.rar", "test_read_format_rar_sfx.exe"}) {
        SCOPED_TRACE(archive);
        ScratchDir out;
        std::vector<Extracted> got = extractAll(kData / archive, out.path());
        // With an empty list the loop below would check nothing and the test would pass. Opening
        // and listing these archives succeeds; the refusal comes member by member.
        ASSERT_FALSE(got.empty());
        for (const Extracted& x : got)
            EXPECT_EQ(x.error, "サポートされていない圧縮メソッドです") << x.name;
    }
}

TEST(RarRealArchives, SelfExtractorFoundByContent)
{
    std::vector<uint8_t> bytes = readFile(kData / "test_read_format_rar_sfx.exe");
    Lk::Detection d = Lk::detectBySignature(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(d.formatId, Lk::FormatId::Rar);
    // The archive starts behind the program part, well inside the 131072 bytes that the stub
    // search covers (see MarkerAndStubSearch). The same file must then open by its path with no
    // offset given by the caller.
    EXPECT_EQ(d.startOffset, 98816u);
    Lk::ArchiveHandle handle;
    openSet(handle, kData / "test_read_format_rar_sfx.exe");
    EXPECT_EQ(handle.archive().volumes[0].entries.size(), 5u);
}

TEST(RarRealArchives, DamagedCopies)
{
    // Damage in a header stops the open, since the position of what follows depends on it. Data
    // that ends too early does not: the archive opens, the first member extracts, and the error
    // belongs to the member that was cut.
    EXPECT_EQ(messageOf([] {
                  Lk::ArchiveHandle h;
                  openSet(h, kData / "rar-bad-file-header-crc.rar");
              }),
              "ヘッダが壊れています");
    ScratchDir out;
    std::vector<Extracted> got = extractAll(kData / "rar-truncated.rar", out.path());
    ASSERT_EQ(got.size(), 2u); // the cut falls into the second file
    EXPECT_EQ(got[0].error, "");
    EXPECT_EQ(got[1].error, "CRC エラーが発生しました");
}

// ---- round trips through the writer ------------------------------------------------

struct RoundTrip {
    // Shown in failure messages, and also compared in the tests below: "encrypted-empty-password"
    // tells them to pass an empty password instead of none, so renaming that case changes what
    // they do. Names need not be unique; "audio" is used four times.
    const char* name;
    std::vector<Member> members;
    RarWriter::Options options;
};

std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> cases;
    auto text = [](size_t n, uint32_t seed) { return RarWriter::textData(n, seed); };
    auto lz = [](Member m, uint32_t block) {
        m.blockSize = block;
        return m;
    };
    cases.push_back({"stored", {member("a.txt", text(10000, 1), Packing::Stored)}, {}});
    cases.push_back({"lz", {member("a.txt", text(200000, 2))}, {}});
    cases.push_back({"lz-table-changes", {lz(member("a.txt", text(300000, 3)), 40000)}, {}});
    cases.push_back({"incompressible", {member("r.bin", RarWriter::randomData(50000, 4))}, {}});
    for (unsigned c = 1; c <= 4; ++c) {
        // 90000 + c divides evenly by c for one to four channels, so the data ends on a whole
        // round of channels. A block of 25000 does not for three channels (25000 = 3 * 8333 + 1),
        // so there a table change falls inside a round.
        Member m = member("pcm" + std::to_string(c) + ".raw", RarWriter::audioData(90000 + c, c, c), Packing::Audio);
        m.channels = c;
        m.blockSize = 25000; // table changes inside the member
        cases.push_back({"audio", {m}, {}});
    }
    {
        Member m = member("mixed.bin", concat({text(40000, 5), RarWriter::audioData(60000, 2, 6), text(30000, 7)}));
        m.blockSize = 17000;
        // The blocks take their packing and channel count from this list in turn. 130000 bytes in
        // blocks of 17000 make eight blocks, so the list starts over after the fifth. Blocks and
        // content do not line up: the second one, bytes 17000 to 34000, is text coded as
        // two-channel audio.
        m.cycle = {{Packing::Lz, 1}, {Packing::Audio, 2}, {Packing::Audio, 4}, {Packing::Lz, 1}, {Packing::Audio, 3}};
        cases.push_back({"lz-audio-switching", {m}, {}});
    }
    {
        // The members share their first 60000 bytes, so in a solid archive the later ones can be
        // coded as matches into their predecessor's output. They come out right only if the window
        // is kept from member to member.
        std::vector<uint8_t> base = text(60000, 8);
        std::vector<Member> ms;
        for (int i = 0; i < 3; ++i)
            ms.push_back(member("s" + std::to_string(i), concat({base, text(20000, 9 + i)})));
        // One options object serves the cases of this block. push_back stores a copy, so changing
        // it later leaves the earlier cases alone, but a setting stays on for the following cases
        // until it is switched off.
        RarWriter::Options o;
        o.solid = true;
        cases.push_back({"solid", ms, o});
        o.fullTables = true; // later members keep the tables
        cases.push_back({"solid-kept-tables", ms, o});
        Member audio = member("s-audio", RarWriter::audioData(40000, 3, 12), Packing::Audio);
        audio.channels = 3;
        ms.push_back(audio);
        // After the audio member this one goes back to text and repeats the base, which lies
        // before the 40000 audio bytes. Audio output therefore has to go through the same window
        // as LZ output, or the distances would be wrong.
        ms.push_back(member("s-after-audio", concat({base, text(5000, 13)})));
        o.fullTables = false;
        cases.push_back({"solid-with-audio", ms, o});
        // A table change at the very end of a solid member serves the next one.
        o.fullTables = true;
        o.trailingTables = true;
        cases.push_back({"solid-trailing-tables", {ms[0], ms[1], ms[2]}, o});
        // Zero runs that overshoot the end of a table stop at its end.
        o = {};
        // The assignment above has put the options back to their defaults, so solid, fullTables
        // and trailingTables from the earlier cases do not reach this one.
        o.overrunTableRepeat = true;
        o.tailPadding = 2; // unar reads a little past the end of this stream
        Member m = member("overrun.bin", concat({text(20000, 34), RarWriter::audioData(20000, 2, 35)}));
        m.blockSize = 10000;
        m.cycle = {{Packing::Lz, 1}, {Packing::Audio, 2}};
        cases.push_back({"table-repeat-overrun", {m}, o});
    }
    {
        // Far matches (distance >= 0x40000) and output past several window wraps.
        std::vector<uint8_t> r = RarWriter::randomData(300000, 14);
        // The random block starts at 0, 800000, 2000000 and 2300000. The second copy is in reach
        // and runs across the wrap at 1048576. The third is 1200000 bytes after the second,
        // farther than the 1 MiB window, so it cannot be a match. The fourth follows 300000 bytes
        // after the third, above the 0x40000 = 262144 of a far match.
        Member m = member("big.bin", concat({r, text(500000, 15), r, text(900000, 16), r, r, text(700000, 17)}));
        m.blockSize = 1 << 20;
        cases.push_back({"window-wrap", {m}, {}});
    }
    {
        RarWriter::Options o;
        o.password = "secret word";
        Member a = member("enc.txt", text(70000, 18));
        a.encrypted = true;
        // 3001 bytes do not fill whole 16-byte cipher blocks: 187 blocks are 2992 bytes and 9 are
        // left. The encrypted data has to be rounded up to 3008, and extraction must drop the 7
        // bytes of padding.
        Member b = member("enc-stored.txt", text(3001, 19), Packing::Stored);
        b.encrypted = true;
        cases.push_back({"encrypted", {a, b}, o});
        o.solid = true;
        Member c = member("enc2.txt", concat({text(10000, 18), text(9000, 20)}));
        c.encrypted = true;
        cases.push_back({"encrypted-solid", {a, c}, o});
        o.solid = false;
        // An empty password is still a password: the member stays marked as encrypted, and the
        // tests must hand over an empty string, not an absent value.
        o.password = "";
        cases.push_back({"encrypted-empty-password", {a}, o});
    }
    {
        RarWriter::Options o;
        // Random data does not shrink, so the 50000 bytes of v2.bin need at least four volumes of
        // 15000 and at least one of them is a pure middle part. The short stored member then shows
        // that reading goes on correctly after a split one.
        o.volumeSize = 15000;
        cases.push_back({"volumes",
                         {member("v1.txt", text(30000, 21)), member("v2.bin", RarWriter::randomData(50000, 22)),
                          member("v3.txt", text(100, 23), Packing::Stored)},
                         o});
        o.password = "pw";
        // Here the features meet: a member's cipher state has to go on over a volume boundary,
        // while the window has to go on from sv1.txt to sv2.bin.
        o.solid = true;
        Member a = member("sv1.txt", text(40000, 24));
        a.encrypted = true;
        Member b = member("sv2.bin", RarWriter::randomData(30000, 25));
        b.encrypted = true;
        cases.push_back({"volumes-solid-encrypted", {a, b}, o});
    }
    {
        RarWriter::Options o;
        o.recoveryRecord = true;
        o.endBlock = true;
        Member dir;
        dir.name = "dir";
        dir.directory = true;
        // Two empty members, one marked LZ and one stored: neither has a byte to decode, and both
        // must still be created without an error. The backslash is the path separator inside the
        // archive.
        cases.push_back({"recovery-blocks", {dir, member("dir\\a.txt", text(5000, 26)), member("b", {}), member("e", {}, Packing::Stored)}, o});
    }
    return cases;
}

// Each case written once for all the tests that look at it.
struct Written {
    RoundTrip c;
    RarWriter::Result result;
};

// Built at the first call and shared by the tests of this program run, since packing the cases
// takes time. The reference is const because a change made by one test would be seen by the next.
const std::vector<Written>& writtenCases()
{
    static const std::vector<Written> cases = [] {
        std::vector<Written> out;
        for (RoundTrip& c : roundTrips()) {
            // The archive has to be written before the next line moves the case away; after the
            // move its members and options can no longer be relied on.
            RarWriter::Result r = RarWriter::write(c.members, c.options);
            out.push_back({std::move(c), std::move(r)});
        }
        return out;
    }();
    return cases;
}

TEST(RarRoundTrip, WriterArchivesExtractByteExact)
{
    for (const auto& [c, written] : writtenCases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::path archive = writeSet(dir.path(), "t", written);
        // No password and an empty password are different inputs. Cases without one leave this
        // unset; an empty options.password is passed on just for the case that is about it,
        // recognized by its name.
        std::optional<std::string> password;
        if (!c.options.password.empty() || std::string(c.name) == "encrypted-empty-password")
            password = c.options.password;
        std::vector<Extracted> got = extractAll(archive, dir / "out", password);
        // Directories produce no extraction result, so they are left out here. The results are
        // then matched with the files by position, which works because both lists are in archive
        // order.
        std::vector<const Member*> files;
        for (const Member& m : c.members)
            if (!m.directory)
                files.push_back(&m);
        ASSERT_EQ(got.size(), files.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].error, "") << files[i]->name;
            EXPECT_EQ(got[i].name, files[i]->name);
            // Compared inside EXPECT_TRUE, so that a mismatch reports the name and the size
            // instead of printing two whole buffers.
            EXPECT_TRUE(got[i].data == files[i]->data) << files[i]->name << ": " << got[i].data.size();
        }
    }
}

// The writer's archives extracted by an independent extractor (unar, which
// reads RAR 2.0): the writer and the decoder cannot share a misreading.
TEST(RarRoundTrip, PeerExtractorAgreesWithTheWriter)
{
    QUIB_SKIP_WITHOUT_SHELL();
    ASSERT_EQ(Lk::TestSupport::runShell("command -v unar >/dev/null"), 0) << "unar is installed by scripts/setup.sh";
    for (const auto& [c, written] : writtenCases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::path archive = writeSet(dir.path(), "t", written);
        // -D keeps unar from adding a folder of its own around the files, so that they land
        // directly in "out" where the loop below looks for them; -f overwrites without asking,
        // which keeps the run from waiting for an answer.
        std::string command = "unar -q -f -D -o '" + (dir / "out").string() + "'";
        if (!c.options.password.empty() || std::string(c.name) == "encrypted-empty-password")
            command += " -p '" + c.options.password + "'";
        command += " '" + archive.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(Lk::TestSupport::runShell(command), 0);
        for (const Member& m : c.members) {
            // Names are stored with backslashes, while unar creates paths with slashes, so the
            // name is converted before the file is looked up.
            std::string name = m.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (m.directory)
                EXPECT_TRUE(fs::is_directory(dir / "out" / name)) << name;
            else
                EXPECT_TRUE(readFile(dir / "out" / name) == m.data) << name;
        }
    }
}

TEST(RarRoundTrip, TheCasesUseWhatTheyAreAbout)
{
    // Guards the round trips against a writer that quietly stops using a feature.
    RarWriter::Stats total;
    for (const auto& [c, written] : writtenCases()) {
        const RarWriter::Stats& s = written.stats;
        total.longMatches += s.longMatches;
        total.shortMatches += s.shortMatches;
        total.recentMatches += s.recentMatches;
        total.lastMatches += s.lastMatches;
        total.farMatches += s.farMatches;
        total.tablesKept += s.tablesKept;
        total.audioBytes += s.audioBytes;
    }
    // Lower bounds rather than exact counts: test data and match search may change as long as each
    // feature still occurs. The audio limit, for example, is already met by the four "audio"
    // cases, which have 90001 + 90002 + 90003 + 90004 = 360010 bytes.
    EXPECT_GT(total.longMatches, 1000u);
    EXPECT_GT(total.shortMatches, 100u);
    EXPECT_GT(total.recentMatches, 100u);
    EXPECT_GT(total.lastMatches, 10u);
    EXPECT_GT(total.farMatches, 10u);
    EXPECT_GE(total.tablesKept, 2u);
    EXPECT_GT(total.audioBytes, 300000u);
}

TEST(RarRoundTrip, SolidMembersNeedTheirPredecessors)
{
    ScratchDir dir;
    std::vector<uint8_t> base = RarWriter::textData(50000, 30);
    std::vector<Member> ms = {member("a", base), member("b", concat({base, RarWriter::textData(100, 31)})),
                              member("c", base)};
    RarWriter::Options o;
    o.solid = true;
    fs::path archive = writeSet(dir.path(), "s", RarWriter::write(ms, o));
    Lk::ArchiveHandle handle;
    openSet(handle, archive);
    handle.prepareExtractor();
    // Read by a fresh decoder, the member's first bits are taken for tables.
    std::string alone = messageOf([&] { handle.test(0, 1); });
    // Both messages are right. Wrongly read bits can lead to a code that does not exist, or they
    // can decode to the end and give other bytes, which the checksum then reports.
    EXPECT_TRUE(alone == "CRC エラーが発生しました" || alone == "圧縮データが壊れています") << alone;
    // Closed and opened again so that the second pass does not start from what the failed attempt
    // left in the decoder. It then goes through the members in archive order, as a solid archive
    // requires.
    handle.close();
    openSet(handle, archive);
    handle.prepareExtractor();
    for (uint32_t e = 0; e < 3; ++e)
        EXPECT_EQ(messageOf([&] { handle.test(0, e); }), "");
    EXPECT_EQ(handle.archive().volumes[0].entries[1].flags, Lk::EntryFlag::ContinuedMember);
}

TEST(RarRoundTrip, LastMatchOfThePreviousSolidMemberRepeats)
{
    // "b" is exactly the last match of "a", so it is coded as symbol 256 alone.
    std::vector<uint8_t> a = RarWriter::textData(3000, 32);
    // With this copy appended, "a" has 3040 bytes and its last 40 repeat the 40 before them: a
    // match of length 40 at distance 40. "b" is the same 40 bytes once more, at the same distance
    // and length. The tail is a separate vector because inserting a range of a vector into itself
    // is not allowed.
    std::vector<uint8_t> tail(a.end() - 40, a.end());
    a.insert(a.end(), tail.begin(), tail.end());
    RarWriter::Options o;
    o.solid = true;
    // Lets "b" keep the tables of "a", so that it need not bring tables of its own before the
    // repeated match.
    o.fullTables = true;
    RarWriter::Result r = RarWriter::write({member("a", a), member("b", tail)}, o);
    ScratchDir dir;
    std::vector<Extracted> got = extractAll(writeSet(dir.path(), "l", r), dir / "out");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].error, "");
    EXPECT_EQ(got[1].data, tail);
    EXPECT_GE(r.stats.lastMatches, 1u);
}

// ---- failures ------------------------------------------------------------------

std::vector<uint8_t> simpleArchive(std::vector<Member> ms, RarWriter::Options o = {})
{
    return RarWriter::write(ms, o).volumes.at(0);
}

std::string openMessage(const std::vector<uint8_t>& bytes)
{
    ScratchDir dir;
    writeFile(dir / "x.rar", bytes);
    // Opens RarArchive directly, without the detection step of ArchiveHandle, so that bytes with a
    // damaged marker still reach the header parser. An empty result means that the open succeeded.
    return messageOf([&] {
        Lk::Rar::RarArchive a;
        a.open(corePath(dir / "x.rar"), 0, 0);
    });
}

// The header checksum is the low 16 bits of a CRC-32 over the header without its own two checksum
// bytes, hence the start at 2 and the length size - 2. Call it after patching a header; otherwise
// the checksum error hides the condition under test.
void setHeaderCrc(std::vector<uint8_t>& a, size_t at)
{
    uint32_t size = a[at + 5] | a[at + 6] << 8;
    uint32_t c = RarWriter::crc32(a.data() + at + 2, size - 2);
    a[at] = uint8_t(c);
    a[at + 1] = uint8_t(c >> 8);
}

// Names flagged Unicode (0x200): the OEM name, a zero byte and the compact
// UTF-16 form; or, without the zero byte, UTF-8 throughout.
TEST(RarNames, UnicodeFormsOfTheName)
{
    const auto u8s = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
    const struct {
        const char* what;
        // The length is given explicitly because the field contains zero bytes. In the first case
        // 0x04 is the high byte and 0x55 = 01 01 01 01 says four times "one byte under the high
        // byte": 42 35 41 42 become U+0442, U+0435, U+0441, U+0442. 0xC0 starts with 11, a copy,
        // and its length byte 2 means 2 + 2 = 4 characters, the ".txt" at the same position in the
        // OEM name.
        std::string field;
        std::string expected; // UTF-8
    } cases[] = {
        // high byte 0x04, four characters under it, then ".txt" copied from the OEM name
        {"high byte and copy", std::string("????.txt\0\x04\x55\x42\x35\x41\x42\xC0\x02", 17), u8s(u8"тест.txt")},
        // one byte, a surrogate pair as two 2-byte characters, a copy of two
        {"plain, two-byte and copy", std::string("a??.x\0\x00\x2B\x61\x3C\xD8\x89\xDF\x00", 14), u8s(u8"a🎉.x")},
        // a copy with a correction under the high byte: 'a'..'c' + 0xCF under 0x04 = а б в
        {"corrected copy", std::string("abc\0\x04\xC0\x81\xCF", 8), u8s(u8"абв")},
        {"UTF-8 without a zero byte", u8s(u8"café/한국어.txt"), u8s(u8"café/한국어.txt")},
        {"an empty Unicode form keeps the OEM name", std::string("oem.txt\0", 8), "oem.txt"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = simpleArchive({member(c.field, RarWriter::textData(10, 1), Packing::Stored)});
        const size_t file = 20;
        bytes[file + 4] |= 0x02; // HEAD_FLAGS 0x200
        // The flags are covered by the header checksum, so it has to be renewed or the open would
        // stop before the name is read.
        setHeaderCrc(bytes, file);
        ScratchDir dir;
        writeFile(dir / "x.rar", bytes);
        Lk::Rar::RarArchive a;
        ASSERT_EQ(messageOf([&] { a.open(corePath(dir / "x.rar"), 0, 0); }), "") << c.what;
        // Listed names use backslashes, so a slash in the stored name is expected as a backslash.
        const std::string expected = Lk::utf8ToCore(Lk::replaceChar(c.expected, '/', '\\'));
        EXPECT_EQ(a.volumes.at(0).entries.at(0).name, expected) << c.what;
    }
}

TEST(RarFailures, BrokenHeaders)
{
    std::vector<uint8_t> good = simpleArchive({member("name.txt", RarWriter::textData(100, 40), Packing::Stored)});
    const size_t file = 20; // the file header after marker and archive header
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"marker cut", std::vector<uint8_t>(good.begin(), good.begin() + 6), "ヘッダが壊れています"});
    cases.push_back({"archive header cut", std::vector<uint8_t>(good.begin(), good.begin() + 15), "ファイルが読み込めません"});
    auto bad = good;
    // The archive header starts at 7 with its two checksum bytes, so byte 9 is its type. The
    // checksum case below flips a bit at 7 instead: there the content is intact and the stored
    // checksum is not.
    bad[9] = 0x72;
    cases.push_back({"archive header type", bad, "ヘッダが壊れています"});
    bad = good;
    bad[7] ^= 1;
    cases.push_back({"archive header CRC", bad, "ヘッダが壊れています"});
    cases.push_back({"file header cut", std::vector<uint8_t>(good.begin(), good.begin() + file + 30), "ファイルが読み込めません"});
    bad = good;
    // Byte 32 of the file header is the first letter of the name. The header can still be parsed
    // after this change, so the checksum alone has to reveal it.
    bad[file + 32] = 'N';
    cases.push_back({"file header CRC", bad, "ヘッダが壊れています"});
    bad = good;
    bad[file + 26] = 9; // NAME_SIZE one more than the header holds
    // The checksum is made to fit again, so that this case gets as far as comparing the name
    // length with the header size.
    setHeaderCrc(bad, file);
    cases.push_back({"name beyond the header", bad, "ヘッダが壊れています"});
    for (const Case& c : cases)
        EXPECT_EQ(openMessage(c.bytes), c.message) << c.what;
    // The unchanged archive opens, which shows that each message above comes from the one change
    // made to its copy.
    EXPECT_EQ(openMessage(good), "");
}

TEST(RarFailures, MemberFailures)
{
    auto text = RarWriter::textData(20000, 41);
    Member v15 = member("v15", text);
    v15.unpackVersion = 15;
    Member v29 = member("v29", text);
    v29.unpackVersion = 29;
    Member enc = member("enc", text);
    enc.encrypted = true;
    Member shortSize = member("short", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
    // After the literals a, b, c the other nine bytes can be a single match at distance 3, from
    // position 3 to 12. It crosses the declared end at 5, so decoding does not stop neatly on the
    // size in the header.
    shortSize.declaredSize = 5; // the last match runs past the declared end
    RarWriter::Options o;
    o.password = "right";
    std::vector<Member> ms = {member("ok", text), v15, v29, enc, shortSize};
    std::vector<uint8_t> bytes = RarWriter::write(ms, o).volumes[0];

    ScratchDir dir;
    writeFile(dir / "m.rar", bytes);
    struct Run {
        std::optional<std::string> password;
        std::vector<std::string> messages;
    };
    // The messages are in the order of the members. Just the fourth one, for the encrypted member,
    // depends on the password; the other four must come out the same in each run, so a failing
    // member does not disturb those after it.
    const Run runs[] = {
        {"wrong",
         {"", "サポートされていない圧縮メソッドです", "サポートされていない圧縮メソッドです",
          "CRC エラー（パスワードが違っている可能性があります）", "解凍後のファイルサイズが一致しません"}},
        {std::nullopt, {"", "サポートされていない圧縮メソッドです", "サポートされていない圧縮メソッドです", "パスワードが必要です", "解凍後のファイルサイズが一致しません"}},
        {"right", {"", "サポートされていない圧縮メソッドです", "サポートされていない圧縮メソッドです", "", "解凍後のファイルサイズが一致しません"}},
    };
    for (const Run& run : runs) {
        std::vector<Extracted> got = extractAll(dir / "m.rar", dir / "out", run.password);
        ASSERT_EQ(got.size(), run.messages.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].error, run.messages[i]) << got[i].name << " " << run.password.value_or("(none)");
    }

    // One flipped data byte of a stored member.
    std::vector<uint8_t> stored = simpleArchive({member("s", text, Packing::Stored)});
    // 100 bytes before the end is inside the 20000 stored bytes, so the headers stay valid. Stored
    // data has no codes that could be wrong, which leaves the checksum to find the change.
    stored[stored.size() - 100] ^= 0x20;
    writeFile(dir / "c.rar", stored);
    EXPECT_EQ(extractAll(dir / "c.rar", dir / "out").at(0).error, "CRC エラーが発生しました");
}

// Bits of a hand-made member: all lengths of the literal table are zero.
TEST(RarFailures, CodeBeyondTheTable)
{
    std::vector<uint8_t> bytes = simpleArchive({member("x", RarWriter::textData(300, 42))});
    // Replace the packed data (after the 7+13 byte start and the 33-byte header).
    const size_t data = 20 + 33;
    // Two bytes of the packed size are enough here, because 300 bytes of text pack to far less
    // than 65536.
    uint32_t packed = bytes[27] | bytes[28] << 8;
    std::vector<uint8_t> bits;
    uint64_t acc = 0;
    unsigned n = 0;
    // Writes the k low bits of v, highest bit first, the order in which the decoder reads them. A
    // byte is stored once it has eight bits; an unfinished one stays in acc.
    auto put = [&](uint32_t v, unsigned k) {
        for (unsigned i = k; i-- > 0;) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                bits.push_back(uint8_t(acc));
                n = 0;
            }
        }
    };
    put(0, 2); // LZ, fresh lengths
    for (int s = 0; s < 19; ++s)
        put(s == 0 || s == 18 ? 1 : 0, 4); // code 0: symbol 0, code 1: symbol 18
    // Symbol 18 is a run of zeros, 11 plus a 7-bit count: 127 gives 138 and 87 gives 98. The 374
    // lengths cover the 298 literal, 48 distance and 28 length symbols, so no table has a code and
    // whatever bits follow must be refused.
    put(1, 1), put(127, 7), put(1, 1), put(127, 7), put(1, 1), put(87, 7); // 138 + 138 + 98 zeros
    put(0, 32);
    // The header still states the old packed size, so the bits are filled up to it. 134 bits were
    // put, 16 whole bytes and 6 bits that were not stored; those 6 are zeros, so the padding
    // supplies them.
    bits.resize(packed, 0);
    std::copy(bits.begin(), bits.end(), bytes.begin() + data);
    ScratchDir dir;
    writeFile(dir / "d.rar", bytes);
    EXPECT_EQ(extractAll(dir / "d.rar", dir / "out").at(0).error, "圧縮データが壊れています");
}

// ---- volumes ---------------------------------------------------------------------

TEST(RarVolumes, NamesOfTheSet)
{
    // The two digits count up and carry into the letter: r99 is followed by s00, and z99 by {00,
    // since { comes after z in ASCII. An extension without such a number leads to r00, and upper
    // case in the name gives an upper-case R.
    const std::pair<const char*, const char*> names[] = {
        {"a.rar", "a.r00"}, {"a.r00", "a.r01"}, {"a.r98", "a.r99"}, {"a.r99", "a.s00"},
        {"a.R99", "a.S00"}, {"a.z99", "a.{00"}, {"a.{98", "a.{99"}, {"a.b.rar", "a.b.r00"},
        {"noext", "noext.r00"}, {"a.tar", "a.r00"}, {"X.RAR", "X.R00"}, {"X.R00", "X.R01"},
        {"NOEXT", "NOEXT.R00"},
    };
    for (const auto& [from, to] : names)
        EXPECT_EQ(Lk::Rar::nextVolumeName(from), to) << from;
    // With the second argument true the part number is raised instead. Its width is kept (09 to
    // 10, 001 to 002) and grows when needed (99 to 100). A name without a part number falls back
    // to the older scheme.
    const std::pair<const char*, const char*> parts[] = {
        {"x.part1.rar", "x.part2.rar"},     {"x.part09.rar", "x.part10.rar"}, {"x.part99.rar", "x.part100.rar"},
        {"X.PART001.RAR", "X.PART002.RAR"}, {"x.rar", "x.r00"},
    };
    for (const auto& [from, to] : parts)
        EXPECT_EQ(Lk::Rar::nextVolumeName(from, true), to) << from;
    // The letters r to { are ten, with 100 numbers each. Together with the .rar file at the start
    // that makes 1001 volumes, and after {99 there is no further name.
    EXPECT_EQ(messageOf([] { Lk::Rar::nextVolumeName("a.{99"); }), "RAR マルチボリュームは 1001 個が限界です。");
}

// Sets as they lie on a file system that tells case apart: upper-case names
// are followed in upper case, the newer numbering by its part numbers.
TEST(RarVolumes, SetsInTheirOwnCaseAndNumbering)
{
    const std::vector<uint8_t> data = RarWriter::randomData(25000, 45);
    struct Case {
        bool newNumbering;
        std::vector<const char*> names;
    };
    // The third name of the second set differs in case from the two before it, so on a file system
    // that tells case apart the name derived from part2 does not match exactly and the volume must
    // still be found.
    const Case cases[] = {{false, {"U.RAR", "U.R00", "U.R01"}}, {true, {"n.part1.rar", "n.part2.rar", "N.PART3.RAR"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        RarWriter::Options o;
        o.volumeSize = 10000;
        o.newNumbering = c.newNumbering;
        RarWriter::Result r = RarWriter::write({member("big", data)}, o);
        // 25000 random bytes in volumes of 10000 give three volumes. This is asserted because the
        // loop below uses the same index for the volumes and the three names.
        ASSERT_EQ(r.volumes.size(), 3u);
        ScratchDir dir;
        for (size_t i = 0; i < 3; ++i)
            writeFile(dir / c.names[i], r.volumes[i]);
        std::vector<Extracted> got = extractAll(dir / c.names[0], dir / "out");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].error, "");
        EXPECT_TRUE(got[0].data == data);
    }
}

TEST(RarVolumes, MissingAndExhaustedVolumes)
{
    RarWriter::Options o;
    o.volumeSize = 10000;
    RarWriter::Result r = RarWriter::write({member("big", RarWriter::randomData(25000, 43))}, o);
    ASSERT_EQ(r.volumes.size(), 3u);
    ScratchDir dir;
    fs::path first = writeSet(dir.path(), "a", r);
    // Takes away the third and last volume. The first openNextVolume() below still finds a.r00;
    // the second one needs a.r01 and has to name it in the message.
    fs::remove(dir / "a.r01");

    Lk::ArchiveHandle handle;
    Lk::FormatId id = Lk::FormatId::None;
    ASSERT_TRUE(handle.open(corePath(first), id));
    EXPECT_TRUE(handle.openNextVolume());
    try {
        handle.openNextVolume();
        ADD_FAILURE() << "a.r01 is missing";
    } catch (const Lk::Exception::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "次のボリューム (a.r01) が見つかりません");
        EXPECT_EQ(e.code(), 0x500Cu);
    }
    // The failed step to the next volume leaves the handle usable. Member 0 starts in the first
    // volume and runs on into the missing one, so testing it stops with the message about the
    // volume, not with a checksum error.
    handle.prepareExtractor();
    EXPECT_EQ(messageOf([&] { handle.test(0, 0); }), "次のボリュームが存在しないため解凍を中止しました");

    // The last possible volume name cannot be followed.
    writeFile(dir / "z.{99", r.volumes[0]);
    // This first volume announces a further one, so its name is needed during open() itself and
    // the limit is reported there, before a member is touched.
    EXPECT_EQ(messageOf([&] {
                  Lk::ArchiveHandle h;
                  h.open(corePath(dir / "z.{99"), id);
              }),
              "RAR マルチボリュームは 1001 個が限界です。");
}

// ---- probe, stub and cipher ------------------------------------------------------

TEST(RarProbe, MarkerAndStubSearch)
{
    std::vector<uint8_t> archive = simpleArchive({member("p", RarWriter::textData(1000, 44))});
    struct Case {
        size_t stub;
        bool search;
        bool found;
    };
    // Without search the marker must be at offset 0. With search it must lie completely in the
    // first 131072 bytes: 7 bytes starting at 131065 end exactly at the limit, and one byte later
    // the last one is outside.
    const Case cases[] = {{0, false, true}, {0, true, true}, {5000, false, false}, {5000, true, true},
                          {131072 - 7, true, true}, {131072 - 6, true, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.stub, 'M');
        bytes.insert(bytes.end(), archive.begin(), archive.end());
        Lk::ProbeResult result;
        EXPECT_EQ(Lk::Rar::probe(bytes.data(), uint32_t(bytes.size()), c.search, result), c.found) << c.stub;
        if (c.found) {
            EXPECT_EQ(result.startOffset, c.stub);
        }
    }
}

TEST(RarProbe, ArchiveBehindAStubExtracts)
{
    RarWriter::Options o;
    // The stub moves the archive by 70000 bytes. The member comes out right only if the offset
    // found by detection is also used when headers and data are read.
    o.sfxStub.assign(70000, 0x90);
    o.sfxStub[0] = 'M';
    o.sfxStub[1] = 'Z';
    std::vector<uint8_t> data = RarWriter::textData(30000, 45);
    RarWriter::Result r = RarWriter::write({member("in-sfx.txt", data)}, o);
    ScratchDir dir;
    writeFile(dir / "setup.exe", r.volumes[0]);
    std::vector<Extracted> got = extractAll(dir / "setup.exe", dir / "out");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, "");
    EXPECT_TRUE(got[0].data == data);
}

TEST(RarCipher, EmptyPasswordKeepsTheInitialState)
{
    // An empty password has no bytes to mix in, so the key words and the substitution table stay
    // at their starting values; a few of them are checked at both ends.
    Lk::Rar::Rar20Key key("");
    EXPECT_EQ(key.key[0], 0xD3A3B879u);
    EXPECT_EQ(key.key[3], 0xA4E7F123u);
    EXPECT_EQ(key.substTable[0], 215);
    EXPECT_EQ(key.substTable[255], 84);
    // Decryption undoes encryption block by block, keys moving in step.
    Lk::Rar::Rar20Key enc("pass"), dec("pass");
    uint8_t block[3][16];
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 16; ++i)
            block[b][i] = uint8_t(b * 16 + i);
    uint8_t copy[3][16];
    std::memcpy(copy, block, sizeof copy);
    for (auto& b : block)
        enc.encryptBlock(b);
    // Without this check a cipher that does nothing would pass the comparison at the end.
    EXPECT_NE(std::memcmp(copy, block, sizeof copy), 0);
    for (auto& b : block)
        dec.decryptBlock(b);
    EXPECT_EQ(std::memcmp(copy, block, sizeof copy), 0);
}

} // namespace

namespace {

TEST(RarHeaders, AttributesByHost)
{
    struct Case {
        uint8_t host;
        uint32_t attr;
        uint32_t expected;
    };
    // Host 3 stores Unix modes: a missing owner write bit (0444, 0555) gives ReadOnly, and 040000
    // gives Directory. For hosts 2 and 0 the value already consists of DOS attributes and is
    // passed on as it is.
    const Case cases[] = {
        {3, 0100444, Lk::Attr::ReadOnly}, {3, 0100644, 0}, {3, 040755, Lk::Attr::Directory},
        {3, 040555, Lk::Attr::Directory | Lk::Attr::ReadOnly}, {2, 0x21, 0x21}, {0, 0x10, 0x10},
    };
    std::vector<Member> ms;
    for (const Case& c : cases) {
        Member m = member("f" + std::to_string(ms.size()), {}, Packing::Stored);
        m.hostOs = c.host;
        m.attributes = c.attr;
        ms.push_back(m);
    }
    ScratchDir dir;
    writeFile(dir / "h.rar", simpleArchive(ms));
    Lk::ArchiveHandle handle;
    openSet(handle, dir / "h.rar");
    const auto& entries = handle.archive().volumes[0].entries;
    // Asserted first because the loop reads cases with the index of an entry; the members were
    // written in the order of the cases.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].attributes, cases[i].expected) << i;
}

} // namespace
