// The overwrite decision states across members and archives, the save-as
// answer and cancellation, driven through runCommandPath with scripted answers
// on tar archives made by GNU tar.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Settings.h"
#include "driver/TestSupport.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace Lk;
namespace tk = Lk::TestKit;

namespace {

class Decisions : public ::testing::Test {
protected:
    tk::IsolatedSettings isolated;
    tk::TempDir dir;
    ErrorLog log;
    tk::ScriptedUi ui;
    RunState run;

    void SetUp() override
    {
        if (!TestSupport::canRunShell())
            GTEST_SKIP() << "GNU tar, which makes the archives, cannot run here";
        run.log = &log;
        run.ui = &ui;
        Settings& s = settings();
        s.Path = dir.core() + "\\out";
        s.AutoCreate = 0;
        s.AutoOpen = 0;
        s.interactive = true;
        for (const char* name : {"x.txt", "y.txt", "z.txt"})
            tk::writeFile(dir.path() / "src" / name, std::string("new ") + name);
        for (const char* archive : {"a.tar", "b.tar", "c.tar"})
            EXPECT_EQ(tk::sh("tar cf " + tk::shellQuote((dir.path() / archive).string()) + " -C " +
                             tk::shellQuote((dir.path() / "src").string()) + " x.txt y.txt z.txt"),
                      0);
        existing();
    }
    void existing()
    {
        for (const char* name : {"x.txt", "y.txt", "z.txt"})
            tk::writeFile(dir.path() / "out" / name, "old");
    }
    int extract(const char* archive) { return runCommandPath(run, dir.core() + "\\" + archive); }
    size_t overwriteQuestions() const
    {
        size_t n = 0;
        for (const std::string& a : ui.asked)
            n += a.rfind("overwrite ", 0) == 0;
        return n;
    }
    std::string content(const char* name) const { return tk::readFile(dir.path() / "out" / name); }
};

TEST_F(Decisions, ScopesOfYesAndSkip)
{
    // x: yes this file; y: skip this archive (z is skipped without a question).
    ui.overwriteAnswers = {1, 5};
    EXPECT_EQ(extract("a.tar"), 0);
    EXPECT_EQ(overwriteQuestions(), 2u);
    EXPECT_EQ(content("x.txt"), "new x.txt");
    EXPECT_EQ(content("y.txt"), "old");
    EXPECT_EQ(content("z.txt"), "old");
    // The next archive asks again; yes for all archives holds for the rest of the run.
    existing();
    ui.overwriteAnswers = {3};
    EXPECT_EQ(extract("b.tar"), 0);
    EXPECT_EQ(overwriteQuestions(), 3u);
    existing();
    EXPECT_EQ(extract("c.tar"), 0);
    EXPECT_EQ(overwriteQuestions(), 3u);
    EXPECT_EQ(content("z.txt"), "new z.txt");
    EXPECT_FALSE(log.hasEntries());
}

TEST_F(Decisions, SkipForAllArchivesAndYesForThisArchive)
{
    ui.overwriteAnswers = {2};
    extract("a.tar");
    EXPECT_EQ(overwriteQuestions(), 1u);
    EXPECT_EQ(content("z.txt"), "new z.txt");
    existing();
    ui.overwriteAnswers = {6};
    extract("b.tar");
    existing();
    extract("c.tar");
    EXPECT_EQ(overwriteQuestions(), 2u);
    EXPECT_EQ(content("x.txt"), "old");
}

TEST_F(Decisions, SaveUnderAnotherNameThenAskAgain)
{
    std::string other = dir.core() + "\\elsewhere\\renamed.txt";
    ui.overwriteAnswers = {7, 4, 4};
    ui.asked.clear();
    // The scripted dialog gives a new path for answer 7 by rewriting its buffer.
    struct RenamingUi : tk::ScriptedUi {
        std::string renameTo;
        Decision askOverwrite(std::string& outputPath, const ArchiveEntry& entry) override
        {
            Decision answer = tk::ScriptedUi::askOverwrite(outputPath, entry);
            if (answer == Decision::SaveAs)
                outputPath = renameTo;
            return answer;
        }
    } renaming;
    renaming.overwriteAnswers = {7, 4, 4};
    renaming.renameTo = other;
    run.ui = &renaming;
    EXPECT_EQ(extract("a.tar"), 0);
    EXPECT_EQ(tk::readFile(dir.path() / "elsewhere" / "renamed.txt"), "new x.txt");
    EXPECT_EQ(content("x.txt"), "old");
    EXPECT_EQ(renaming.asked.size(), 3u); // 7 became "yes for this member": y and z are asked
}

TEST_F(Decisions, CancelStopsTheRunAndNewerFilesNeedNoQuestion)
{
    ui.overwriteAnswers = {0};
    EXPECT_EQ(extract("a.tar"), 1);
    EXPECT_NE(log.text().find("ユーザーによって中止されました"), std::string::npos);
    EXPECT_EQ(content("y.txt"), "old");
    // Members newer than the files on disk replace them silently with RecentNoConfirm.
    settings().RecentNoConfirm = 1;
    for (const char* name : {"x.txt", "y.txt", "z.txt"})
        tk::sh("touch -d '2000-01-01' " + tk::shellQuote((dir.path() / "out" / name).string()));
    ui.asked.clear();
    EXPECT_EQ(extract("b.tar"), 0);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(content("y.txt"), "new y.txt");
    // Equal times: the question comes back.
    ui.overwriteAnswers = {6};
    EXPECT_EQ(extract("c.tar"), 0);
    EXPECT_EQ(overwriteQuestions(), 1u);
}

TEST_F(Decisions, NestedArchiveQuestionIsAskedOncePerRun)
{
    settings().ConfirmOverwrite = 0;
    tk::fs::copy(dir.path() / "a.tar", dir.path() / "src" / "inner.tar");
    tk::sh("tar cf " + tk::shellQuote((dir.path() / "outer.tar").string()) + " -C " +
           tk::shellQuote((dir.path() / "src").string()) + " inner.tar");
    ui.messageAnswers = {Ui::Answer::Yes};
    EXPECT_EQ(extract("outer.tar"), 0);
    EXPECT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(settings().ConfirmRecurArchive, 0u);
    EXPECT_FALSE(tk::fs::exists(dir.path() / "out" / "inner.tar")); // extracted, then deleted
    EXPECT_EQ(content("x.txt"), "new x.txt");
}

} // namespace
