// The writer threads that finish small members: results come back in member
// order whatever the threads do, a failed write is that member's alone, the
// times follow the data, and a copy left for later that finds its archive
// cut short is a read error of its member.
#include "driver/MemberWriter.h"

#include "archive/Archive.h"
#include "platform/Text.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace Lk;

namespace {

// Records what the writer does with it; every fifth file refuses its data.
// `open` counts the files made and not yet written.
class FakeFile : public Platform::OutputFile {
public:
    FakeFile(int index, std::atomic<int>& open, std::atomic<int>& mostOpen, std::vector<uint8_t>& timesAfterData)
        : m_index(index), m_open(open), m_mostOpen(mostOpen), m_timesAfterData(timesAfterData)
    {
        int now = ++m_open;
        for (int most = m_mostOpen.load(); now > most && !m_mostOpen.compare_exchange_weak(most, now);) {
        }
    }
    std::FILE* openStream() override { return nullptr; }
    bool writeAll(const void*, size_t count) override
    {
        if (count == 0)
            return true; // the file is there
        std::this_thread::sleep_for(std::chrono::microseconds((m_index * 37) % 200)); // out of step
        m_wrote = m_index % 5 != 0;
        --m_open;
        return m_wrote;
    }
    bool setFileTimes(FileTime, FileTime, FileTime) override
    {
        m_timesAfterData[m_index] = m_wrote;
        return m_index % 7 != 0;
    }
    bool setAttributes(uint32_t) override { return true; }
    bool setUnixMode(uint32_t) override { return true; }
    bool discard() override { return true; }

private:
    int m_index;
    std::atomic<int>& m_open;
    std::atomic<int>& m_mostOpen;
    std::vector<uint8_t>& m_timesAfterData;
    bool m_wrote = false;
};

struct Finished {
    std::string name;
    bool written;
    bool timesFailed;
};

} // namespace

TEST(MemberWriter, ResultsComeBackInMemberOrderWithTheirOwnFailures)
{
    ArchiveEntry entry;
    entry.validFields = EntryField::LastWriteTime;
    entry.lastWriteTime = 132000000000000000ull;
    for (unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> open{0}, mostOpen{0};
        std::vector<Finished> finished;
        std::vector<uint8_t> timesAfterData(200, 0);
        {
            MemberWriter writer(
                [&](MemberWriter::Member& m) {
                    finished.push_back({m.name, m.written, m.result.timesFailed});
                    if (m.written) {
                        EXPECT_FALSE(m.file) << "a written member is closed by its thread";
                    }
                },
                threads);
            for (int i = 0; i < 200; ++i) {
                auto member = std::make_unique<MemberWriter::Member>();
                member->file = std::make_unique<FakeFile>(i, open, mostOpen, timesAfterData);
                member->content.data.reset(new uint8_t[16]);
                member->content.count = 16;
                member->content.present = true;
                member->metadata = {&entry, true, false, 0};
                member->name = std::to_string(i);
                writer.add(std::move(member));
                if (i == 120)
                    writer.settle();
            }
            writer.settle();
        }
        ASSERT_EQ(finished.size(), 200u);
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(finished[i].name, std::to_string(i));
            EXPECT_EQ(finished[i].written, i % 5 != 0) << i;
            EXPECT_EQ(finished[i].timesFailed, i % 5 != 0 && i % 7 == 0) << i;
            EXPECT_EQ(timesAfterData[i] != 0, i % 5 != 0) << "times only after the data, never for a failed write";
        }
        EXPECT_LE(mostOpen.load(), static_cast<int>(MemberWriter::kUnwritten) + 1); // + the one being added
        EXPECT_EQ(open.load(), 0);
    }
}

#ifndef _WIN32
// A small tar member is not copied by the walk: its stream notes where the
// bytes lie, and a writer thread reads them. When the archive has been cut
// by then, that member fails with a read error and its file is not made.
TEST(MemberWriter, ACopyLeftForLaterFindsTheArchiveCutShort)
{
    TestSupport::ScratchDir scratch;
    std::string archive = scratch / "archive.bin";
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(TestSupport::writeCoreFile(archive, bytes));
    std::unique_ptr<Platform::OutputDirectory> out = Platform::openOutputDirectory(scratch / "out");
    ASSERT_TRUE(out);

    ArchiveEntry entry;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        FileInputStream input(archive);
        input.seek(1000, SeekSet);
        std::string name = cut ? "cut.bin" : "whole.bin";
        std::unique_ptr<Platform::OutputFile> file;
        ASSERT_EQ(out->createFileLater(name, file), Platform::OutputDirectory::Walk::Ok);
        DeferredWrite deferred;
        {
            FileOutputStream output(*file, &deferred);
            ASSERT_TRUE(output.copiesLater(50000));
            output.copyFrom(input, 50000);
            output.close();
            EXPECT_EQ(output.size(), 50000u);
        }
        EXPECT_EQ(input.position(), 51000u);
        ASSERT_TRUE(deferred.present);
        ASSERT_NE(deferred.source, nullptr);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Platform::toNativePath(scratch / "out")) / name))
            << "made by the writer, not before";
        if (cut)
            std::filesystem::resize_file(Platform::toNativePath(archive), 20000);

        bool written = false, readFailed = false;
        {
            MemberWriter writer(
                [&](MemberWriter::Member& m) {
                    written = m.written;
                    readFailed = m.readFailed;
                },
                1);
            auto member = std::make_unique<MemberWriter::Member>();
            member->file = std::move(file);
            member->content = std::move(deferred);
            member->metadata = {&entry, false, false, 0};
            writer.add(std::move(member));
            writer.settle();
        }
        EXPECT_EQ(written, !cut);
        EXPECT_EQ(readFailed, cut);
        if (!cut) {
            EXPECT_EQ(TestSupport::readCoreFile(scratch / ("out\\" + name)), bytes.substr(1000, 50000));
        }
    }
}
#endif
