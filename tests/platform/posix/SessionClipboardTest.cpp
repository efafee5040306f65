// The session clipboard of the POSIX layer on an X server of the test's own
// (Xvfb) with xclip: read and emptied by the platform layer, and the
// program run end to end through a pseudo-terminal. (The offer's rules are
// in Application/ClipboardTest.cpp, the Win32 clipboard in platform/win32.)
#include "Application/Clipboard.h"
#include "driver/TestSupport.h"
#include "support/ProgramTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

std::string uuencoded(const std::string& name, const std::string& bytes)
{
    tk::TempDir dir;
    tk::writeFile(dir.path() / "in", bytes);
    tk::sh("uuencode " + tk::shellQuote((dir.path() / "in").string()) + " " + tk::shellQuote(name) + " > " +
           tk::shellQuote((dir.path() / "out").string()));
    return tk::readFile(dir.path() / "out");
}

// ---- the session clipboard on a private X server -----------------------------


// Xvfb on a display number it picks itself (-displayfd), stopped at the end.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        for (long long end = tk::nowMs() + 15000; m_pid > 0 && tk::nowMs() < end;) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Empty when the server did not start.
    const std::string& display() const { return m_display; }

    void setClipboard(const tk::fs::path& file) const
    {
        ASSERT_EQ(tk::sh("DISPLAY=" + m_display + " xclip -selection clipboard -i " + tk::shellQuote(file.string()) +
                         " >/dev/null 2>&1"),
                  0);
        // xclip leaves a child behind to own the selection; on a loaded
        // machine it takes a moment before that child answers readers.
        std::string want = tk::readFile(file);
        for (long long end = tk::nowMs() + 10000; clipboard() != want && tk::nowMs() < end;)
            usleep(20000);
    }
    // What a reader of the clipboard gets now (nothing when it is empty).
    std::string clipboard() const
    {
        std::string out;
        // A reader whose owner went away mid-answer would wait for ever.
        FILE* pipe =
            popen(("DISPLAY=" + m_display + " timeout 10 xclip -o -selection clipboard 2>/dev/null").c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        return out;
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

#define START_X_SERVER(x)                                                                                   \
    XServer x;                                                                                              \
    if (x.display().empty())                                                                                \
    GTEST_SKIP() << "Xvfb could not start"

// Sets (or, with nullptr, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SessionClipboard, ReadsTheTextAsCoreTextAndEmptiesIt)
{
    START_X_SERVER(x);
    tk::TempDir dir;
    tk::writeFile(dir.path() / "clip", tk::utf8(u8"添付ファイル: 表.txt\nbegin 644 a\n"));
    x.setClipboard(dir.path() / "clip");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", x.display().c_str());
    std::unique_ptr<Platform::Clipboard> clipboard = Platform::createClipboard();
    ASSERT_TRUE(clipboard->openClipboard());
    std::string text;
    ASSERT_TRUE(clipboard->clipboardText(text));
    EXPECT_EQ(text, "添付ファイル: 表.txt\nbegin 644 a\n"); // CP932 in the core
    clipboard->emptyClipboard();
    clipboard->closeClipboard();
    EXPECT_EQ(x.clipboard(), "");
    // Opened again, an empty clipboard has no text to give.
    EXPECT_FALSE(clipboard->openClipboard() && clipboard->clipboardText(text));
    clipboard->closeClipboard();
}

TEST(SessionClipboard, NoClipboardWithoutADisplayOrWhenTheDisplayIsGone)
{
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    std::unique_ptr<Platform::Clipboard> clipboard = Platform::createClipboard();
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_FALSE(clipboard->openClipboard());
    }
    {
        ScopedEnv display("DISPLAY", ":9999"); // nothing listens there: the tool fails
        EXPECT_FALSE(clipboard->openClipboard());
    }
    std::string text;
    EXPECT_FALSE(clipboard->clipboardText(text));
}

// A clipboard tool that never answers is given up on, not waited for.
TEST(SessionClipboard, AToolThatHangsIsStoppedAfterTheTimeout)
{
    tk::TempDir dir;
    tk::writeFile(dir.path() / "xclip", "#!/bin/sh\nexec /bin/sleep 60\n");
    ASSERT_EQ(chmod((dir.path() / "xclip").c_str(), 0755), 0);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv path("PATH", dir.str().c_str());
    std::unique_ptr<Platform::Clipboard> clipboard = Platform::createClipboard();
    long long start = tk::nowMs();
    EXPECT_FALSE(clipboard->openClipboard());
    long long took = tk::nowMs() - start;
    EXPECT_GE(took, 4000);
    EXPECT_LT(took, 15000);
}

// build/quib with no arguments on a pseudo-terminal, in a home of its own,
// seeing only the given X display (none when empty).
tk::Terminal programOnDisplay(const tk::TempDir& home, const std::string& display)
{
    return tk::Terminal(home, {}, {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", display}});
}

class ClipboardRun : public ::testing::Test {
protected:
    tk::TempDir home;
    std::string payload;
    tk::fs::path out() const { return home.path() / "out"; }
    tk::fs::path clipboardFile() const { return home.path() / "tmp" / tk::utf8(u8"クリップボード.txt"); }
    void SetUp() override
    {
        tk::fs::create_directories(home.path() / "tmp");
        tk::fs::create_directories(out());
        tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                      tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"DecodeClipboard\"=dword:00000001"}));
        for (int i = 0; i < 3000; ++i)
            payload += static_cast<char>((i * 7 + i / 256) & 0xFF);
        tk::writeFile(home.path() / "payload.bin", payload);
        // The encoded file inside the text of a mail, as it is usually copied.
        std::string text = "Hello,\nthe file you asked for:\n\n" + uuencoded("payload.bin", payload) + "\nBye\n";
        tk::writeFile(home.path() / "clip.txt", text);
    }
};

TEST_F(ClipboardRun, EncodedTextOnTheClipboardIsDecodedIntoTheChosenDirectory)
{
    START_X_SERVER(x);
    x.setClipboard(home.path() / "clip.txt");
    ASSERT_EQ(x.clipboard(), tk::readFile(home.path() / "clip.txt"));
    tk::Terminal t = programOnDisplay(home, x.display());
    ASSERT_TRUE(t.expect(tk::utf8(u8"[確認] クリップボードのテキストをデコードしますか？ [y/n]"))) << t.output();
    t.send("y\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"== 解凍先の指定 =="))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"クリップボード.txt"))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 ["))) << t.output();
    t.send(out().string() + "\n"); // one step: for this archive
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "payload.bin"), payload);
    EXPECT_FALSE(tk::fs::exists(clipboardFile()));
    EXPECT_EQ(x.clipboard(), "");
}

TEST_F(ClipboardRun, DeclinedTheSettingsOpenAndTheClipboardStays)
{
    START_X_SERVER(x);
    x.setClipboard(home.path() / "clip.txt");
    tk::Terminal t = programOnDisplay(home, x.display());
    ASSERT_TRUE(t.expect(tk::utf8(u8"クリップボードのテキストをデコードしますか？"))) << t.output();
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"環境設定 - ディレクトリ (1/5)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("c\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_FALSE(tk::fs::exists(clipboardFile()));
    EXPECT_EQ(x.clipboard(), tk::readFile(home.path() / "clip.txt"));
}

TEST_F(ClipboardRun, WithoutADisplayTheSettingsOpenAtOnce)
{
    tk::Terminal t = programOnDisplay(home, std::string());
    ASSERT_TRUE(t.expect(tk::utf8(u8"環境設定 - ディレクトリ (1/5)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("c\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(t.output().find(tk::utf8(u8"デコードしますか")), std::string::npos) << t.output();
}

// Without a terminal nobody can answer: the question is shown with its
// safe answer (No), and the settings window is not available either.
TEST_F(ClipboardRun, WithoutATerminalNothingIsDecoded)
{
    START_X_SERVER(x);
    x.setClipboard(home.path() / "clip.txt");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", x.display().c_str());
    tk::RunResult r = tk::runQuib(home, {});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(tk::utf8(u8"クリップボードのテキストをデコードしますか？")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(tk::utf8(u8"[注意] 環境設定には端末が必要です。")), std::string::npos) << r.output;
    EXPECT_FALSE(tk::fs::exists(clipboardFile()));
    EXPECT_FALSE(tk::fs::exists(out() / "payload.bin"));
    EXPECT_EQ(x.clipboard(), tk::readFile(home.path() / "clip.txt"));
}

} // namespace
