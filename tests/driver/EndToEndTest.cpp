// Runs of build/quib on tar archives made by GNU tar at test time, in a
// home and a settings store of their own, with no terminal (so the runs are
// non-interactive and never wait for an answer).
#include "driver/TestSupport.h"
#include "formats/Detection.h"

#include <gtest/gtest.h>

using namespace Lk;
namespace tk = Lk::TestKit;
using tk::fs::exists;

namespace {

// Each test gets a temporary home with src for the input, out for the results and config for the
// settings. A test writes its settings, packs files from src, runs the program and then looks at
// status, output and files.
class EndToEnd : public ::testing::Test {
protected:
    tk::TempDir home;
    tk::fs::path out() const { return home.path() / "out"; }
    tk::fs::path src() const { return home.path() / "src"; }

    // The archives come from GNU tar and the other Linux peers.
    void SetUp() override
    {
        if (!TestSupport::canRunShell())
            GTEST_SKIP() << "the Linux peers that make the archives cannot run here";
    }

    // Replaces the whole settings file; each value is a line in registry syntax. A test that
    // leaves this call out starts the program without stored settings, as on a first run.
    void settingsWith(const std::vector<std::string>& values)
    {
        tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile(values));
    }
    // Makes a tar of the files below src (paths relative to src).
    std::string tar(const std::string& name, const std::string& members, const std::string& options = "")
    {
        // The name may contain a directory such as "walk/top.tar", which must exist before, since
        // tar does not create it. Members and options go into the command unquoted so that one
        // string can hold several; names with special characters must be quoted by the caller.
        std::string path = (home.path() / name).string();
        EXPECT_EQ(tk::sh("tar cf " + tk::shellQuote(path) + " " + options + " -C " + tk::shellQuote(src().string()) +
                         " " + members),
                  0);
        return path;
    }
    tk::RunResult quib(std::vector<std::string> args)
    {
        // Put in front of the test's own switches, so the results land below out() whatever the
        // settings say.
        args.insert(args.begin(), {"-sd", out().string()});
        return tk::runQuib(home, args);
    }
};

TEST_F(EndToEnd, ExtractsWithTimesAndExitsCleanly)
{
    settingsWith({});
    tk::writeFile(src() / "a.txt", "alpha");
    // The second byte of 表 is 0x5C, the code of the backslash. Code that split this name byte by
    // byte would take it for a separator and break the path.
    tk::writeFile(src() / "\x93\xfa\x96\x7b" / "\x95\x5c.txt", "kanji"); // 日本/表.txt in Shift-JIS, as archived on Windows
    // An old date, so that the equal times checked at the end cannot come from the file merely
    // being written now.
    ASSERT_EQ(tk::sh("touch -d '2001-02-03 04:05:06' " + tk::shellQuote((src() / "a.txt").string())), 0);
    std::string archive = tar("t.tar", "a.txt " + tk::shellQuote("\x93\xfa\x96\x7b"));
    tk::RunResult r = quib({"-lf", (home.path() / "quib.log").string(), archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(exists(home.path() / "quib.log")); // a clean run appends nothing
    EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "alpha");
    EXPECT_EQ(tk::readFile(out() / "t" / tk::utf8(u8"日本/表.txt")), "kanji");
    EXPECT_EQ(tk::fs::last_write_time(out() / "t" / "a.txt"), tk::fs::last_write_time(src() / "a.txt"));
}

TEST_F(EndToEnd, DirectoryRecursionKeepsTheHierarchy)
{
    // Nobody can confirm the recursion in these runs, so the question is switched off. Without the
    // smart rule each one-member archive gets a folder named after itself, which makes the
    // hierarchy visible.
    settingsWith({"\"ConfirmRecurDirectory\"=dword:00000000", "\"AutoCreateSmart\"=dword:00000000"});
    tk::writeFile(src() / "m.txt", "m");
    tk::fs::create_directories(home.path() / "walk" / "sub");
    tar("walk/top.tar", "m.txt");
    tar("walk/sub/inner.tar", "m.txt");
    tk::writeFile(home.path() / "walk" / "readme.txt", "not an archive");
    tk::RunResult r = quib({(home.path() / "walk").string()});
    // The text file met during the walk is passed over without an error. Named directly on the
    // command line, a file of unknown format gives status 1, as CommandLineErrorsAndMessages
    // shows.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(out() / "walk" / "top" / "m.txt"));
    EXPECT_TRUE(exists(out() / "walk" / "sub" / "inner" / "m.txt"));
    EXPECT_FALSE(exists(out() / "walk" / "readme"));
    // Without the hierarchy both land in the destination itself.
    tk::fs::remove_all(out());
    // The levels "walk" and "walk/sub" are dropped, but the folders named after the archives stay.
    r = quib({"-ph-", (home.path() / "walk").string()});
    EXPECT_TRUE(exists(out() / "top" / "m.txt"));
    EXPECT_TRUE(exists(out() / "inner" / "m.txt"));
    // Recursion off: nothing happens and nothing is logged.
    tk::fs::remove_all(out());
    r = quib({"-rd-", (home.path() / "walk").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(out()));
}

TEST_F(EndToEnd, NestedTarIsExtractedAndDeleted)
{
    settingsWith({"\"ConfirmRecurArchive\"=dword:00000000"});
    tk::writeFile(src() / "deep.txt", "deep");
    tar("src/inner.tar", "deep.txt");
    // Leaves the copy inside inner.tar as the sole source of deep.txt.
    tk::fs::remove(src() / "deep.txt");
    tk::writeFile(src() / "note.txt", "n");
    std::string archive = tar("outer.tar", "inner.tar note.txt");
    tk::RunResult r = quib({archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "outer" / "inner" / "deep.txt"), "deep");
    EXPECT_FALSE(exists(out() / "outer" / "inner.tar"));
    tk::fs::remove_all(out());
    // With -da- the inner archive is unpacked but kept; with -ra- further down it is treated as a
    // plain file and not opened. The output is removed before each run so that files of an earlier
    // one cannot satisfy the checks.
    r = quib({"-da-", archive});
    EXPECT_TRUE(exists(out() / "outer" / "inner.tar"));
    EXPECT_TRUE(exists(out() / "outer" / "inner" / "deep.txt"));
    tk::fs::remove_all(out());
    r = quib({"-ra-", archive});
    EXPECT_TRUE(exists(out() / "outer" / "inner.tar"));
    EXPECT_FALSE(exists(out() / "outer" / "inner"));
}

TEST_F(EndToEnd, ExistingFilesAreSkippedWithoutAUser)
{
    settingsWith({});
    tk::writeFile(src() / "a.txt", "new");
    std::string archive = tar("t.tar", "a.txt");
    // Placed where the archive's member will go, in the folder "t" named after the archive, so
    // that the run meets an existing file.
    tk::writeFile(out() / "t" / "a.txt", "old");
    tk::RunResult r = quib({"-i+", archive}); // without a terminal -i+ cannot make the run ask
    // A skipped file is logged, and a run that logged something ends with 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tk::utf8(u8"インタラクティブモードではないため上書き確認をせずスキップしました")),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("    " + (out() / "t" / "a.txt").string() + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "old");
    // Without the overwrite question the same archive replaces the file and the status is 0 again.
    r = quib({"-fo-", archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "new");
}

TEST_F(EndToEnd, ReadOnlyFileNeedsForceOverwrite)
{
    // Takes the overwrite question out of the way, so the read-only file is the one obstacle left.
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    tk::writeFile(src() / "a.txt", "new");
    std::string archive = tar("t.tar", "a.txt");
    tk::writeFile(out() / "t" / "a.txt", "old");
    tk::fs::permissions(out() / "t" / "a.txt", tk::fs::perms::owner_read);
    tk::RunResult r = quib({archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tk::utf8(u8"特殊属性ファイルには上書きできません（警告）")), std::string::npos) << r.output;
    EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "old");
    r = quib({"-fw+", archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "new");
    // Forcing replaces the content, yet the result is still without the owner's write permission.
    EXPECT_EQ(tk::fs::status(out() / "t" / "a.txt").permissions() & tk::fs::perms::owner_write, tk::fs::perms::none);
}

TEST_F(EndToEnd, HostileNamesStayInside)
{
    // Without a folder for the archive, the cleaned names land directly below out and can be
    // compared there.
    settingsWith({"\"AutoCreate\"=dword:00000000"});
    tk::writeFile(home.path() / "evil.txt", "evil");
    tk::writeFile(home.path() / "abs.txt", "abs");
    tk::writeFile(home.path() / "climb.txt", "climb");
    // Stays empty; it has to exist because the shell changes into it, and the "../" names are
    // relative to it.
    tk::fs::create_directories(src());
    std::string archive = (home.path() / "hostile.tar").string();
    // GNU tar strips leading "/" and "../" from member names unless -P is given. The archive holds
    // three forms: one level up, an absolute path, and two levels up and back down through the
    // home's own name.
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote(src().string()) + " && tar cPf " + tk::shellQuote(archive) + " ../evil.txt " +
                     tk::shellQuote((home.path() / "abs.txt").string()) + " ../../" +
                     tk::shellQuote(tk::fs::relative(home.path() / "climb.txt", home.path().parent_path()).string())),
              0);
    tk::RunResult r = quib({archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "evil.txt"), "evil");
    // An absolute name is kept as a relative one below out: "/x/abs.txt" becomes "out/x/abs.txt".
    // Leading ".." parts are dropped, so "../evil.txt" becomes "out/evil.txt" and
    // "../../home/climb.txt" becomes "out/home/climb.txt".
    tk::fs::path absolute = out() / tk::fs::relative(home.path() / "abs.txt", "/");
    EXPECT_EQ(tk::readFile(absolute), "abs") << absolute;
    EXPECT_EQ(tk::readFile(out() / home.path().filename() / "climb.txt"), "climb");
    // Looks for strays: apart from src, out and config, the home may hold just the three source
    // files and the archive.
    for (const auto& e : tk::fs::recursive_directory_iterator(home.path())) {
        std::string p = e.path().string();
        if (e.is_regular_file() && p.find("/out/") == std::string::npos && p.find("/src/") == std::string::npos &&
            p.find("/config/") == std::string::npos) {
            EXPECT_TRUE(e.path().filename() == "evil.txt" || e.path().filename() == "abs.txt" || e.path().filename() == "climb.txt" ||
                        e.path().filename() == "hostile.tar")
                << p;
        }
    }
}

TEST_F(EndToEnd, CommandLineErrorsAndMessages)
{
    settingsWith({});
    // Status 2 stands for a command line that cannot be carried out, here an unknown switch and
    // then no archive at all. Errors met while working on a path give 1.
    EXPECT_EQ(quib({"-zz", "x"}).status, 2);
    tk::RunResult r = quib({"-o+"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(tk::utf8(u8"アーカイブファイルが指定されませんでした。")), std::string::npos);
    // A missing file is logged with its name; the other paths still run.
    tk::writeFile(src() / "a.txt", "a");
    std::string archive = tar("t.tar", "a.txt");
    std::string missing = (home.path() / "missing.tar").string();
    // The missing file comes first, so the extracted a.txt proves that the run went on after the
    // error.
    r = quib({missing, archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("  " + missing + "\n      " + tk::utf8(u8"ファイルが見つかりません")), std::string::npos)
        << r.output;
    EXPECT_TRUE(exists(out() / "t" / "a.txt"));
    tk::writeFile(home.path() / "data.bin", "not an archive at all");
    r = quib({(home.path() / "data.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tk::utf8(u8"未知のファイル形式のためスキップしました")), std::string::npos);
}

TEST_F(EndToEnd, PasswordIsNeverShownOrStoredAndTheLogFileIsAppended)
{
    settingsWith({});
    tk::writeFile(src() / "a.txt", "a");
    std::string archive = tar("t.tar", "a.txt");
    // An existing file makes the run log a skip. A clean run appends nothing, and then there would
    // be no log in which to look for the password.
    tk::writeFile(out() / "t" / "a.txt", "old");
    std::string logFile = (home.path() / "quib.log").string();
    tk::RunResult r = quib({"-p", "s3cr3t-word", "-lf", logFile, archive});
    EXPECT_EQ(r.status, 1);
    // Longer than the program accepts. The log names the switch and the reason but leaves out the
    // value, which the search for "qqqq" checks in the output.
    r = quib({"-p", std::string(300, 'q'), "-lf", logFile, archive});
    std::string logText = tk::readFile(logFile);
    EXPECT_EQ(logText.find("s3cr3t-word"), std::string::npos);
    EXPECT_EQ(r.output.find("qqqq"), std::string::npos);
    EXPECT_NE(logText.find(tk::utf8(u8"  -p\r\n      パスワードが長すぎます。\r\n")), std::string::npos) << logText;
    // Each logged run has one heading with its start time, so two of them show that the second run
    // appended to the file. Searching from at + 1 moves past the match just counted.
    size_t runs = 0;
    for (size_t at = logText.find(tk::utf8(u8"開始日時")); at != std::string::npos;
         at = logText.find(tk::utf8(u8"開始日時"), at + 1))
        ++runs;
    EXPECT_EQ(runs, 2u);
    EXPECT_EQ(tk::readFile(home.path() / "config" / "quib" / "settings.reg").find("s3cr3t"), std::string::npos);
}

TEST_F(EndToEnd, TemporaryArchiveAndListFileAreDeleted)
{
    settingsWith({});
    tk::writeFile(src() / "a.txt", "a");
    std::string archive = tar("t.tar", "a.txt");
    tk::writeFile(src() / "b.txt", "b");
    std::string second = tar("u.tar", "b.txt");
    // One quoted path to a line, with Windows line ends.
    tk::writeFile(home.path() / "list.txt", "\"" + second + "\"\r\n");
    tk::RunResult r = quib({"-ta", archive, "-bt", (home.path() / "list.txt").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(out() / "t" / "a.txt"));
    EXPECT_TRUE(exists(out() / "u" / "b.txt"));
    // The archive given with -ta and the list given with -bt are deleted after use. An archive
    // that is merely named in the list is the user's own and stays.
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(home.path() / "list.txt"));
    EXPECT_TRUE(exists(second));
}

TEST_F(EndToEnd, FirstRunSavesTheDefaultsAndExtracts)
{
    // No settings file is written here, so the built-in defaults apply: the lone file goes
    // straight into out, while the same archive under settingsWith({}) lands in "t".
    tk::writeFile(src() / "a.txt", "a");
    std::string archive = tar("t.tar", "a.txt");
    tk::RunResult r = quib({"-sd", out().string(), archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(out() / "a.txt")) << r.output; // one file: the smart rule makes no folder
    std::string stored = tk::readFile(home.path() / "config" / "quib" / "settings.reg");
    // The defaults are stored with FirstRun cleared, so the next start is an ordinary one. The
    // destination from -sd holds for this run and must not be saved with them.
    EXPECT_NE(stored.find("\"FirstRun\"=dword:00000000"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(out().string()), std::string::npos) << "a switch reached the settings";
}

TEST_F(EndToEnd, CompressedTarGoesThroughTheTemporaryDirectory)
{
    if (findFormat(FormatId::Gzip) == nullptr)
        GTEST_SKIP() << "gzip is not built in yet";
    settingsWith({});
    tk::writeFile(src() / "a.txt", "a");
    tk::writeFile(src() / "b.txt", "b");
    std::string archive = tar("data.tar", "a.txt b.txt");
    // gzip replaces data.tar by data.tar.gz, hence the suffix added to the path below.
    ASSERT_EQ(tk::sh("gzip " + tk::shellQuote(archive)), 0);
    tk::RunResult r = quib({archive + ".gz"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The folder is "data", without either extension: it is named after the inner tar, which is
    // unpacked from the temporary directory and then removed.
    EXPECT_TRUE(exists(out() / "data" / "a.txt"));
    EXPECT_FALSE(exists(home.path() / "tmp" / "data.tar"));
    EXPECT_TRUE(tk::fs::is_empty(home.path() / "tmp")); // the run's private directory is gone too
}

} // namespace

namespace {

// Uses its own home instead of the fixture and packs a read-only file inside a read-only
// directory.
TEST(EndToEndAttributes, ReadOnlyMembersStayReadOnlyButDirectoriesStayWritable)
{
    if (!TestSupport::canRunShell())
        GTEST_SKIP() << "GNU tar, which makes the archive, cannot run here";
    tk::TempDir home;
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile({"\"AutoCreate\"=dword:00000000"}));
    tk::writeFile(home.path() / "src" / "locked" / "file.txt", "x");
    tk::sh("chmod 0444 " + tk::shellQuote((home.path() / "src" / "locked" / "file.txt").string()));
    tk::sh("chmod 0555 " + tk::shellQuote((home.path() / "src" / "locked").string()));
    std::string archive = (home.path() / "t.tar").string();
    ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote(archive) + " -C " + tk::shellQuote((home.path() / "src").string()) + " locked"), 0);
    tk::RunResult r = tk::runQuib(home, {"-sd", (home.path() / "out").string(), archive});
    EXPECT_EQ(r.status, 0) << r.output;
    auto dirPerms = tk::fs::status(home.path() / "out" / "locked").permissions();
    auto filePerms = tk::fs::status(home.path() / "out" / "locked" / "file.txt").permissions();
    // The directory was archived with mode 0555 but comes out writable for its owner, while the
    // file keeps its read-only state.
    EXPECT_NE(dirPerms & tk::fs::perms::owner_write, tk::fs::perms::none);
    EXPECT_EQ(filePerms & tk::fs::perms::owner_write, tk::fs::perms::none);
    // Entries of a directory without write permission cannot be deleted by an ordinary user, so
    // src/locked is made writable again before the temporary home is removed.
    tk::sh("chmod -R u+w " + tk::shellQuote(home.str()));
}

} // namespace
