// Runs of quib against destinations that someone prepared: links of every
// kind below the destination and at a member's name, a loop for directory
// recursion; and what becomes of partial files, temporary archives, Unix
// modes and directory times. Archives are made in memory (support/Archives.h),
// runs are non-interactive. On Windows a link is a reparse point; under Wine
// only directory links can be made (support/FileFacts.h), so the cases of a
// link to a file are not run there.
#include "Application/Path.h"
#include "driver/TestSupport.h"
#include "platform/FileSystem.h"
#include "support/Archives.h"
#include "support/FileFacts.h"

#include <gtest/gtest.h>

using namespace Lk;
namespace tk = Lk::TestKit;
namespace ts = Lk::TestSupport;

namespace {

const std::string kRefused = tk::utf8(u8"リンクを経由する書き込みのため解凍しませんでした");
const char* const kNoFileLink = "no symbolic link to a file can be made here (Wine shows none)";

// A member name as the log shows it: with the separator of the system.
std::string shown(std::string name)
{
#ifdef _WIN32
    for (char& c : name)
        if (c == '/')
            c = '\\';
#endif
    return name;
}

// Whether the run logged anything: the exit status on POSIX; the Windows
// program ends with 0 whatever it met, and writes only the log it keeps.
#ifdef _WIN32
#define EXPECT_STATUS(run, expected) EXPECT_EQ((run).output.empty(), (expected) == 0) << (run).output
#else
#define EXPECT_STATUS(run, expected) EXPECT_EQ((run).status, (expected)) << (run).output
#endif

bool makeDirectory(const std::string& path) { return createDirectoryTree(path + "\\"); }

// What a victim outside the destination must keep: bytes, mode or
// read-only bit, last-write time.
struct Facts {
    std::string bytes;
    uint32_t mode = 0;
    int64_t time = 0;
    bool operator==(const Facts&) const = default;
};
Facts factsOf(const std::string& path)
{
    Facts f{ts::readCoreFile(path), ts::unixModeOf(path), ts::lastWriteSeconds(path)};
    uint32_t attributes = 0;
    if (!ts::hasUnixModes() && Platform::queryAttributes(path, attributes) == Platform::Query::Ok)
        f.mode = attributes & Attr::ReadOnly;
    return f;
}

// The files below a directory, links not entered.
size_t countFiles(const std::string& directory)
{
    size_t files = 0;
    auto search = Platform::findFiles(directory + "\\*");
    Platform::FindData found;
    while (search && search->next(found)) {
        if (found.isLink)
            continue;
        files += (found.attributes & Attr::Directory) ? countFiles(directory + "\\" + found.name) : 1;
    }
    return files;
}

class Written : public ::testing::Test {
protected:
    tk::TempDir home;
    std::string out() const { return home / "out"; }
    std::string elsewhere() const { return home / "elsewhere"; }

    void SetUp() override
    {
        ASSERT_TRUE(makeDirectory(out()));
        ASSERT_TRUE(makeDirectory(elsewhere()));
        settingsWith({});
    }
    void TearDown() override
    {
#ifdef _WIN32
        ts::clearProgramSettings();
#endif
    }
    // The store quib.exe or build/quib reads: the registry of the prefix, or the file below the home.
    void writeSettings(const std::string& text)
    {
#ifdef _WIN32
        ASSERT_TRUE(ts::importRegistryText(text));
#else
        ASSERT_TRUE(ts::writeCoreFile(home / "config\\quib\\settings.reg", text));
#endif
    }
    void settingsWith(std::vector<std::string> values)
    {
        values.insert(values.begin(), "\"AutoCreate\"=dword:00000000");
        writeSettings(tk::settingsFile(values));
    }
    std::string archive(const std::string& name, const std::string& bytes)
    {
        std::string path = home / name;
        EXPECT_TRUE(ts::writeCoreFile(path, bytes));
        return path;
    }
    // Core paths and switches, non-interactive (on POSIX a run without a
    // terminal is so anyway); the output with LF line ends.
    tk::RunResult quibInto(const std::string& destination, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-i-", "-sd", destination});
        for (std::string& a : args)
            a = Platform::toNativePath(a);
        tk::RunResult r = tk::runQuib(home, args);
        std::erase(r.output, '\r');
        return r;
    }
    tk::RunResult quib(std::vector<std::string> args) { return quibInto(out(), std::move(args)); }
    bool replacesWhatIsAtTheName(bool (*prepare)(const std::string& at, const std::string& elsewhere));
};

ts::ArchiveMember file(const std::string& name, const std::string& data)
{
    ts::ArchiveMember m;
    m.name = name, m.data = data;
    return m;
}
// A ZIP member whose data fails its CRC check after it was written.
ts::ArchiveMember damaged(const std::string& name, const std::string& data)
{
    ts::ArchiveMember m = file(name, data);
    m.damaged = true;
    return m;
}

// The archive of the link cases: a read-only a.txt of 2001, a directory d and d/f.txt.
std::string linkCaseTar()
{
    ts::ArchiveMember a = file("a.txt", "from the archive"), d = file("d/", "");
    a.mode = 0444, a.mtime = 981173106;
    d.directory = true;
    return ts::ustarArchive({a, d, file("d/f.txt", "inside d")});
}

// A directory link on the way, or at a directory member's name: the
// member is refused and logged, nothing outside changes.
TEST_F(Written, NothingIsWrittenThroughADirectoryLink)
{
    std::string t = archive("t.tar", linkCaseTar());
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    ASSERT_TRUE(ts::writeCoreFile(elsewhere() + "\\victim", "victim"));
    ASSERT_TRUE(ts::setLastWriteSeconds(elsewhere() + "\\victim", 1577836800));
    const Facts victim = factsOf(elsewhere() + "\\victim");
    ASSERT_TRUE(ts::makeSymbolicLink(elsewhere(), out() + "\\d", true));

    tk::RunResult r = quib({t});
    EXPECT_STATUS(r, 1);
    for (const char* member : {"d/f.txt", "d/"})
        EXPECT_NE(r.output.find(shown(member) + "\n      " + kRefused), std::string::npos) << member << r.output;
    EXPECT_TRUE(ts::isLink(out() + "\\d"));
    EXPECT_EQ(factsOf(elsewhere() + "\\victim"), victim);
    EXPECT_FALSE(ts::existsAtName(elsewhere() + "\\f.txt"));
    EXPECT_EQ(ts::readCoreFile(out() + "\\a.txt"), "from the archive"); // the rest is extracted
}

// A link or a hard link at a member's name is replaced by a file of the
// member's own; what it pointed to keeps its data, mode and time. False
// when the link cannot be made here.
bool Written::replacesWhatIsAtTheName(bool (*prepare)(const std::string& at, const std::string& elsewhere))
{
    std::string t = archive("t.tar", linkCaseTar());
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    ts::removeTree(out());
    ts::removeTree(elsewhere());
    EXPECT_TRUE(makeDirectory(out()));
    EXPECT_TRUE(ts::writeCoreFile(elsewhere() + "\\victim", "victim"));
    EXPECT_TRUE(ts::setLastWriteSeconds(elsewhere() + "\\victim", 1577836800));
    const Facts victim = factsOf(elsewhere() + "\\victim");
    if (!prepare(out() + "\\a.txt", elsewhere()))
        return false;
    tk::RunResult r = quib({t});
    EXPECT_STATUS(r, 0);
    EXPECT_EQ(factsOf(elsewhere() + "\\victim"), victim);
    EXPECT_FALSE(ts::existsAtName(elsewhere() + "\\new.txt"));
    EXPECT_FALSE(ts::isLink(out() + "\\a.txt"));
    EXPECT_EQ(ts::readCoreFile(out() + "\\a.txt"), "from the archive");
    EXPECT_EQ(ts::hardLinkCount(out() + "\\a.txt"), 1u);
    return true;
}

TEST_F(Written, AHardLinkAtTheNameIsReplacedNeverWrittenThrough)
{
    ASSERT_TRUE(replacesWhatIsAtTheName(
        [](const std::string& at, const std::string& e) { return ts::makeHardLink(e + "\\victim", at); }));
}

TEST_F(Written, ALinkAtTheNameIsReplacedNeverWrittenThrough)
{
    SCOPED_TRACE("a link to a file");
    if (!replacesWhatIsAtTheName([](const std::string& at, const std::string& e) {
            return ts::makeSymbolicLink(e + "\\victim", at, false);
        }))
        GTEST_SKIP() << kNoFileLink;
    SCOPED_TRACE("a dangling link");
    EXPECT_TRUE(replacesWhatIsAtTheName([](const std::string& at, const std::string& e) {
        return ts::makeSymbolicLink(e + "\\new.txt", at, false);
    }));
}

// A link at the name is an existing file to the overwrite rules: without
// a user to ask, it is skipped and left alone.
TEST_F(Written, ALinkAtTheNameIsAskedAboutLikeAFile)
{
    std::string t = archive("t.tar", ts::ustarArchive({file("a.txt", "from the archive")}));
    ASSERT_TRUE(ts::writeCoreFile(elsewhere() + "\\victim", "victim"));
    if (!ts::makeSymbolicLink(elsewhere() + "\\victim", out() + "\\a.txt", false))
        GTEST_SKIP() << kNoFileLink;
    tk::RunResult r = quib({t});
    EXPECT_STATUS(r, 1);
    EXPECT_NE(r.output.find(tk::utf8(u8"インタラクティブモードではないため上書き確認をせずスキップしました")),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ts::isLink(out() + "\\a.txt"));
    EXPECT_EQ(ts::readCoreFile(elsewhere() + "\\victim"), "victim");
}

// The folder made for the archive is part of the way: when it exists as a
// link, nothing goes into it. The destination chosen for the run may be a
// link itself.
TEST_F(Written, TheArchiveFolderCountsButTheChosenDestinationMayBeALink)
{
    std::string t = archive("t.tar", ts::ustarArchive({file("a.txt", "alpha"), file("b.txt", "beta")}));
    ASSERT_TRUE(ts::makeSymbolicLink(elsewhere(), out() + "\\t", true));
    writeSettings(tk::settingsFile({"\"AutoCreate\"=dword:00000001"}));
    tk::RunResult r = quib({t});
    EXPECT_STATUS(r, 1);
    EXPECT_NE(r.output.find(kRefused), std::string::npos) << r.output;
    EXPECT_EQ(countFiles(elsewhere()), 0u);

    ASSERT_TRUE(ts::makeSymbolicLink(elsewhere(), home / "chosen", true));
    r = quibInto(home / "chosen", {t});
    EXPECT_STATUS(r, 0);
    EXPECT_EQ(ts::readCoreFile(elsewhere() + "\\t\\a.txt"), "alpha");
}

// A member that fails loses its partial file at once, by what was created:
// a good file written later under the same name stays.
TEST_F(Written, PartialFilesGoAtOnceAndOnlyThemselves)
{
    std::string zip = archive("dup.zip", ts::storedZip({damaged("a.txt", "BROKEN-MEMBER-DATA"), file("a.txt", "good"),
                                                        damaged("b.txt", "BROKEN-TOO")}));
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    tk::RunResult r = quib({zip});
    EXPECT_STATUS(r, 1);
    EXPECT_NE(r.output.find("    a.txt\n      " + tk::utf8(u8"CRC エラー")), std::string::npos) << r.output;
    EXPECT_EQ(ts::readCoreFile(out() + "\\a.txt"), "good");
    EXPECT_FALSE(ts::existsAtName(out() + "\\b.txt"));

    // Kept on request: the broken data stays for the user to look at.
    ASSERT_TRUE(Platform::deleteFile(out() + "\\a.txt"));
    zip = archive("dup.zip", ts::storedZip({damaged("a.txt", "BROKEN-MEMBER-DATA")}));
    r = quib({"-k+", zip});
    EXPECT_STATUS(r, 1);
    EXPECT_EQ(ts::readCoreFile(out() + "\\a.txt"), "bROKEN-MEMBER-DATA");
}

// Small members are written by threads of their own while the walk goes on:
// a write that fails there (a file size limit here) is still that member's
// error, logged in member order before what comes after it, and its partial
// file goes; the members around it are whole.
TEST_F(Written, WritesThatFailOnTheWriterThreadsAreLoggedInOrder)
{
    QUIB_SKIP_WITHOUT_SHELL(); // the file size limit of the shell (ulimit -f)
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
                        tk::shellQuote(Platform::toNativePath(out())) + " " + tk::shellQuote(archive) + " </dev/null >" +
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
            EXPECT_EQ(ts::readCoreFile(out() + "\\" + replaceChar(name, '/', '\\')), members[i].data);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << name << output;
        EXPECT_GT(at, last) << name << " is logged out of order\n" << output;
        last = at;
        EXPECT_FALSE(ts::existsAtName(out() + "\\" + replaceChar(name, '/', '\\'))) << name;
    }
    EXPECT_GT(output.find("    d1/m1.bin/under.txt\n"), last) << output;
}

// A temporary archive (-ta) is deleted only after an extraction without
// errors. (A command line of -ta items alone names no archive: a plain one
// comes first, as when the clipboard flow adds its items.)
TEST_F(Written, TemporaryArchiveIsKeptAfterAnError)
{
    std::string plain = archive("plain.tar", ts::ustarArchive({file("b.txt", "b")}));
    std::string goodBytes = ts::ustarArchive({file("a.txt", std::string(5000, 'a'))});
    std::string good = archive("good.tar", goodBytes);
    std::string bad = archive("bad.tar", goodBytes.substr(0, 1500)); // the member's data is cut short
    settingsWith({"\"ConfirmOverwrite\"=dword:00000000"});
    tk::RunResult r = quib({plain, "-ta", bad});
    EXPECT_STATUS(r, 1);
    EXPECT_TRUE(ts::existsAtName(bad)) << r.output;
    EXPECT_FALSE(ts::existsAtName(out() + "\\a.txt")); // its partial file went
    r = quib({plain, "-ta", good});
    EXPECT_STATUS(r, 0);
    EXPECT_FALSE(ts::existsAtName(good));
    EXPECT_TRUE(ts::existsAtName(plain));
}

// Directory recursion does not follow directory links, so loops end and
// every archive is extracted once.
TEST_F(Written, RecursionFollowsNoDirectoryLink)
{
    const std::string tree = home / "tree";
    archive("tree\\sub\\t.tar", ts::ustarArchive({file("a.txt", "alpha")}));
    ASSERT_TRUE(ts::makeSymbolicLink(tree, tree + "\\sub\\loop", true));
    ASSERT_TRUE(ts::makeSymbolicLink(tree + "\\sub", tree + "\\again", true));
    settingsWith({"\"ConfirmRecurDirectory\"=dword:00000000", "\"ConfirmOverwrite\"=dword:00000000",
                  "\"PreserveHierarchy\"=dword:00000001"});
    tk::RunResult r = quib({"-rd+", tree});
    EXPECT_STATUS(r, 0);
    EXPECT_EQ(ts::readCoreFile(out() + "\\tree\\sub\\a.txt"), "alpha");
    EXPECT_EQ(countFiles(out()), 1u);
}

// Members made on Unix keep their permission bits, masked by the umask and
// without setuid, setgid or sticky; a directory keeps its time although
// members were written into it afterwards. Both archives are made by the
// Linux tools themselves (GNU tar, Info-ZIP zip).
TEST_F(Written, UnixModesAndDirectoryTimes)
{
    if (!ts::hasUnixModes())
        GTEST_SKIP() << "no Unix modes on this system";
    QUIB_SKIP_WITHOUT_SHELL();
    const std::string src = home / "src";
    uint32_t old = ts::setUmask(022);
    ASSERT_TRUE(ts::writeCoreFile(src + "\\d\\run.sh", "#!/bin/sh\n"));
    ASSERT_TRUE(ts::writeCoreFile(src + "\\d\\text.txt", "text"));
    ASSERT_TRUE(ts::writeCoreFile(src + "\\d\\suid", "s"));
    ASSERT_TRUE(ts::setUnixMode(src + "\\d\\run.sh", 0777));
    ASSERT_TRUE(ts::setUnixMode(src + "\\d\\text.txt", 0666));
    ASSERT_TRUE(ts::setUnixMode(src + "\\d\\suid", 04755));
    const std::string native = Platform::toNativePath(src);
    ASSERT_EQ(tk::sh("touch -d '2001-02-03 04:05:06' " + tk::shellQuote(native + "/d")), 0);
    ASSERT_EQ(tk::sh("tar cf " + tk::shellQuote(Platform::toNativePath(home / "m.tar")) + " -C " +
                     tk::shellQuote(native) + " d"),
              0);
    ASSERT_EQ(tk::sh("cd " + tk::shellQuote(native) + " && zip -qr ../m.zip d"), 0);
    const int64_t directoryTime = ts::lastWriteSeconds(src + "\\d");
    for (const std::string& made : {home / "m.tar", home / "m.zip"}) {
        SCOPED_TRACE(made);
        ts::removeTree(out());
        tk::RunResult r = quib({made});
        EXPECT_STATUS(r, 0);
        EXPECT_EQ(ts::unixModeOf(out() + "\\d\\run.sh"), 0755u);
        EXPECT_EQ(ts::unixModeOf(out() + "\\d\\text.txt"), 0644u);
        EXPECT_EQ(ts::unixModeOf(out() + "\\d\\suid"), 0755u);
        EXPECT_EQ(ts::lastWriteSeconds(out() + "\\d"), directoryTime);
    }
    ts::setUmask(077);
    ts::removeTree(out());
    EXPECT_STATUS(quib({home / "m.tar"}), 0);
    EXPECT_EQ(ts::unixModeOf(out() + "\\d\\run.sh"), 0700u);
    ts::setUmask(old);
}

#ifndef _WIN32 // the store of the POSIX layer is a file; Windows has the registry
// A settings file that cannot be read (damaged, or a directory in its
// place) gives the warning and the defaults, and the run still extracts.
TEST_F(Written, UnreadableSettingsDoNotStopTheRun)
{
    std::string t = archive("t.tar", ts::ustarArchive({file("a.txt", "alpha"), file("b.txt", "beta")}));
    const std::string settingsFile = home / "config\\quib\\settings.reg";
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory" : "damaged");
        ts::removeTree(settingsFile);
        ts::removeTree(out());
        if (directory)
            ASSERT_TRUE(makeDirectory(settingsFile));
        else
            ASSERT_TRUE(ts::writeCoreFile(settingsFile, "REGEDIT4\n\nnot a line of the form\n"));
        tk::RunResult r = quib({t});
        EXPECT_NE(r.output.find(tk::utf8(u8"レジストリの読み込みに失敗しました。")), std::string::npos) << r.output;
        EXPECT_EQ(ts::readCoreFile(out() + "\\t\\a.txt"), "alpha") << r.output;
    }
}
#endif

} // namespace
