// Destination decisions: the trailing-number rule, the smart folder rule and
// the resolution of the base directory.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "platform/Conventions.h"
#include "platform/FileSystem.h"
#include "driver/TestSupport.h"

#include <gtest/gtest.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

// Callback for removeTrailingNumber that agrees to the removal. The untyped argument must point to
// an int; it is counted up on each call, so a test can tell whether the question was put at all.
bool answerYes(void* asked)
{
    ++*static_cast<int*>(asked);
    return true;
}
bool answerNo(void* asked)
{
    ++*static_cast<int*>(asked);
    return false;
}

TEST(TrailingNumber, Cases)
{
    // Expected name for either answer, and whether an answer is wanted. Where asks is false both
    // names agree, because the callback has no say.
    struct Case {
        const char* name;
        const char* ifYes;
        const char* ifNo;
        bool asks;
    };
    // The last run alone is at stake: "a1b2" becomes "a1b" on yes and stays whole on no. A
    // separator before the number goes with it, as "bar_2001" gives "bar".
    const Case cases[] = {
        {"foo-1.2.3", "foo", "foo", false},
        {"bar_2001", "bar", "bar", false},
        {"foo2", "foo", "foo2", true},  // a run of one character
        {"2001", "2001", "2001", false}, // a run from the first byte
        {"ab1c", "ab", "ab1c", true},  // the last byte is not number-like
        {"ver1表", "ver", "ver1表", true}, // ends in a double-byte character
        {"表1.2", "表", "表", false},
        {"x", "x", "x", false},
        {"plain", "plain", "plain", false},
        {"a1b2", "a1b", "a1b2", true},
    };
    for (const Case& c : cases) {
        int asked = 0;
        EXPECT_EQ(removeTrailingNumber(c.name, answerYes, &asked), c.ifYes) << c.name;
        // Must be checked before the second call below, which counts in the same variable.
        EXPECT_EQ(asked != 0, c.asks) << c.name;
        EXPECT_EQ(removeTrailingNumber(c.name, answerNo, &asked), c.ifNo) << c.name;
    }
}

// An archive held in memory: the decisions under test read the member list, so open can simply
// fail. Members are added by chained calls to add.
class TestArchive : public Archive {
public:
    bool open(const std::string&, uint32_t, uint32_t) override { return false; }
    TestArchive& add(const char* name, uint32_t flags = 0)
    {
        if (volumes.empty())
            volumes.emplace_back();
        ArchiveEntry entry;
        entry.name = name;
        entry.flags = flags;
        // A trailing backslash marks a directory: "src\\" is stored as "src" with the directory
        // attribute. The test for an empty name comes first because back() on an empty string is
        // undefined.
        if (!entry.name.empty() && entry.name.back() == '\\') {
            entry.name.pop_back();
            entry.attributes = Attr::Directory;
        }
        volumes.back().addEntry(entry);
        return *this;
    }
};

TEST(SmartFolder, Cases)
{
    tk::IsolatedSettings isolated;
    struct Case {
        std::vector<const char*> names;
        bool autoCreateOne;
        bool create;
        const char* openSubPath;
    };
    // No folder is made when the members share one top directory, which is then the one to open.
    // "\\abs\\x" with "\\abs\\y" shares "abs\\", but with "abs\\y" it does not, so the leading
    // backslash counts in the comparison. A lone file depends on AutoCreateOne.
    const std::vector<Case> cases = {
        {{"src\\", "src\\a.c", "Src\\b\\c.h"}, false, false, "src\\"}, // told apart case-blind, opened as written
        {{"src\\a.c", "readme.txt"}, false, true, ""},
        {{"readme.txt", "src\\a.c"}, false, true, ""},
        {{"one.txt"}, false, false, ""},
        {{"one.txt"}, true, true, ""},
        {{"a.txt", "b.txt"}, false, true, ""},
        {{"\\abs\\x", "\\abs\\y"}, false, false, "abs\\"},
        {{"\\abs\\x", "abs\\y"}, false, true, ""},
        {{"C:\\x\\y"}, false, false, "C\\"},
        {{"top\\..\\other\\x"}, false, false, "other\\"},
    };
    for (const Case& c : cases) {
        TestArchive archive;
        for (const char* n : c.names)
            archive.add(n);
        // Settings outlive the archive and job of a pass, so the value is set for every case.
        settings().AutoCreateOne = c.autoCreateOne;
        ExtractJob job;
        EXPECT_EQ(smartFolderDecision(archive, job), c.create) << c.names[0];
        EXPECT_EQ(job.openSubPath, c.openSubPath) << c.names[0];
        // Fixed means that the folder to open is already decided, even if it is empty: a lone
        // "one.txt" without AutoCreateOne leaves "" and still sets the flag.
        EXPECT_EQ(job.openSubPathFixed, !c.create) << c.names[0];
    }
    // Links, continued and unsupported members do not count.
    TestArchive archive;
    // If "link" or "cont" counted, they would stand beside "dir" at the top level and call for a
    // folder, as "readme.txt" does beside "src\\a.c" above.
    archive.add("dir\\a").add("link", EntryFlag::SymbolicLink).add("cont", EntryFlag::ContinuedFromPrevious);
    ExtractJob job;
    EXPECT_FALSE(smartFolderDecision(archive, job));
}

// Fixture for prepareDestination, which works from the settings, the run and the member list and
// writes its result into the job.
class Resolve : public ::testing::Test {
protected:
    tk::IsolatedSettings isolated;
    tk::TempDir dir;
    ErrorLog log;
    tk::ScriptedUi ui;
    RunState run;
    TestArchive archive;

    void SetUp() override
    {
        run.log = &log;
        run.ui = &ui;
        tk::writeFile(dir.path() / "pkg-1.2.tar", "x");
        // A made-up folder, so a result that comes from the desktop setting can be recognised.
        settings().desktopDirectory = "\\desk";
    }
    // Builds a new job for each call, because prepareDestination fills in destRoot and subPath and
    // a used job would carry the earlier result along.
    ExtractJob job(const std::string& name = "pkg-1.2.tar")
    {
        ExtractJob j;
        j.path = dir.core() + "\\" + name;
        j.formatId = FormatId::Tar;
        return j;
    }
};

// An empty fixed directory is the current directory on Linux (never the
// desktop, which may not even exist) and the desktop folder on Windows.
TEST_F(Resolve, FixedDirectoryEmptyMeansTheCurrentDirectoryOrTheDesktop)
{
    archive.add("a.txt").add("b.txt");
    ExtractJob j = job();
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    std::string expected = Platform::kEmptyPathIsCurrentDirectory ? Platform::currentDirectory() : "\\desk";
    ensureTrailingBackslash(expected);
    EXPECT_EQ(j.destRoot, expected);
    EXPECT_EQ(j.subPath, "pkg-1.2\\");
    EXPECT_EQ(j.openSubPath, "pkg-1.2\\");
    settings().Path = "\\out";
    settings().RemoveNumber = 1;
    // With RemoveNumber the folder name passes through the trailing-number rule: "pkg-1.2" becomes
    // "pkg", and no question is scripted because a run of several characters needs none.
    j = job();
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    EXPECT_EQ(j.destRoot, "\\out\\");
    EXPECT_EQ(j.subPath, "pkg\\");
}

TEST_F(Resolve, ArchiveOwnDirectoryKeepsTheWalkedHierarchyOut)
{
    settings().Destination = 2;
    settings().AutoCreate = 0;
    archive.add("a.txt").add("b.txt");
    ExtractJob j = job();
    // State as a directory walk leaves it. With AutoCreate off no folder name is added, so the
    // empty subPath below shows that the walked part was dropped, while openPath is kept.
    j.subPath = "walked\\";
    j.openPath = "\\walked\\";
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    EXPECT_EQ(j.destRoot, dir.core() + "\\");
    EXPECT_EQ(j.subPath, "");
    EXPECT_EQ(j.openPath, "\\walked\\");
}

TEST_F(Resolve, AskingNeedsAUserAndAnswerTwoStaysForTheRun)
{
    settings().Destination = 1;
    archive.add("a.txt").add("b.txt");
    settings().interactive = false;
    ExtractJob j = job();
    EXPECT_EQ(prepareDestination(run, j, archive), 2);
    EXPECT_NE(log.text().find("インタラクティブモードではないため解凍先ディレクトリを問い合わせませんでした"), std::string::npos);
    settings().interactive = true;
    // Answers are used up in order: 0 cancels the first job with result 1, and 2 accepts the
    // directory for the second.
    ui.destinationAnswers = {0, 2};
    ui.destinationToGive = "\\chosen";
    j = job();
    EXPECT_EQ(prepareDestination(run, j, archive), 1);
    EXPECT_NE(log.text().find("ユーザーによって中止されました"), std::string::npos);
    j = job();
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    EXPECT_EQ(j.destRoot, "\\chosen\\");
    // Answer 2 turns the setting into a fixed directory holding the chosen path, so later archives
    // of the run are not asked about. Path keeps the text as given; destRoot alone gets the
    // backslash.
    EXPECT_EQ(settings().Destination, 0u);
    EXPECT_EQ(settings().Path, "\\chosen");
}

TEST_F(Resolve, CompressedTarGetsNoFolderOfItsOwn)
{
    archive.add("pkg.tar");
    ExtractJob j = job("pkg.tar.gz");
    tk::writeFile(dir.path() / "pkg.tar.gz", "x");
    j.formatId = FormatId::Gzip;
    // The smart rule would also make no folder for a single member. Switching it off leaves the
    // tar inside as the reason for the empty subPath.
    settings().AutoCreateSmart = 0;
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    EXPECT_TRUE(j.holdsTar);
    EXPECT_EQ(j.subPath, "");
}

TEST_F(Resolve, ReadmeWithoutDotGetsNoFolder)
{
    tk::writeFile(dir.path() / "README", "x");
    // Two top-level members would normally call for a folder, so the empty subPath comes from the
    // archive name.
    archive.add("a").add("b");
    ExtractJob j = job("README");
    EXPECT_EQ(prepareDestination(run, j, archive), 0);
    EXPECT_EQ(j.subPath, "");
}

} // namespace
