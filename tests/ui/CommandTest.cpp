// quib as a Linux command: help, version, list and test; the exit status of
// a correct run with and without a desktop; Ctrl+C at each prompt; signals
// in a run without a terminal; control bytes in names; empty arguments.
#include "driver/TestSupport.h"
#include "platform/posix/NativeText.h"
#include "support/ProgramTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace Lk;
namespace tk = Lk::TestKit;
using tk::Terminal;

namespace {

// A tar whose first member is a gigabyte of zeros (a hole in the archive
// file, so it costs no disk) and whose second is "after": the worker is
// certainly still in the first when a test interrupts it.
constexpr uint64_t kBusyMember = 1ull << 30;
void writeBusyTar(const tk::fs::path& path)
{
    tk::writeTar(path, {{"big.bin", kBusyMember, ""}, {"after.txt", 0, "after"}});
}

class Command : public ::testing::Test {
protected:
    tk::TempDir home;
    tk::fs::path out() const { return home.path() / "out"; }
    std::string path(const char* name) const { return (home.path() / name).string(); }
    void SetUp() override
    {
        tk::fs::create_directories(home.path() / "tmp");
        settingsWith({"\"AutoCreate\"=dword:00000000"});
        for (const char* name : {"x.txt", "y.txt"})
            tk::writeFile(home.path() / "src" / name, std::string("new ") + name);
        ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote(path("t.tar")) + " -C " +
                         tk::shellQuote((home.path() / "src").string()) + " x.txt y.txt"),
                  0);
    }
    void settingsWith(const std::vector<std::string>& values)
    {
        tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile(values));
    }
};

TEST_F(Command, HelpVersionListAndTest)
{
    {
        Terminal t(home, {"--version"});
        EXPECT_EQ(t.wait(), 0);
        EXPECT_EQ(t.output(), "quib 1.5.2\r\n");
    }
    for (const char* help : {"--help", "-h", "-?"}) {
        Terminal t(home, {help});
        EXPECT_EQ(t.wait(), 0) << help;
        EXPECT_NE(t.output().find(tk::utf8(u8"使い方: quib")), std::string::npos) << help << t.output();
    }
    {
        Terminal t(home, {"--list", path("t.tar")});
        EXPECT_EQ(t.wait(), 0) << t.output();
        EXPECT_NE(t.output().find("         9  "), std::string::npos) << t.output(); // the size column
        EXPECT_NE(t.output().find("  tar  x.txt\r\n"), std::string::npos) << t.output();
        EXPECT_NE(t.output().find("  tar  y.txt\r\n"), std::string::npos) << t.output();
    }
    // A compressed tar lists and tests the tar's members, under the user's name.
    ASSERT_EQ(tk::sh("gzip -k " + tk::shellQuote(path("t.tar"))), 0);
    for (const char* option : {"--list", "--test"}) {
        Terminal t(home, {option, path("t.tar.gz")});
        EXPECT_EQ(t.wait(), 0) << t.output();
        EXPECT_NE(t.output().find(": " + path("t.tar.gz") + "\r\n"), std::string::npos) << t.output();
        EXPECT_NE(t.output().find("y.txt\r\n"), std::string::npos) << t.output();
        EXPECT_EQ(t.output().find("t.tar\r\n"), std::string::npos) << t.output();
    }
    EXPECT_TRUE(tk::fs::is_empty(home.path() / "tmp"));
    // A cut archive: test decodes every member, finds the damage and writes nothing.
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote((home.path() / "src").string()) + " && zip -q ../z.zip x.txt y.txt"), 0);
    {
        Terminal t(home, {"-sd", out().string(), "--test", path("z.zip")});
        EXPECT_EQ(t.wait(), 0) << t.output();
        EXPECT_NE(t.output().find("OK      x.txt"), std::string::npos) << t.output();
        EXPECT_NE(t.output().find("OK      y.txt"), std::string::npos) << t.output();
    }
    std::string zip = tk::readFile(home.path() / "z.zip");
    size_t data = zip.find("new x.txt");
    ASSERT_NE(data, std::string::npos);
    zip[data + 4] ^= 0x55; // inside x.txt's stored data
    tk::writeFile(home.path() / "bad.zip", zip);
    {
        Terminal t(home, {"-sd", out().string(), "--test", path("bad.zip")});
        EXPECT_EQ(t.wait(), 1) << t.output();
        EXPECT_EQ(t.output().find("OK      x.txt"), std::string::npos) << t.output();
        EXPECT_NE(t.output().find("OK      y.txt"), std::string::npos) << t.output();
    }
    EXPECT_FALSE(tk::fs::exists(out()));
    // After "--" a name that begins with '-' is a file, not a switch.
    tk::fs::copy_file(home.path() / "t.tar", home.path() / "-o+.tar");
    Terminal t(home, {"--list", "--", "-o+.tar"});
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_NE(t.output().find("  tar  x.txt"), std::string::npos) << t.output();
}

// The method column names each member's method the way its format does,
// for archives of every format made by real tools.
TEST_F(Command, ListNamesTheMethodOfEveryFormat)
{
    const struct {
        const char* archive;
        const char* line; // the end of one listing line
    } cases[] = {
        {"lzh/lha_header0.lzh", "  -lh5-  file1\r\n"},
        {"lzh/methodlh1-small.lzh", "  -lh1-  readme.txt\r\n"},
        {"zip/Zip.reduce1.zip", "  Reduce1  TEST.EXE\r\n"},
        {"zip/Zip.reduce1.zip", "  Shrunk  TECT.TXT\r\n"},
        {"zip/test_read_format_zip_length_at_end.zip", "  Deflate  hello.txt\r\n"},
        {"rar/Rar15.rar", "  m3  JPG\r\n"},
        {"rar/test_read_format_rar.rar", "  m0  test.txt\r\n"},
        {"cab/mszip_lzx_qtm.cab", "  MSZIP  mszip.txt\r\n"},
        {"cab/mszip_lzx_qtm.cab", "  Quantum  qtm.txt\r\n"},
        {"arj/method1.arj", "  method1  readme.txt\r\n"},
        {"tar/gnu.tar", "  tar  readme.txt\r\n"},
        {"gzip/readme.txt.gz", "  Deflate  readme.txt\r\n"},
        {"bzip2/text.txt.bz2", "  BZip2  text.txt\r\n"},
        {"compress/maxbits12.dat.Z", "  LZW  maxbits12.dat\r\n"},
        {"szdd/readme.tx_", "  SZDD  readme.txt\r\n"},
        {"uuencode/readme.uue", "  uuencode  readme.txt\r\n"},
        {"mime/single-base64.eml", "  MIME  readme.txt\r\n"},
        {"binhex/runs.hqx", "  BinHex  runs.bin\r\n"},
    };
    for (const auto& c : cases) {
        Terminal t(home, {"--list", std::string(QUIB_TEST_DATA) + "/" + c.archive});
        EXPECT_EQ(t.wait(), 0) << c.archive << t.output();
        EXPECT_NE(t.output().find(c.line), std::string::npos) << c.archive << t.output();
    }
}

// AutoOpen is on: without a desktop nothing is opened and nothing logged;
// with one, the folder written (in the archive's own letter case) is
// handed to the opener, and only an opener that fails is a problem.
TEST_F(Command, ExitStatusOfACorrectRunWithAndWithoutADesktop)
{
    tk::fs::create_directories(home.path() / "bin");
    std::string opened = path("opened.txt");
    tk::writeFile(home.path() / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" > " + tk::shellQuote(opened) + "\n");
    tk::writeFile(home.path() / "bin" / "failing" / "xdg-open", "#!/bin/sh\nexit 3\n");
    chmod((home.path() / "bin" / "xdg-open").c_str(), 0755);
    chmod((home.path() / "bin" / "failing" / "xdg-open").c_str(), 0755);
    ASSERT_EQ(tk::sh("mkdir -p " + tk::shellQuote(path("src2/small")) + " && echo a > " +
                     tk::shellQuote(path("src2/small/a.txt")) + " && tar cf " + tk::shellQuote(path("s.tar")) +
                     " -C " + tk::shellQuote(path("src2")) + " small"),
              0);
    struct Case {
        const char* display;
        std::string binDirectory;
        int status;
        bool opens;
    };
    const Case cases[] = {
        {"", (home.path() / "bin").string(), 0, false},           // no desktop session
        {":99", (home.path() / "nothing").string(), 0, false},    // no opener
        {":99", (home.path() / "bin").string(), 0, true},         // opened
        {":99", (home.path() / "bin" / "failing").string(), 1, false},
    };
    for (const Case& c : cases) {
        tk::fs::remove_all(out());
        tk::fs::remove(opened);
        settingsWith({"\"AutoOpen\"=dword:00000001", "\"AutoCreateSmart\"=dword:00000001"});
        Terminal t(home, {"-sd", out().string(), path("s.tar")},
                   {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}, {"PATH", c.binDirectory + ":/usr/bin:/bin"}});
        EXPECT_EQ(t.wait(), c.status) << c.display << " " << c.binDirectory << t.output();
        EXPECT_EQ(tk::readFile(out() / "small" / "a.txt"), "a\n");
        EXPECT_EQ(tk::fs::exists(opened), c.opens) << c.binDirectory;
        if (c.opens) {
            EXPECT_EQ(tk::readFile(opened), (out() / "small").string() + "\n");
        }
        EXPECT_EQ(t.output().find(tk::utf8(u8"ディレクトリを開けません")) != std::string::npos, c.status == 1);
    }
}

// Ctrl+C at a question answers as its Cancel button: the run stops and
// says so, and the terminal is left echoing.
TEST_F(Command, CtrlCAtEachPromptIsItsCancel)
{
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote((home.path() / "src").string()) + " && zip -q -P pw ../e.zip x.txt"), 0);
    tk::writeFile(out() / "x.txt", "old");
    struct Case {
        std::vector<std::string> args;
        const char8_t* prompt;
    };
    const Case cases[] = {
        {{"-sd", out().string(), path("t.tar")}, u8"[q]キャンセル: "},
        {{"-sd", (out() / "p").string(), path("e.zip")}, u8"表示しない): "},
        {{"-s1", path("t.tar")}, u8"(末尾に * で全てのアーカイブ): "},
    };
    for (const Case& c : cases) {
        Terminal t(home, c.args);
        ASSERT_TRUE(t.expect(tk::utf8(c.prompt))) << t.output();
        t.send("\x03");
        EXPECT_EQ(t.wait(), 1) << t.output();
        EXPECT_TRUE(t.echoes()); // the hidden password prompt gave the echo back
        EXPECT_NE(t.output().find(tk::utf8(u8"ユーザーによって中止されました")), std::string::npos) << t.output();
        EXPECT_EQ(tk::readFile(out() / "x.txt"), "old");
        EXPECT_FALSE(tk::fs::exists(out() / "y.txt"));
        EXPECT_FALSE(tk::fs::exists(out() / "p" / "x.txt"));
    }
    // The settings form: Ctrl+C is its Cancel (the click is dropped), the program ends normally.
    Terminal t(home, {});
    ASSERT_TRUE(t.expect("> ")) << t.output();
    t.send("8\n");
    ASSERT_TRUE(t.expect("> ")) << t.output();
    t.send("\x03");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_NE(tk::readFile(home.path() / "config" / "quib" / "settings.reg").find("\"AutoCreate\"=dword:00000000"),
              std::string::npos);
}

// The second Ctrl+C answers the cancel question Yes.
TEST_F(Command, SecondCtrlCAtTheCancelQuestionIsYes)
{
    writeBusyTar(home.path() / "busy.tar");
    Terminal t(home, {"-sd", out().string(), path("busy.tar")});
    ASSERT_TRUE(t.expect(tk::utf8(u8"アーカイブを解凍しています | busy.tar | big.bin"))) << t.output();
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"これ以降の解凍作業をキャンセルしてよろしいですか？"))) << t.output();
    t.send("\x03");
    ASSERT_TRUE(t.expect(tk::utf8(u8"ユーザーによって中止されました"))) << t.output();
    EXPECT_EQ(t.wait(), 1);
    EXPECT_FALSE(tk::fs::exists(out() / "after.txt"));
}

// A run without a terminal (a script's) is ended by SIGTERM, SIGHUP or
// SIGINT as Cancel ends it: the member being written is deleted, the log
// is printed and appended to the log file, and the exit status is 1.
TEST_F(Command, SignalMidMemberEndsTheRunAsCancel)
{
    writeBusyTar(home.path() / "busy.tar");
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        tk::fs::remove_all(out());
        std::string log = path("run.log");
        tk::fs::remove(log);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err[1], 2);
            setenv("HOME", home.str().c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home.str() + "/config").c_str(), 1);
            setenv("TMPDIR", (home.str() + "/tmp").c_str(), 1);
            execl(QUIB_BINARY, QUIB_BINARY, "-lf", log.c_str(), "-sd", out().c_str(), path("busy.tar").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        // Until the member is being written.
        std::error_code ec;
        for (long long end = tk::nowMs() + 10000; tk::nowMs() < end;) {
            if (tk::fs::exists(out() / "big.bin", ec) && tk::fs::file_size(out() / "big.bin", ec) > 0)
                break;
            usleep(2000);
        }
        ASSERT_GT(tk::fs::file_size(out() / "big.bin", ec), 0u) << number;
        kill(pid, number);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string errors;
        char buffer[4096];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0)
            errors.append(buffer, static_cast<size_t>(n));
        close(err[0]);
        ASSERT_TRUE(WIFEXITED(status)) << number;
        EXPECT_EQ(WEXITSTATUS(status), 1) << number << errors;
        EXPECT_NE(errors.find(tk::utf8(u8"ユーザーによって中止されました")), std::string::npos) << errors;
        EXPECT_NE(tk::readFile(log).find(tk::utf8(u8"ユーザーによって中止されました")), std::string::npos);
        EXPECT_FALSE(tk::fs::exists(out() / "big.bin")) << number; // the partial file
        EXPECT_FALSE(tk::fs::exists(out() / "after.txt")) << number; // nothing after it
    }
}

// ESC, BEL and the other controls of a member name never reach the terminal
// or the log file as they are; the file on disk has them replaced.
TEST_F(Command, ControlBytesInANameAreShownVisibly)
{
    tk::writeFile(home.path() / "src" / "a\x1b]0;pwned\x07.txt", "a");
    ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote(path("c.tar")) + " -C " + tk::shellQuote(path("src")) +
                     " $(printf 'a\\033]0;pwned\\007.txt')"),
              0);
    std::string log = path("run.log");
    tk::RunResult r = tk::runQuib(home, {"-lf", log, "-sd", out().string(), path("c.tar")});
    EXPECT_EQ(r.status, 1) << r.output; // the renaming warning
    EXPECT_EQ(tk::readFile(out() / "a_]0;pwned_.txt"), "a");
    for (const std::string& text : {r.output, tk::readFile(log)}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_NE(text.find("a\\x1b]0;pwned\\x07.txt"), std::string::npos) << text;
    }
}

// Linux names keep : * ? " < > |, and an empty argument is an argument.
TEST_F(Command, LinuxNamesAndAnEmptyPassword)
{
    tk::writeFile(home.path() / "src" / "JSON::PP.3pm", "pod");
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote(path("src")) + " && zip -q ../a.zip 'JSON::PP.3pm' && zip -q ../b.zip x.txt"),
              0);
    tk::RunResult r = tk::runQuib(home, {"-sd", out().string(), "-p", "", path("a.zip"), path("b.zip")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "JSON::PP.3pm"), "pod");
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "new x.txt");
}

} // namespace

namespace {

// The log and the questions name the user's x.tar.gz, never the .tar made
// in the temporary directory; a save-as name without a directory lands
// beside the file it replaces, not in the shell's current directory.
TEST_F(Command, PathsAsTheUserKnowsThem)
{
    ASSERT_EQ(tk::sh("gzip -k " + tk::shellQuote(path("t.tar"))), 0);
    tk::writeFile(out() / "x.txt", "old");
    tk::RunResult r = tk::runQuib(home, {"-sd", out().string(), path("t.tar.gz")});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("  " + path("t.tar.gz") + "\n    " + (out() / "x.txt").string() + "\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(".tar\n"), std::string::npos) << r.output;

    Terminal t(home, {"-sd", out().string(), path("t.tar")});
    ASSERT_TRUE(t.expect(tk::utf8(u8"[q]キャンセル: "))) << t.output();
    t.send("r\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"保存ファイル名を指定してください [") + (out() / "x.txt").string() + "]: "))
        << t.output();
    t.send("renamed.txt\n");
    ASSERT_TRUE(t.expect(tk::utf8(u8"[q]キャンセル: "))) << t.output(); // y.txt exists now too
    t.send("y\n");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_EQ(tk::readFile(out() / "renamed.txt"), "new x.txt");
    EXPECT_EQ(tk::readFile(out() / "x.txt"), "old");
    EXPECT_FALSE(tk::fs::exists(home.path() / "renamed.txt"));
}

} // namespace

namespace {

TEST(VisibleControls, Cases)
{
    struct Case {
        std::string native;
        bool lineEnds;
        std::string shown;
    };
    const Case cases[] = {
        {"plain 日本.txt\n", false, "plain 日本.txt\n"},
        {"a\x1b[2Jb\x07\x7f", false, "a\\x1b[2Jb\\x07\\x7f"},
        {"csi\xc2\x9b" "31m", false, "csi\\x9b31m"},             // C1 as UTF-8
        {"\xc2\xa0nbsp \xc3\xa9", false, "\xc2\xa0nbsp \xc3\xa9"}, // not controls
        {"line\r\nx\ry", true, "line\r\nx\\x0dy"},              // the log file keeps CR LF only
        {"line\r\n", false, "line\\x0d\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::visibleControls(c.native, c.lineEnds), c.shown) << c.native;
}

} // namespace
