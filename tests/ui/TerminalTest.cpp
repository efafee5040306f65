// The interactive program driven through a pseudo-terminal: the prompts,
// the status line, Ctrl+C with its cancel question, and the settings form.
#include "driver/TestSupport.h"
#include "support/ProgramTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

using namespace Lk;
namespace tk = Lk::TestKit;
using tk::Terminal;

namespace {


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
    ASSERT_TRUE(t.expect(tk::utf8(u8"[q]キャンセル: ")));
    t.send("N\n"); // one step: skip every file of this archive, so y.txt is not asked about
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(t.output().find(tk::utf8(u8"既存のファイルに上書きしますか？"), t.output().find(tk::utf8(u8"[q]キャンセル"))),
              std::string::npos);
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "old");
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "old");
}

TEST_F(Interactive, PasswordAskedOnceForTheArchiveAndNeverEchoed)
{
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote((home.path() / "src").string()) +
                     " && zip -q -P s3cret-word ../e.zip x.txt y.txt"),
              0);
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                  tk::settingsFile({"\"AutoCreate\"=dword:00000000", "\"PasswordModeDefault\"=dword:00000002"}));
    Terminal t(home, args({(home.path() / "e.zip").string()}));
    // Typed only once the prompt is up, when echo is already off; the scope
    // is the stored one (this archive), so y.txt is decrypted without a second question.
    ASSERT_TRUE(t.expect(tk::utf8(u8"(適用範囲: このアーカイブ, 表示しない): "))) << t.output();
    t.send("s3cret-word\n");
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

// A member of a gigabyte (a hole in the archive, so it costs no disk to
// make) keeps the worker busy for a good while: the run is certainly still
// in it when Ctrl+C arrives, and the question holds the worker.
constexpr uint64_t kBusyMember = 1ull << 30;
TEST_F(Interactive, CtrlCAsksAndYesCancelsTheRun)
{
    tk::writeTar(home.path() / "t.tar", {{"x.txt", kBusyMember, ""}, {"y.txt", 0, "yyyyyyyyy"}});
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"アーカイブを解凍しています | t.tar | x.txt"))) << t.output(); // the status line
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"これ以降の解凍作業をキャンセルしてよろしいですか？"))) << t.output();
    t.send("y\n");
    // The held member goes on: its next flush sees the cancel flag.
    ASSERT_TRUE(t.expect(tk::utf8(u8"ユーザーによって中止されました"))) << t.output();
    EXPECT_EQ(t.wait(), 1);
    EXPECT_FALSE(tk::fs::exists(out() / "x.txt")); // the partial file is gone
    EXPECT_FALSE(tk::fs::exists(out() / "y.txt")); // nothing after the cancelled member
}

TEST_F(Interactive, CtrlCAnsweredNoGoesOn)
{
    tk::writeTar(home.path() / "t.tar", {{"x.txt", kBusyMember, ""}, {"y.txt", 0, "yyyyyyyyy"}});
    Terminal t(home, args({(home.path() / "t.tar").string()}));
    ASSERT_TRUE(t.expect(tk::utf8(u8"アーカイブを解凍しています | t.tar | x.txt"))) << t.output();
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"これ以降の解凍作業をキャンセルしてよろしいですか？"))) << t.output();
    t.send("n\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::fs::file_size(out() / "x.txt"), kBusyMember);
    EXPECT_EQ(tk::readFile(out() / "y.txt"), "yyyyyyyyy");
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
    ASSERT_TRUE(t.expect(tk::utf8(u8"  H [ ] エラーログを作成"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("H\n"); // error log on, with a relative name: refused on leaving
    ASSERT_TRUE(t.expect("> "));
    t.send("f\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ログファイル名 [")));
    t.send("log.txt\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("o\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[エラー] ログファイル名はフルパスで指定してください。"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("H\n");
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
    t.send("8\n"); // AutoCreate back on for this run
    ASSERT_TRUE(t.expect("> "));
    t.send("o\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "t" / "x.txt"), "new x.txt");
    EXPECT_NE(tk::readFile(home.path() / "config" / "quib" / "settings.reg").find("\"AutoCreate\"=dword:00000000"),
              std::string::npos);
}

// A fresh home without ~/Desktop: the wizard leaves its folder page with
// the default (the current directory), expands "~", proposes no shell
// action this system lacks, and the archive is extracted afterwards.
TEST_F(Interactive, FirstRunWizardThenTheExtraction)
{
    tk::fs::remove(home.path() / "config" / "quib" / "settings.reg");
    Terminal t(home, {(home.path() / "t.tar").string()});
    ASSERT_TRUE(t.expect(tk::utf8(u8"quib へようこそ！"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先: カレントディレクトリ (実行時)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("d\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [")));
    t.send("~/nowhere\n"); // refused, and the refusal names the directory
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ファイルシステムに実在するディレクトリを指定してください。"))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"  解凍先: ") + home.str() + "/nowhere")) << t.output();
    tk::fs::create_directories(out());
    ASSERT_TRUE(t.expect("> "));
    t.send("d\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [")));
    t.send("~/out\n");
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ショートカットとコンテキストメニュー (2/3)"))) << t.output();
    ASSERT_TRUE(t.expect(tk::utf8(u8"  1 [ ] デスクトップにショートカットを作成"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("n\n"); // nothing could be made here, so nothing is asked about the shortcut
    ASSERT_TRUE(t.expect(tk::utf8(u8"関連付け (3/3)"))) << t.output();
    ASSERT_TRUE(t.expect("> "));
    t.send("c\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "t" / "x.txt"), "new x.txt");
    EXPECT_NE(t.output().find(tk::utf8(u8"解凍先: ") + out().string() + "/t\r\n"), std::string::npos) << t.output();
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
    ASSERT_TRUE(t.expect(tk::utf8(u8"解凍先 [") + home.str() + "]")) << t.output();
    t.send(out().string() + " *\n"); // one step: this directory for all archives
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "new x.txt");
    EXPECT_EQ(tk::readFile(out() / "z.txt"), "z"); // the second archive was not asked about
    size_t first = t.output().find(tk::utf8(u8"== 解凍先の指定 =="));
    EXPECT_EQ(t.output().find(tk::utf8(u8"== 解凍先の指定 =="), first + 1), std::string::npos);
}

} // namespace
