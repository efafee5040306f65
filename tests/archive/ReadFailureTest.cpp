// An archive that shrinks while it is open, and a failing output: the
// member ends with a read (or write) error, never with SIGBUS; the program
// deletes its partial file and logs it. The archives are made at test time
// by GNU tar and gzip; the cut comes between two reads of the decoder (the
// test watches the progress or the output and truncates the file then).
#include "archive/Archive.h"
#include "archive/Decoder.h"
#include "archive/Streams.h"
#include "TestFiles.h"
#include "driver/TestSupport.h"
#include "formats/ArchiveHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Lk;
using TestFiles::codeOf;
namespace tk = Lk::TestKit;

namespace {

constexpr uint32_t kReadError = 0x1001;

// An archive of one member named data.bin holding `size` bytes; tar or gzip.
std::string makeArchive(const TestFiles::TempDir& dir, const std::string& kind, size_t size)
{
    std::string src = dir.native("data.bin");
    EXPECT_EQ(tk::sh("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' 'q' > " + tk::shellQuote(src)), 0);
    std::string archive = dir.native(kind == "tar" ? "a.tar" : "data.bin.gz");
    std::string make = kind == "tar" ? "tar cf " + tk::shellQuote(archive) + " -C " + tk::shellQuote(dir.native("")) + " data.bin"
                                     : "gzip -1 -k " + tk::shellQuote(src);
    EXPECT_EQ(tk::sh(make), 0);
    std::remove(src.c_str());
    return archive;
}

// Cuts the file to `keep` bytes as soon as `ready` turns true.
class Truncater {
public:
    template <typename Ready>
    Truncater(std::string path, off_t keep, Ready ready)
        : m_thread([this, path, keep, ready] {
              while (!m_stop && !ready())
                  std::this_thread::yield();
              if (!m_stop)
                  m_cut = truncate(path.c_str(), keep) == 0;
          })
    {
    }
    ~Truncater() { stop(); }
    bool stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_cut;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

} // namespace

TEST(ReadFailure, ArchiveCutAfterItWasOpenedFailsTheMemberWithAReadError)
{
    // tar: copied file to file inside the kernel; gzip: inflated in place
    // from the mapping (the cut pages fault).
    for (std::string kind : {"tar", "gzip"}) {
        TestFiles::TempDir dir;
        std::string archive = makeArchive(dir, kind, 8 << 20);
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(Platform::fromNativePath(archive), id)) << kind;
        ASSERT_TRUE(handle.prepareExtractor());
        ASSERT_EQ(truncate(archive.c_str(), 4096), 0);
        EXPECT_EQ(codeOf([&] { handle.extract(0, 0, dir.core("out")); }), kReadError) << kind;
        EXPECT_EQ(codeOf([&] { handle.test(0, 0); }), kReadError) << kind;
    }
}

// The output is a pipe that the test reads: the decoder can never run more
// than the pipe and the writer's buffers ahead of it, so the cut surely
// comes in the middle of the member.
TEST(ReadFailure, ArchiveCutWhileTheMemberIsDecodedFailsWithAReadError)
{
    TestFiles::TempDir dir;
    std::string archive = makeArchive(dir, "gzip", 64 << 20);
    off_t full = static_cast<off_t>(std::filesystem::file_size(archive));
    std::string fifo = dir.native("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ArchiveHandle handle;
    Lk::FormatId id = Lk::FormatId::None;
    ASSERT_TRUE(handle.open(Platform::fromNativePath(archive), id));
    ASSERT_TRUE(handle.prepareExtractor());
    size_t received = 0;
    bool cut = false;
    std::thread reader([&] {
        std::FILE* f = std::fopen(fifo.c_str(), "rb");
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            received += n;
            if (!cut && received >= (1u << 20))
                cut = truncate(archive.c_str(), full / 8) == 0;
        }
        std::fclose(f);
    });
    uint32_t code = codeOf([&] { handle.extract(0, 0, dir.core("out")); });
    reader.join();
    ASSERT_TRUE(cut);
    EXPECT_EQ(code, kReadError);
}

TEST(ReadFailure, TheProgramDeletesThePartialFileAndLogsTheReadError)
{
    tk::TempDir home;
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                  tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000"}));
    TestFiles::TempDir dir;
    std::string archive = makeArchive(dir, "gzip", 256 << 20);
    ASSERT_EQ(tk::sh("gzip -dc " + tk::shellQuote(archive) + " > " + tk::shellQuote(dir.native("copy"))), 0);
    off_t full = static_cast<off_t>(std::filesystem::file_size(archive));
    tk::fs::path output = home.path() / "out" / "data.bin";
    tk::fs::create_directories(output.parent_path());
    // The cut races the run: a run that ends before it is tried again.
    tk::RunResult r;
    bool cut = false;
    for (int attempt = 0; attempt < 3 && !cut; ++attempt) {
        ASSERT_EQ(tk::sh("gzip -1 -c -n " + tk::shellQuote(dir.native("copy")) + " > " + tk::shellQuote(archive)), 0);
        tk::fs::remove(output);
        Truncater truncater(archive, full / 8, [&] {
            std::error_code ec;
            return tk::fs::file_size(output, ec) > (1u << 20) && !ec;
        });
        r = tk::runQuib(home, {"-sd", (home.path() / "out").string(), archive});
        cut = truncater.stop();
    }
    ASSERT_TRUE(cut) << "every run ended before the file could be cut";
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("    data.bin\n      " + tk::utf8(u8"ファイルが読み込めません")), std::string::npos) << r.output;
    EXPECT_FALSE(tk::fs::exists(output));
}
