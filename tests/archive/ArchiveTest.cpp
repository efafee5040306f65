// The archive model with a small made-up multi-volume format: each volume
// file holds "NAME SIZE" lines and an optional "next FILE" line. It shows
// the next-volume search and its error, the totals, and the decoder cache.
#include "archive/Archive.h"

#include "Application/Path.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Lk;
using TestFiles::utf8;

namespace {

// Parses a volume completely into a local ArchiveVolume before insertVolume takes it, so the
// volume list changes only once its entries, next name and file size are in place.
class LinesArchive : public MultiVolumeArchive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t) override
    {
        ArchiveVolume volume;
        volume.path = path;
        volume.stream = std::make_unique<FileInputStream>(path);
        const auto* data = reinterpret_cast<const char*>(volume.stream->contiguous());
        // The mapped bytes carry no terminating zero to rely on, so the length is passed
        // explicitly and the parser works on its own copy.
        std::istringstream lines(std::string(data, volume.stream->size()));
        std::string word;
        uint32_t size = 0;
        // Reading a name and a number together ends the loop at the end of the text or at the
        // first pair that does not parse. For "next 0 set.v2" the pair is "next" and 0, and the
        // file name is left for the extraction below. An entry can therefore not be called "next",
        // and names cannot contain spaces.
        while (lines >> word >> size) {
            if (word == "next") {
                lines >> volume.nextVolumeName;
                continue;
            }
            ArchiveEntry entry;
            entry.name = word;
            entry.originalSize = size;
            entry.method = size % 2; // two methods, to exercise the decoder cache
            volume.addEntry(entry);
        }
        volume.fileSize = volume.stream->size();
        // The volume is moved away here, so every field, fileSize included, has to be set before
        // this call.
        insertVolume(std::move(volume), insertIndex);
        return true;
    }
    // Needs at least one volume, because back() of an empty vector is undefined. The last volume
    // in the list decides, so a volume inserted in front does not change the answer.
    bool isLastVolume() override { return volumes.back().nextVolumeName.empty(); }
};

// "next x" reads as a word and a number; keep the parse simple by writing
// "next 0 FILE".
std::string volumeText(const std::string& entries, const std::string& next)
{
    // volumeText("a 10", "set.v2") gives "a 10\nnext 0 set.v2\n"; with an empty next only the
    // entries and the final newline remain.
    return entries + (next.empty() ? "" : "\nnext 0 " + next) + "\n";
}

// Shared by every CountingDecoder in the process, so a test has to zero it before counting.
int g_decodersMade = 0;

// Makes the decoder cache visible: constructions are counted globally and resets per object, so a
// freshly made decoder shows 0 resets and a reused one shows more.
class CountingDecoder : public CopyDecoder {
public:
    explicit CountingDecoder(uint32_t method) : CopyDecoder(method) { ++g_decodersMade; }
    bool reset() override
    {
        ++resets;
        return true;
    }
    int resets = 0;
};

// Replaces the whole decodeEntry step, so no MemberPlan is involved. The member data is made up as
// zeros of the declared size, because the volume files hold only the listing.
class LinesExtractor : public EntryExtractor {
public:
    // Not owned. The extractor may replace the decoder when the method changes, so read this
    // before the next member is decoded.
    Decoder* lastDecoder = nullptr;

protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override
    {
        const ArchiveEntry& entry = entryAt(volumeIndex, entryIndex);
        // The factory runs only when the decoder at hand cannot be reused; otherwise the existing
        // object comes back after a reset.
        Decoder& decoder =
            decoderFor(entry.method, [&] { return std::make_unique<CountingDecoder>(entry.method); });
        lastDecoder = &decoder;
        std::string zeros(entry.originalSize, '\0');
        MemoryInputStream in(zeros.data(), static_cast<uint32_t>(zeros.size()));
        auto output = createOutputStream(destPath);
        NullChecksum none;
        // The decoder is given pointers to locals of this call and outlives them, so a reused
        // decoder must go through init again before each decode.
        decoder.init(&in, output.get(), &none);
        decoder.decode(0, entry.originalSize, entry.method, progress, cancel);
        finishOutput(*output);
        checkSize(*output, entry);
    }
};

} // namespace

// Follows a chain of three files, each naming the next. The totals must grow with each volume: 2 +
// 1 + 1 entries and 10 + 3 + 4 + 5 = 22 bytes.
TEST(Archive, NextVolumesAreFoundBesideTheLastOne)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("set.v1"), volumeText("a 10\nb 3", "set.v2"));
    // In CP932 the character 表 is 0x95 0x5C, and its second byte equals a backslash. A path split
    // that ignored lead bytes would cut the name there and look for the wrong file.
    TestFiles::writeFile(dir.native("set.v2"), volumeText("c 4", "表.v3")); // the name in CP932
    TestFiles::writeFile(dir.native(utf8(u8"表.v3")), volumeText("d 5", ""));
    LinesArchive archive;
    ASSERT_TRUE(archive.open(dir.core("set.v1"), 0, 0));
    EXPECT_TRUE(archive.openNextVolume());
    EXPECT_TRUE(archive.openNextVolume());
    EXPECT_FALSE(archive.openNextVolume()); // the last one says so
    ASSERT_EQ(archive.volumes.size(), 3u);
    EXPECT_EQ(archive.volumes[2].path, dir.core("表.v3"));
    EXPECT_EQ(archive.totalEntryCount, 4u);
    EXPECT_EQ(archive.totalOriginalSize, 22u);
    EXPECT_EQ(archive.volumes[0].originalSize, 13u);
    // Masked, because only the totals matter here and other bits may be set as well.
    EXPECT_EQ(archive.validFields & ArchiveField::Totals, ArchiveField::Totals);

    archive.clear();
    EXPECT_TRUE(archive.volumes.empty());
    EXPECT_EQ(archive.totalEntryCount, 0u);
    EXPECT_FALSE(archive.openNextVolume()); // no volumes: nothing to follow
}

TEST(Archive, MissingNextVolumeNamesTheFileAndKeepsWhatWasRead)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("set.v1"), volumeText("a 10", "set.v2"));
    LinesArchive archive;
    ASSERT_TRUE(archive.open(dir.core("set.v1"), 0, 0));
    try {
        archive.openNextVolume();
        // Without this, a call that returned normally would skip the checks in the handler and the
        // test would pass.
        ADD_FAILURE() << "no error";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x500Cu);
        EXPECT_EQ(Platform::toNativeText(e.what()), utf8(u8"次のボリューム (set.v2) が見つかりません"));
    }
    ASSERT_EQ(archive.volumes.size(), 1u);
    EXPECT_EQ(archive.volumes[0].entries.at(0).name, "a");

    // Volumes can be put in front as well.
    TestFiles::writeFile(dir.native("set.v0"), volumeText("z 1", ""));
    // Index 0 puts the new volume before set.v1, whose entry "a" moves on to volume 1.
    ASSERT_TRUE(archive.open(dir.core("set.v0"), 0, 0));
    EXPECT_EQ(archive.volumes[0].entries.at(0).name, "z");
}

// The sizes 2 4 3 5 6 pick the methods by their parity. Only the latest decoder is kept: the last
// entry returns to method 0 and still needs a third decoder, since method 1 displaced the first.
TEST(Archive, ExtractorReusesTheDecoderOfTheSameMethod)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("one.v1"), volumeText("a 2\nb 4\nc 3\nd 5\ne 6", ""));
    LinesArchive archive;
    ASSERT_TRUE(archive.open(dir.core("one.v1"), 0, 0));
    LinesExtractor extractor;
    extractor.attach(&archive, nullptr, nullptr);
    g_decodersMade = 0;
    ProgressCounter progress;
    std::vector<int> resets;
    for (uint32_t e = 0; e < 5; ++e) {
        EXPECT_TRUE(extractor.test(0, e, &progress, nullptr));
        // The downcast holds because LinesExtractor makes nothing but CountingDecoder objects. The
        // count is copied at once, while the decoder still exists.
        resets.push_back(static_cast<CountingDecoder*>(extractor.lastDecoder)->resets);
    }
    // Methods 0 0 1 1 0: a new decoder at every change, reset when reused.
    EXPECT_EQ(g_decodersMade, 3);
    EXPECT_EQ(resets, (std::vector<int>{0, 1, 0, 1, 0}));
    // The size of the last entry, not the sum of 20: progress starts again with each member.
    EXPECT_EQ(progress.done.load(), 6u);

    std::string dest = dir.core("out.bin");
    EXPECT_TRUE(extractor.extract(0, 3, nullptr, nullptr, dest));
    EXPECT_EQ(TestFiles::readFile(dir.native("out.bin")), std::string(5, '\0'));
    // The entries are 0 to 4 and the only volume is 0, so both calls ask for the index just past
    // the end.
    EXPECT_THROW(extractor.test(0, 5, nullptr, nullptr), std::out_of_range);
    EXPECT_THROW(extractor.test(1, 0, nullptr, nullptr), std::out_of_range);
}

TEST(Archive, EntriesAndVolumesAreValueRecords)
{
    ArchiveEntry entry;
    entry.name = "x";
    entry.comment = "note";
    entry.flags = EntryFlag::Encrypted;
    ArchiveEntry copy = entry;
    entry.comment->append("!");
    EXPECT_EQ(*copy.comment, "note"); // deep copy
    copy.clear();
    EXPECT_TRUE(copy.name.empty());
    EXPECT_FALSE(copy.comment.has_value());
    EXPECT_EQ(copy.flags, 0u);

    ArchiveVolume volume;
    uint8_t byte = 0;
    volume.stream = std::make_unique<MemoryInputStream>(&byte, 1);
    ArchiveVolume moved = std::move(volume);
    // Moving a unique_ptr leaves the source null, so one volume at a time owns the stream.
    EXPECT_EQ(volume.stream, nullptr);
    EXPECT_NE(moved.stream, nullptr);
}

// ---- the default member steps ---------------------------------------------

namespace {

// A made-up format of stored members that keeps the framework's own steps:
// each entry is a stretch of one file, and the test says how to plan it.
struct StoredCase {
    const char* what;
    uint32_t dataOffset;
    // Goes into the plan as both packed and unpacked size. The entry has its own originalSize,
    // which a test can set differently to provoke a size error.
    uint32_t originalSize;
    uint32_t crc;
    MemberChecksum checksum;
    bool checkSize;
    // Selects the password wording for a bad CRC or broken data, as a wrong key shows itself in
    // that way.
    bool decrypted;
    const char* message; // null: decodes cleanly
};

class StoredArchive : public Archive {
public:
    explicit StoredArchive(std::vector<ArchiveEntry> entries) : m_entries(std::move(entries)) {}
    bool open(const std::string& path, uint32_t insertIndex, uint32_t) override
    {
        ArchiveVolume volume = ArchiveVolume::ofFile(path);
        for (const ArchiveEntry& entry : m_entries)
            volume.addEntry(entry);
        addVolume(std::move(volume), insertIndex);
        return true;
    }

private:
    std::vector<ArchiveEntry> m_entries;
};

// Throws "data broken" after the first byte, as a decoder fed noise would.
class BrokenDecoder : public CopyDecoder {
public:
    // Method 1 keeps it apart from the plain CopyDecoder of method 0, so switching brokenData
    // makes decoderFor build the other kind.
    BrokenDecoder() : CopyDecoder(1) {}
    bool decode(uint32_t, uint32_t, uint32_t, ProgressCounter*, CancelFlag*) override
    {
        // Written straight to the output, so that a test can find this one byte in the file after
        // the failure.
        m_output->write("x", 1);
        fail(Msg::DataBroken);
    }
};

class StoredExtractor : public EntryExtractor {
public:
    // Parallel to the entries of the volume: entry i is planned from case i.
    std::vector<StoredCase> cases;
    bool refusePlan = false;   // the plan throws (no password)
    bool brokenData = false;   // the decoder throws
    std::vector<std::string> seen; // the volume callback and the plan, in order

protected:
    MemberPlan planMember(const EntryData& data) override
    {
        // Logged before the refusal, so that the order can be checked even when planning throws.
        seen.push_back("plan");
        if (refusePlan)
            fail(Msg::PasswordRequired);
        // The index comes from the distance between addresses, so data.entry must refer to the
        // element inside volume.entries and not to a copy. An entry without a case makes at()
        // throw.
        const StoredCase& c = cases.at(&data.entry - &data.volume.entries[0]);
        MemberPlan plan;
        if (brokenData)
            plan.decoder = &decoderFor(1, [] { return std::make_unique<BrokenDecoder>(); });
        else
            plan.decoder = &decoderFor(0, [] { return std::make_unique<CopyDecoder>(0); });
        plan.packedSize = c.originalSize;
        plan.size = c.originalSize;
        plan.checksum = c.checksum;
        plan.checkSize = c.checkSize;
        plan.decrypted = c.decrypted;
        return plan;
    }
    // Throwing here replaces the decoder's error. Returning lets the original one through, which
    // is what happens for data that was not decrypted and for other error codes.
    void decodeFailed(const MemberPlan& plan, const Exception::RuntimeError& error) override
    {
        if (plan.decrypted && error.code() == messageCode(Msg::DataBroken))
            fail(Msg::CrcErrorPassword);
    }
};

// Returns the text of a RuntimeError, or an empty string if the call ends normally. Exceptions of
// unrelated types pass through to the test.
std::string messageOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Exception::RuntimeError& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Case 4 is wrong in both CRC and size and must report the CRC, which fixes the order of the
// checks. The empty member sits at offset 9, the end of the file, and its CRC-32 is 0: the start
// register of all ones, inverted.
TEST(Archive, DefaultStepsCheckTheCrcThenTheSizeThePlanNames)
{
    using K = MemberChecksum;
    const std::string data = "123456789"; // CRC-32 0xCBF43926, CRC-16/ARC 0xBB3D
    const char* crcError = messageText(Msg::CrcError);
    const char* passwordError = messageText(Msg::CrcErrorPassword);
    const char* sizeError = messageText(Msg::SizeMismatch);
    const std::vector<StoredCase> cases = {
        {"CRC-32, inverted at the end", 0, 9, 0xCBF43926, K::Crc32, true, false, nullptr},
        {"CRC-16 as it stands", 0, 9, 0xBB3D, K::Crc16, true, false, nullptr},
        {"a wrong CRC-32", 0, 9, 0xCBF43927, K::Crc32, true, false, crcError},
        {"a wrong CRC of decrypted data", 0, 9, 0xCBF43927, K::Crc32, true, true, passwordError},
        {"the CRC is checked before the size", 0, 9, 0, K::Crc16, true, false, crcError},
        {"no checksum: the size still counts", 2, 7, 0, K::None, true, false, nullptr},
        {"an empty member at the very end", 9, 0, 0, K::Crc32, true, false, nullptr},
        {"no size check", 0, 9, 0, K::None, false, false, nullptr},
    };
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("stored.bin"), data);
    std::vector<ArchiveEntry> entries;
    for (const StoredCase& c : cases) {
        ArchiveEntry entry;
        entry.dataOffset = c.dataOffset;
        entry.originalSize = c.originalSize;
        entry.crc = c.crc;
        entries.push_back(entry);
    }
    // A size the data cannot give: the CRC of what was read, then the size.
    entries[4].originalSize = 12;
    // Case 5 decodes the 7 bytes from offset 2 and has no checksum, so the declared 8 can only
    // fail in the size check.
    entries[5].originalSize = 8;
    // Nine bytes are decoded against a declared 3, which passes because this case turns the size
    // check off.
    entries[7].originalSize = 3;
    StoredArchive archive(entries);
    ASSERT_TRUE(archive.open(dir.core("stored.bin"), 0, 0));
    EXPECT_EQ(archive.volumes[0].fileSize, 9u);
    EXPECT_EQ(archive.volumes[0].validFields, 0x9Fu);
    StoredExtractor extractor;
    extractor.cases = cases;
    extractor.cases[5].message = sizeError;
    extractor.attach(&archive, nullptr, nullptr);
    for (uint32_t e = 0; e < cases.size(); ++e) {
        SCOPED_TRACE(cases[e].what);
        // Taken from the extractor's copy, as the message of case 5 was set only there. Null
        // becomes an empty string below to match what messageOf returns for a clean run.
        const char* expected = extractor.cases[e].message;
        EXPECT_EQ(messageOf([&] { extractor.test(0, e, nullptr, nullptr); }), expected ? expected : "");
    }
}

TEST(Archive, DefaultStepsPlanBeforeTheOutputAndTranslateDecoderErrors)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("stored.bin"), "abc");
    ArchiveEntry entry;
    entry.originalSize = 3;
    StoredArchive archive({entry});
    ASSERT_TRUE(archive.open(dir.core("stored.bin"), 0, 0));
    StoredExtractor extractor;
    extractor.cases = {{"", 0, 3, 0, MemberChecksum::None, true, true, nullptr}};
    // The callback and planMember write to the same list, so it shows which of them ran first.
    extractor.attach(&archive, [&](const std::string&) { extractor.seen.push_back("volume"); }, nullptr);

    // A member that cannot be planned leaves no file behind.
    extractor.refusePlan = true;
    EXPECT_EQ(TestFiles::codeOf([&] { extractor.extract(0, 0, nullptr, nullptr, dir.core("out.bin")); }),
              messageCode(Msg::PasswordRequired));
    EXPECT_FALSE(std::filesystem::exists(dir.native("out.bin")));
    EXPECT_EQ(extractor.seen, (std::vector<std::string>{"volume", "plan"}));

    // A decoder error of decrypted data goes through the format's hook; the
    // output keeps what was decoded before it.
    extractor.refusePlan = false;
    extractor.brokenData = true;
    EXPECT_EQ(messageOf([&] { extractor.extract(0, 0, nullptr, nullptr, dir.core("out.bin")); }),
              messageText(Msg::CrcErrorPassword));
    EXPECT_EQ(TestFiles::readFile(dir.native("out.bin")), "x");
    // The same broken data without decryption: decodeFailed returns and the decoder's own message
    // stays.
    extractor.cases[0].decrypted = false;
    EXPECT_EQ(messageOf([&] { extractor.test(0, 0, nullptr, nullptr); }), messageText(Msg::DataBroken));
}

TEST(Archive, VolumesOfMembersSizedOnlyByDecodingReportNoOriginalSize)
{
    class OneMember : public Archive {
    public:
        bool open(const std::string& path, uint32_t insertIndex, uint32_t) override
        {
            // The second argument is where the stream starts, so the position is already 1 before
            // any read.
            ArchiveVolume volume = ArchiveVolume::ofFile(path, 1);
            EXPECT_EQ(volume.stream->position(), 1u);
            volume.addEntry(ArchiveEntry());
            addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
            return true;
        }
    };
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("one.bin"), "abcd");
    OneMember archive;
    ASSERT_TRUE(archive.open(dir.core("one.bin"), 0, 0));
    // One bit, 0x04, less than the 0x9F of the volume added without KnownAfterDecoding in the
    // stored.bin test.
    EXPECT_EQ(archive.volumes[0].validFields, 0x9Bu);
    EXPECT_EQ(archive.validFields, ArchiveField::Totals & ~ArchiveField::TotalOriginalSize);
    EXPECT_EQ(archive.volumes[0].path, dir.core("one.bin"));
    // The whole file counts, including the byte skipped at the start.
    EXPECT_EQ(archive.totalFileSize, 4u);
}
