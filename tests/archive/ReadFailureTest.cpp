// An archive that shrinks while it is open: the member ends with a read
// error, never with SIGBUS; the program deletes its partial file and logs
// it. The archives are made at test time by GNU tar and gzip; the cut comes
// between two reads of the decoder (the test watches the progress or the
// output and truncates the file then).
//
// Windows refuses to shorten a file while it is mapped, so there the same
// cuts are refused and the members come out whole (the archives are tars
// written here). A page that cannot be read (a failing disk, a network
// file gone) is a structured exception there, which the worker's fault
// translator reports (platform/win32/FaultTest.cpp).
#include "archive/Archive.h"
#include "archive/Decoder.h"
#include "archive/Streams.h"
#include "platform/FileSystem.h"
#include "TestFiles.h"
#include "driver/TestSupport.h"
#include "formats/ArchiveHandle.h"
#include "support/FsPath.h"
#include "support/Pipe.h"
#include "support/Truncate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Lk;
using TestFiles::codeOf;
namespace tk = Lk::TestKit;

namespace {

constexpr uint32_t kReadError = 0x1001;

// An archive of one member named data.bin holding `size` bytes; tar or gzip.
// Where the peer tools cannot run, only tar, written here.
std::string makeArchive(const TestFiles::TempDir& dir, const std::string& kind, size_t size)
{
    std::string core = dir.core(kind == "tar" ? "a.tar" : "data.bin.gz");
    std::string archive = Platform::toNativePath(core);
    if (!Lk::TestSupport::canRunShell()) {
        EXPECT_EQ(kind, "tar");
        tk::writeTar(Lk::TestSupport::fsPath(core), {{"data.bin", 0, std::string(size, 'q')}});
        return archive;
    }
    std::string src = dir.native("data.bin");
    EXPECT_EQ(tk::sh("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' 'q' > " + tk::shellQuote(src)), 0);
    std::string make = kind == "tar" ? "tar cf " + tk::shellQuote(archive) + " -C " + tk::shellQuote(dir.native("")) + " data.bin"
                                     : "gzip -1 -k " + tk::shellQuote(src);
    EXPECT_EQ(tk::sh(make), 0);
    std::remove(src.c_str());
    return archive;
}

// The archive kinds a platform can make at test time.
std::vector<std::string> archiveKinds()
{
    if (Lk::TestSupport::canRunShell())
        return {"tar", "gzip"};
    return {"tar"};
}

bool cutFile(const std::string& native, uint64_t keep)
{
    return Lk::TestSupport::truncateFile(Platform::fromNativePath(native), keep);
}

// Tries to cut the file to `keep` bytes as soon as `ready` turns true.
class Truncater {
public:
    template <typename Ready>
    Truncater(std::string path, uint64_t keep, Ready ready)
        : m_thread([this, path, keep, ready] {
              while (!m_stop && !ready())
                  std::this_thread::yield();
              if (m_stop)
                  return;
              m_cut = cutFile(path, keep);
              m_tried = true;
          })
    {
    }
    ~Truncater() { stop(); }
    // Whether the cut was tried before the stop; cut() tells whether it was done.
    bool stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_tried;
    }
    bool cut() const { return m_cut; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_tried{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

} // namespace

TEST(ReadFailure, ArchiveCutAfterItWasOpenedFailsTheMemberWithAReadError)
{
    // tar: copied file to file inside the kernel; gzip: inflated in place
    // from the mapping (the cut pages fault).
    const bool canCut = Lk::TestSupport::mappedFilesCanShrink();
    for (const std::string& kind : archiveKinds()) {
        TestFiles::TempDir dir;
        std::string archive = makeArchive(dir, kind, 8 << 20);
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(Platform::fromNativePath(archive), id)) << kind;
        ASSERT_TRUE(handle.prepareExtractor());
        ASSERT_EQ(cutFile(archive, 4096), canCut) << kind;
        EXPECT_EQ(codeOf([&] { handle.extract(0, 0, dir.core("out")); }), canCut ? kReadError : 0) << kind;
        EXPECT_EQ(codeOf([&] { handle.test(0, 0); }), canCut ? kReadError : 0) << kind;
        if (!canCut) {
            EXPECT_EQ(TestFiles::readFile(dir.native("out")), std::string(8 << 20, 'q')) << kind;
        }
    }
}

// The output is a pipe that the test reads: the decoder can never run more
// than the pipe and the writer's buffers ahead of it, so the cut surely
// comes in the middle of the member.
TEST(ReadFailure, ArchiveCutWhileTheMemberIsDecodedFailsWithAReadError)
{
    const bool canCut = Lk::TestSupport::mappedFilesCanShrink();
    TestFiles::TempDir dir;
    const std::string kind = archiveKinds().back();
    std::string archive = makeArchive(dir, kind, 64 << 20);
    uint64_t full = 0;
    ASSERT_EQ(Platform::queryFileSize(Platform::fromNativePath(archive), full), Platform::Query::Ok);
    Lk::TestSupport::NamedPipe pipe(dir.core());
    ASSERT_TRUE(pipe.valid());
    ArchiveHandle handle;
    Lk::FormatId id = Lk::FormatId::None;
    ASSERT_TRUE(handle.open(Platform::fromNativePath(archive), id));
    ASSERT_TRUE(handle.prepareExtractor());
    bool tried = false, done = false;
    size_t received = 0;
    std::thread reader([&] {
        received = pipe.readAll([&](size_t total) {
            if (!tried && total >= (1u << 20)) {
                tried = true;
                done = cutFile(archive, full / 8);
            }
        }).size();
    });
    uint32_t code = codeOf([&] { handle.extract(0, 0, pipe.core()); });
    reader.join();
    ASSERT_TRUE(tried);
    EXPECT_EQ(done, canCut);
    EXPECT_EQ(code, canCut ? kReadError : 0);
    if (!canCut) {
        EXPECT_EQ(received, size_t(64) << 20);
    }
}

TEST(ReadFailure, TheProgramDeletesThePartialFileAndLogsTheReadError)
{
    const bool canCut = Lk::TestSupport::mappedFilesCanShrink();
    const bool tools = Lk::TestSupport::canRunShell();
    tk::IsolatedSettings settings(tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000"}));
    const tk::TempDir& home = settings.dir();
    TestFiles::TempDir dir;
    const size_t size = tools ? 256u << 20 : 64u << 20;
    std::string archive = makeArchive(dir, tools ? "gzip" : "tar", size);
    if (tools) {
        ASSERT_EQ(tk::sh("gzip -dc " + tk::shellQuote(archive) + " > " + tk::shellQuote(dir.native("copy"))), 0);
    }
    uint64_t full = 0;
    ASSERT_EQ(Platform::queryFileSize(Platform::fromNativePath(archive), full), Platform::Query::Ok);
    tk::fs::path output = home.path() / "out" / "data.bin";
    tk::fs::create_directories(output.parent_path());
    // The cut races the run: a run that ends before it is tried again.
    tk::RunResult r;
    bool tried = false, done = false;
    for (int attempt = 0; attempt < 3 && !tried; ++attempt) {
        if (tools) {
            ASSERT_EQ(tk::sh("gzip -1 -c -n " + tk::shellQuote(dir.native("copy")) + " > " + tk::shellQuote(archive)), 0);
        }
        tk::fs::remove(output);
        Truncater truncater(archive, full / 8, [&] {
            std::error_code ec;
            return tk::fs::file_size(output, ec) > (1u << 20) && !ec;
        });
        r = tk::runQuib(home, {"-sd", (home.path() / "out").string(), archive});
        tried = truncater.stop();
        done = truncater.cut();
    }
    ASSERT_TRUE(tried) << "every run ended before the file could be cut";
    EXPECT_EQ(done, canCut);
    if (canCut) {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("    data.bin\n      " + tk::utf8(u8"ファイルが読み込めません")), std::string::npos) << r.output;
        EXPECT_FALSE(tk::fs::exists(output));
    } else {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(tk::fs::file_size(output), size);
    }
}
