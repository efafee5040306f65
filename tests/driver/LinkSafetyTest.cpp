// Runs of build/quib against destinations that someone prepared: links of
// every kind below the destination and at a member's name, a loop for
// directory recursion; and what becomes of partial files, temporary
// archives, Unix modes and directory times. Archives are made at test time
// by GNU tar, Info-ZIP zip and Python's zipfile; runs are non-interactive.
#include "driver/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

class Written : public ::testing::Test {
protected:
    tk::TempDir home;
    tk::fs::path out() const { return home.path() / "out"; }
    tk::fs::path src() const { return home.path() / "src"; }
    tk::fs::path elsewhere() const { return home.path() / "elsewhere"; }

    void SetUp() override
    {
        tk::fs::create_directories(out());
        tk::fs::create_directories(elsewhere());
        settingsWith({});
    }
    void settingsWith(std::vector<std::string> values)
    {
        values.insert(values.begin(), "\"AutoCreate\"=dword:00000000");
        tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile(values));
    }
    std::string tar(const std::string& name, const std::string& members)
    {
        std::string path = (home.path() / name).string();
        EXPECT_EQ(tk::sh("tar cf " + tk::shellQuote(path) + " -C " + tk::shellQuote(src().string()) + " " + members), 0);
        return path;
    }
    tk::RunResult quib(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-sd", out().string()});
        return tk::runQuib(home, args);
    }
    static mode_t modeOf(const tk::fs::path& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static time_t mtimeOf(const tk::fs::path& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    }
};

const std::string kRefused = tk::utf8(u8"リンクを経由する書き込みのため解凍しませんでした");

// Whatever a destination holds at a member's name or on its way, nothing
// outside it changes: not the data, not the mode, not the time.
TEST_F(Written, NothingIsWrittenThroughALinkThatWasThere)
{
    struct Case {
        const char* what;
        void (*prepare)(const tk::fs::path& out, const tk::fs::path& elsewhere);
        const char* member;    // the member that meets the link
        bool refused;          // refused and logged, or replaced by a file of its own
    };
    const Case cases[] = {
        {"a directory link on the way",
         [](const tk::fs::path& o, const tk::fs::path& e) { tk::fs::create_directory_symlink(e, o / "d"); }, "d/f.txt",
         true},
        {"a link to a file at the name",
         [](const tk::fs::path& o, const tk::fs::path& e) { tk::fs::create_symlink(e / "victim", o / "a.txt"); },
         "a.txt", false},
        {"a dangling link at the name",
         [](const tk::fs::path& o, const tk::fs::path& e) { tk::fs::create_symlink(e / "new.txt", o / "a.txt"); },
         "a.txt", false},
        {"a hard link at the name",
         [](const tk::fs::path& o, const tk::fs::path& e) { tk::fs::create_hard_link(e / "victim", o / "a.txt"); },
         "a.txt", false},
        {"a link to a directory at a directory member's name",
         [](const tk::fs::path& o, const tk::fs::path& e) { tk::fs::create_directory_symlink(e, o / "d"); }, "d/",
         true},
    };
    tk::writeFile(src() / "a.txt", "from the archive");
    tk::writeFile(src() / "d" / "f.txt", "inside d");
    tk::fs::permissions(src() / "a.txt", tk::fs::perms::owner_read); // read-only in the archive
    ASSERT_EQ(tk::sh("touch -d '2001-02-03 04:05:06' " + tk::shellQuote((src() / "a.txt").string())), 0);
    std::string archive = tar("t.tar", "a.txt d");
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tk::fs::remove_all(out());
        tk::fs::remove_all(elsewhere());
        tk::fs::create_directories(out());
        tk::writeFile(elsewhere() / "victim", "victim");
        ASSERT_EQ(tk::sh("touch -d '2020-01-01 00:00:00' " + tk::shellQuote((elsewhere() / "victim").string())), 0);
        mode_t victimMode = modeOf(elsewhere() / "victim");
        time_t victimTime = mtimeOf(elsewhere() / "victim");
        c.prepare(out(), elsewhere());

        tk::RunResult r = quib({archive});
        EXPECT_EQ(tk::readFile(elsewhere() / "victim"), "victim");
        EXPECT_EQ(modeOf(elsewhere() / "victim"), victimMode);
        EXPECT_EQ(mtimeOf(elsewhere() / "victim"), victimTime);
        EXPECT_FALSE(tk::fs::exists(elsewhere() / "new.txt"));
        EXPECT_FALSE(tk::fs::exists(elsewhere() / "f.txt"));
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find(std::string(c.member) + "\n      " + kRefused), std::string::npos) << r.output;
            EXPECT_TRUE(tk::fs::is_symlink(out() / "d"));
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_FALSE(tk::fs::is_symlink(out() / c.member));
            EXPECT_EQ(tk::readFile(out() / c.member), "from the archive");
            EXPECT_EQ(tk::fs::hard_link_count(out() / c.member), 1u);
        }
    }
}

// A link at the name is an existing file to the overwrite rules: without
// a user to ask, it is skipped and left alone.
TEST_F(Written, ALinkAtTheNameIsAskedAboutLikeAFile)
{
    tk::writeFile(src() / "a.txt", "from the archive");
    std::string archive = tar("t.tar", "a.txt");
    tk::writeFile(elsewhere() / "victim", "victim");
    tk::fs::create_symlink(elsewhere() / "victim", out() / "a.txt");
    tk::RunResult r = quib({archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tk::utf8(u8"インタラクティブモードではないため上書き確認をせずスキップしました")),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(tk::fs::is_symlink(out() / "a.txt"));
    EXPECT_EQ(tk::readFile(elsewhere() / "victim"), "victim");
}

// The folder made for the archive is part of the way: when it exists as a
// link, nothing goes into it. The destination chosen for the run may be a
// link itself.
TEST_F(Written, TheArchiveFolderCountsButTheChosenDestinationMayBeALink)
{
    tk::writeFile(src() / "a.txt", "alpha");
    tk::writeFile(src() / "b.txt", "beta");
    std::string archive = tar("t.tar", "a.txt b.txt");
    tk::fs::create_directory_symlink(elsewhere(), out() / "t");
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg",
                  tk::settingsFile({"\"AutoCreate\"=dword:00000001"}));
    tk::RunResult r = quib({archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(kRefused), std::string::npos) << r.output;
    EXPECT_TRUE(tk::fs::is_empty(elsewhere()));

    tk::fs::create_directory_symlink(elsewhere(), home.path() / "chosen");
    r = tk::runQuib(home, {"-sd", (home.path() / "chosen").string(), archive});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(elsewhere() / "t" / "a.txt"), "alpha");
}

// A zip of the given (name, text) members in order, stored, the first
// "BROKEN" in it damaged (made "bROKEN") so that its member fails the CRC check after its
// data was written. zipfile writes duplicate names where zip will not.
void damagedZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string list;
    for (const auto& [name, text] : members)
        list += "('" + name + "','" + text + "'),";
    std::string script = "import sys, zipfile, warnings\n"
                         "warnings.simplefilter('ignore')\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    for n, t in [" + list + "]: z.writestr(n, t)\n"
                         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                         "at = d.find(b'BROKEN')\n"
                         "while at >= 0: d[at] ^= 0x20; at = d.find(b'BROKEN', at + 1)\n"
                         "open(sys.argv[1], 'wb').write(d)\n";
    ASSERT_EQ(tk::sh("python3 -c " + tk::shellQuote(script) + " " + tk::shellQuote(path)), 0);
}

// A member that fails loses its partial file at once, by what was created:
// a good file written later under the same name stays.
TEST_F(Written, PartialFilesGoAtOnceAndOnlyThemselves)
{
    std::string zip = (home.path() / "dup.zip").string();
    damagedZip(zip, {{"a.txt", "BROKEN-MEMBER-DATA"}, {"a.txt", "good"}, {"b.txt", "BROKEN-TOO"}});
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    tk::RunResult r = quib({zip});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("    a.txt\n      " + tk::utf8(u8"CRC エラー")), std::string::npos) << r.output;
    EXPECT_EQ(tk::readFile(out() / "a.txt"), "good");
    EXPECT_FALSE(tk::fs::exists(out() / "b.txt"));

    // Kept on request: the broken data stays for the user to look at.
    tk::fs::remove(out() / "a.txt");
    damagedZip(zip, {{"a.txt", "BROKEN-MEMBER-DATA"}});
    r = quib({"-k+", zip});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tk::readFile(out() / "a.txt"), "bROKEN-MEMBER-DATA");
}

// Small members are written by threads of their own while the walk goes on:
// a write that fails there (a file size limit here) is still that member's
// error, logged in member order before what comes after it, and its partial
// file goes; the members around it are whole.
TEST_F(Written, WritesThatFailOnTheWriterThreadsAreLoggedInOrder)
{
    std::vector<tk::TarMember> members;
    for (int i = 0; i < 40; ++i) {
        std::string data(i % 3 == 0 ? 3000 : 100, static_cast<char>('a' + i % 26));
        members.push_back({"d" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".bin", 0, data});
    }
    members.push_back({"d1/m1.bin/under.txt", 0, "below a file"}); // fails on its own, last
    std::string archive = (home.path() / "many.tar").string();
    tk::writeTar(archive, members);
    tk::fs::path log = home.path() / "log.txt";
    int status = tk::sh("cd " + tk::shellQuote(home.str()) + " && trap '' XFSZ && ulimit -f 4 && XDG_CONFIG_HOME=" +
                        tk::shellQuote(home.str() + "/config") + " " + QUIB_BINARY + " -sd " +
                        tk::shellQuote(out().string()) + " " + tk::shellQuote(archive) + " </dev/null >" +
                        tk::shellQuote(log.string()) + " 2>&1");
    std::string output = tk::readFile(log);
    EXPECT_EQ(status, 1) << output;
    const std::string cannotWrite = "\n      " + tk::utf8(u8"ファイルに書き込めません");
    size_t last = 0;
    for (int i = 0; i < 40; ++i) {
        std::string name = "d" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".bin";
        size_t at = output.find("    " + name + cannotWrite);
        if (i % 3 != 0) {
            EXPECT_EQ(at, std::string::npos) << name << output;
            EXPECT_EQ(tk::readFile(out() / name), members[i].data);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << name << output;
        EXPECT_GT(at, last) << name << " is logged out of order\n" << output;
        last = at;
        EXPECT_FALSE(tk::fs::exists(out() / name)) << name;
    }
    EXPECT_GT(output.find("    d1/m1.bin/under.txt\n"), last) << output;
}

// A temporary archive (-ta) is deleted only after an extraction without
// errors. (A command line of -ta items alone names no archive: a plain one
// comes first, as when the clipboard flow adds its items.)
TEST_F(Written, TemporaryArchiveIsKeptAfterAnError)
{
    tk::writeFile(src() / "a.txt", std::string(5000, 'a'));
    tk::writeFile(src() / "b.txt", "b");
    std::string plain = tar("plain.tar", "b.txt");
    std::string good = tar("good.tar", "a.txt");
    std::string bad = (home.path() / "bad.tar").string();
    tk::writeFile(bad, tk::readFile(good).substr(0, 1500)); // the member's data is cut short
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    tk::RunResult r = quib({plain, "-ta", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(tk::fs::exists(bad)) << r.output;
    EXPECT_FALSE(tk::fs::exists(out() / "a.txt")); // its partial file went
    r = quib({plain, "-ta", good});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(tk::fs::exists(good));
    EXPECT_TRUE(tk::fs::exists(plain));
}

// Directory recursion does not follow directory links, so loops end and
// every archive is extracted once.
TEST_F(Written, RecursionFollowsNoDirectoryLink)
{
    tk::writeFile(src() / "a.txt", "alpha");
    tk::fs::path tree = home.path() / "tree";
    tk::fs::create_directories(tree / "sub");
    tar("tree/sub/t.tar", "a.txt");
    tk::fs::create_directory_symlink(tree, tree / "sub" / "loop");
    tk::fs::create_directory_symlink(tree / "sub", tree / "again");
    settingsWith({"\"ConfirmRecurDirectory\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000",
                  "\"PreserveHierarchy\"=dword:00000001"});
    tk::RunResult r = quib({"-rd+", tree.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tk::readFile(out() / "tree" / "sub" / "a.txt"), "alpha");
    size_t files = 0;
    for (auto it = tk::fs::recursive_directory_iterator(out()); it != tk::fs::recursive_directory_iterator(); ++it)
        files += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// Members made on Unix keep their permission bits, masked by the umask and
// without setuid, setgid or sticky; a directory keeps its time although
// members were written into it afterwards.
TEST_F(Written, UnixModesAndDirectoryTimes)
{
    mode_t old = umask(022);
    tk::writeFile(src() / "d" / "run.sh", "#!/bin/sh\n");
    tk::writeFile(src() / "d" / "text.txt", "text");
    tk::writeFile(src() / "d" / "suid", "s");
    tk::fs::permissions(src() / "d" / "run.sh", tk::fs::perms(0777));
    tk::fs::permissions(src() / "d" / "text.txt", tk::fs::perms(0666));
    ASSERT_EQ(chmod((src() / "d" / "suid").c_str(), 04755), 0);
    ASSERT_EQ(tk::sh("touch -d '2001-02-03 04:05:06' " + tk::shellQuote((src() / "d").string())), 0);
    std::string tarPath = tar("m.tar", "d");
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote(src().string()) + " && zip -qr ../m.zip d"), 0);
    time_t directoryTime = mtimeOf(src() / "d");
    for (const std::string& archive : {tarPath, (home.path() / "m.zip").string()}) {
        SCOPED_TRACE(archive);
        tk::fs::remove_all(out());
        tk::RunResult r = quib({archive});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(modeOf(out() / "d" / "run.sh"), 0755u);
        EXPECT_EQ(modeOf(out() / "d" / "text.txt"), 0644u);
        EXPECT_EQ(modeOf(out() / "d" / "suid"), 0755u);
        EXPECT_EQ(mtimeOf(out() / "d"), directoryTime);
    }
    umask(077);
    tk::fs::remove_all(out());
    EXPECT_EQ(quib({tarPath}).status, 0);
    EXPECT_EQ(modeOf(out() / "d" / "run.sh"), 0700u);
    umask(old);
}

// A settings file that cannot be read (damaged, or a directory in its
// place) gives the warning and the defaults, and the run still extracts.
TEST_F(Written, UnreadableSettingsDoNotStopTheRun)
{
    tk::writeFile(src() / "a.txt", "alpha");
    tk::writeFile(src() / "b.txt", "beta");
    std::string archive = tar("t.tar", "a.txt b.txt");
    tk::fs::path file = home.path() / "config" / "quib" / "settings.reg";
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory" : "damaged");
        tk::fs::remove_all(file);
        tk::fs::remove_all(out());
        if (directory)
            tk::fs::create_directories(file);
        else
            tk::writeFile(file, "REGEDIT4\n\nnot a line of the form\n");
        tk::RunResult r = quib({archive});
        EXPECT_NE(r.output.find(tk::utf8(u8"レジストリの読み込みに失敗しました。")), std::string::npos) << r.output;
        EXPECT_EQ(tk::readFile(out() / "t" / "a.txt"), "alpha") << r.output;
    }
}

} // namespace
