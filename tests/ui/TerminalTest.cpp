// The interactive program driven through a pseudo-terminal: the prompts,
// the status line, Ctrl+C with its cancel question, and the settings form.
#include "driver/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

long long nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// build/quib on the slave side of a pseudo-terminal.
class Terminal {
public:
    Terminal(const tk::TempDir& home, const std::vector<std::string>& args)
    {
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::string h = home.str();
            setenv("HOME", h.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
            setenv("TMPDIR", (h + "/tmp").c_str(), 1);
            setenv("TERM", "dumb", 1);
            if (chdir(h.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv = {const_cast<char*>(QUIB_BINARY)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUIB_BINARY, argv.data());
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }
    // Waits until the output holds the text (UTF-8); false after the timeout.
    bool expect(const std::string& text, int timeoutMs = 10000)
    {
        long long end = nowMs() + timeoutMs;
        while (m_output.find(text, m_seen) == std::string::npos) {
            long long left = end - nowMs();
            if (left <= 0 || !pump(static_cast<int>(left)))
                return m_output.find(text, m_seen) != std::string::npos;
        }
        m_seen = m_output.find(text, m_seen) + text.size();
        return true;
    }
    void send(const std::string& text) { EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // The exit status; a program still running after 20 s is killed (-1).
    int wait()
    {
        int status = 0;
        for (long long end = nowMs() + 20000; waitpid(m_pid, &status, WNOHANG) == 0;) {
            pump(50);
            if (nowMs() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
        }
        while (pump(50)) {
        }
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return m_output; }

private:
    bool pump(int timeoutMs)
    {
        struct pollfd p = {m_master, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int m_master = -1;
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_output;
    size_t m_seen = 0;
};

class Interactive : public ::testing::Test {
protected:
    tk::TempDir home;
    tk::fs::path out() const { return home.path() / "out"; }
    void SetUp() override
    {
        tk::fs::create_directories(home.path() / "tmp");
        tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile({"\"AutoCreate\"=dword:00000000"}));
        for (const char* name : {"x.txt", "y.txt"})
            tk::writeFile(home.path() / "src" / name, std::string("new ") + name);
        ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote((home.path() / "t.tar").string()) + " -C " +
                         tk::shellQuote((home.path() / "src").string()) + " x.txt y.txt"),
                  0);
    }
    std::vector<std::string> args(std::vector<std::string> more)
    {
        std::vector<std::string> a = {"-sd", out().string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

TEST_F(Interactive, OverwriteQuestionWithScopeAndTheLogAtTheEnd)
{
    tk::writeFile(out() / "x.txt", "old");
    tk::writeFile(out() / "y.txt", "old");
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"既存のファイルに上書きしますか？"))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"[c] キャンセル")));
    t.send("s\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[3] 全てのアーカイブ"))) << t.output();
    t.send("2\n"); // skip every file of this archive: y.txt is not asked about
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(t.output().find(tk::utf8(u8"既存のファイルに上書きしますか？"), t.output().find(tk::utf8(u8"[3] 全て"))),
              std::string::npos);
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "old");
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "old");
}

TEST_F(Interactive, PasswordAskedOnceForTheArchiveAndNeverEchoed)
{
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote((home.path() / "src").string()) +
                     " && zip -q -P s3cret-word ../e.zip x.txt y.txt"),
              0);
    Terminal t(home, args({(home.path() / "e.zip").string()}));
    // Typed only once the prompt is up, when echo is already off.
    ASSERT_TRUE(t.expect(tk::utf8(u8"パスワード (表示しない): "))) << t.output();
    t.send("s3cret-word\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[c] キャンセル"))) << t.output();
    t.send("o\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[3] 全てのアーカイブ"))) << t.output();
    t.send("2\n"); // for this archive: y.txt is decrypted without a second question
    ASSERT_TRUE(t.expect(tk::utf8(u8"履歴保存"))) << t.output();
    t.send("n\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "new x.txt");
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "new y.txt");
    EXPECT_EQ(t.output().find("s3cret-word"), std::string::npos) << "the password was echoed";
    size_t first = t.output().find(tk::utf8(u8"== パスワードの入力 =="));
    EXPECT_EQ(t.output().find(tk::utf8(u8"== パスワードの入力 =="), first + 1), std::string::npos);
}

TEST_F(Interactive, SuccessMessageWithConfirmSuccess)
{
    Terminal t(home, args({"-fs+", (home.path() / "t.tar").string()}));
    EXPECT_TRUE(t.expect(tk::utf8(u8"[確認] 解凍が正常終了しました。"))) << t.output();
    EXPECT_EQ(t.wait(), 0);
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "new y.txt");
}

// The worker blocks on a member whose output is a FIFO, so the run is
// certainly busy when Ctrl+C arrives.
TEST_F(Interactive, CtrlCAsksAndYesCancelsTheRun)
{
    tk::fs::create_directories(out());
    ASSERT_EQ(mkfifo((out() / "x.txt").c_str(), 0600), 0);
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                  tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000"}));
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"アーカイブを解凍しています | t.tar | x.txt"))) << t.output(); // the status line
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"これ以降の解凍作業をキャンセルしてよろしいですか？"))) << t.output();
    t.send("y\n");
    // Let the held member go on: its next write sees the cancel flag.
    int reader = open((out() / "x.txt").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(t.expect(tk::utf8(u8"ユーザーによって中止されました"))) << t.output();
    close(reader);
    EXPECT_EQ(t.wait(), 1);
    EXPECT_FALSE(tk::fs::exists(out() / "y.txt")); // nothing after the cancelled member
}

TEST_F(Interactive, CtrlCAnsweredNoGoesOn)
{
    tk::fs::create_directories(out());
    ASSERT_EQ(mkfifo((out() / "x.txt").c_str(), 0600), 0);
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                  tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000"}));
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"アーカイブを解凍しています | t.tar | x.txt"))) << t.output();
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"これ以降の解凍作業をキャンセルしてよろしいですか？"))) << t.output();
    t.send("n\n");
    std::string received;
    int reader = open((out() / "x.txt").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char buffer[64];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(received, "new x.txt");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "new y.txt");
}

} // namespace

namespace {

TEST_F(Interactive, SettingsFormChangesAndSavesASetting)
{
    tk::fs::create_directories(out());
    Terminal t(home, {});
    ASSERT_TRUE(t.expect(tk::utf8(u8"quib 1.5.2 環境設定 - ディレクトリ (1/5)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("d\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [")));
    t.send(out().string() + "\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍 (2/5)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("1066\n"); // error log on, with a relative name: refused on leaving
    ASSERT_TRUE(t.expect("> "));
    t.send("f\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ログファイル名 [")));
    t.send("log.txt\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("o\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[エラー] ログファイル名はフルパスで指定してください。"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("1066\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("o\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    std::string stored = tk::readFile(home.path() / "config" / "quib" / "settings.reg");
    EXPECT_NE(stored.find("\"Path\"=\"" + out().string() + "\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Version\"=dword:01050200"), std::string::npos);
    EXPECT_NE(stored.find("\"ErrorLog\"=dword:00000000"), std::string::npos);
}

TEST_F(Interactive, TemporarySettingsBeforeTheRunAreNotSaved)
{
    tk::fs::create_directories(out());
    Terminal t(home, args({"-t", (home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"テンポラリ設定モードで quib 環境設定画面を表示します。"))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"テンポラリ環境設定 - ディレクトリ (1/2)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("1008\n"); // AutoCreate back on for this run
    ASSERT_TRUE(t.expect("> "));
    t.send("o\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "t" / "x.txt"), "new x.txt");
    EXPECT_NE(tk::readFile(home.path() / "config" / "quib" / "settings.reg").find("\"AutoCreate\"=dword:00000000"),
              std::string::npos);
}

TEST_F(Interactive, FirstRunWizardAsksAboutTheDesktopShortcut)
{
    tk::fs::remove(home.path() / "config" / "quib" / "settings.reg");
    tk::fs::create_directories(out());
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"quib へようこそ！"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先ディレクトリ設定 (1/3)")));
    ASSERT_TRUE(t.expect("> "));
    t.send("d\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [")));
    t.send(out().string() + "\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ショートカットとコンテキストメニュー (2/3)")));
    ASSERT_TRUE(t.expect("> "));
    t.send("3100\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"本体を起動する必要があります。よろしいですか？")));
    t.send("n\n"); // No: the page stays
    ASSERT_TRUE(t.expect(tk::utf8(u8"ショートカットとコンテキストメニュー (2/3)")));
    ASSERT_TRUE(t.expect("> "));
    t.send("c\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_FALSE(tk::fs::exists(out() / "x.txt")); // a first run extracts nothing
    std::string stored = tk::readFile(home.path() / "config" / "quib" / "settings.reg");
    EXPECT_NE(stored.find("\"FirstRun\"=dword:00000000"), std::string::npos);
    EXPECT_NE(stored.find("\"Path\"=\"" + out().string() + "\""), std::string::npos) << stored;
}

} // namespace

namespace {

TEST_F(Interactive, DestinationQuestionForAllArchivesSticks)
{
    tk::fs::create_directories(out());
    tk::writeFile(home.path() / "src" / "z.txt", "z");
    ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote((home.path() / "u.tar").string()) + " -C " +
                     tk::shellQuote((home.path() / "src").string()) + " z.txt"),
              0);
    Terminal t(home, {"-s1", (home.path() / "t.tar").string(), (home.path() / "u.tar").string()});
    ASSERT_TRUE(t.expect(tk::utf8(u8"== 解凍先の指定 =="))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [") + home.str() + "]: ")) << t.output();
    t.send(out().string() + "\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[2] 全てのアーカイブ")));
    t.send("2\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "new x.txt");
    EXPECT_EQ(tk::readFile(out() / "z.txt"), "z"); // the second archive was not asked about
    size_t first = t.output().find(tk::utf8(u8"== 解凍先の指定 =="));
    EXPECT_EQ(t.output().find(tk::utf8(u8"== 解凍先の指定 =="), first + 1), std::string::npos);
}

} // namespace
