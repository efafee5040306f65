// The rules of the questions: answers by button and scope, field limits,
// the password form across two questions of a run, and the texts of the
// overwrite question.
#include "ui/Prompts.h"

#include "Application/Settings.h"
#include "archive/Archive.h"
#include "driver/TestSupport.h"
#include "platform/System.h"
#include "support/FileFacts.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Lk;
namespace tk = Lk::TestKit;
using Ui::Scope;

namespace {

TEST(PromptAnswers, ByButtonAndScope)
{
    struct Case {
        Ui::OverwriteButton button;
        Scope scope;
        int overwrite, password;
    } cases[] = {
        {Ui::OverwriteButton::Yes, Scope::ThisFile, 1, 1},    {Ui::OverwriteButton::Yes, Scope::ThisArchive, 2, 2},
        {Ui::OverwriteButton::Yes, Scope::AllArchives, 3, 3}, {Ui::OverwriteButton::Skip, Scope::ThisFile, 4, 4},
        {Ui::OverwriteButton::Skip, Scope::ThisArchive, 5, 5}, {Ui::OverwriteButton::Skip, Scope::AllArchives, 6, 6},
        {Ui::OverwriteButton::Cancel, Scope::AllArchives, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ui::overwriteAnswer(c.button, c.scope), c.overwrite);
        auto pw = static_cast<Ui::PasswordButton>(static_cast<int>(c.button));
        EXPECT_EQ(Ui::passwordAnswer(pw, c.scope), c.password);
    }
    EXPECT_EQ(Ui::destinationAnswer(true, false), 1);
    EXPECT_EQ(Ui::destinationAnswer(true, true), 2);
    EXPECT_EQ(Ui::destinationAnswer(false, true), 0);
}

TEST(PromptFields, LimitsCutWholeCharacters)
{
    const std::string table = "\x95\x5C"; // 表: its second byte is '\'
    struct Case {
        std::string typed;
        size_t limit;
        std::string text;
        bool filled;
    } cases[] = {
        {"C:\\out", 259, "C:\\out", false},
        {std::string(258, 'a'), 259, std::string(258, 'a'), false},
        {std::string(259, 'a'), 259, std::string(259, 'a'), true}, // fills the buffer: the warning
        {std::string(300, 'a'), 259, std::string(259, 'a'), true},
        {std::string(258, 'a') + table, 259, std::string(258, 'a'), true}, // no half character
        {std::string(300, 'p'), 255, std::string(255, 'p'), true},
    };
    for (const Case& c : cases) {
        Ui::FieldText field = Ui::takeField(c.typed, c.limit);
        EXPECT_EQ(field.text, c.text) << c.typed.size();
        EXPECT_EQ(field.filled, c.filled) << c.typed.size();
    }
}

TEST(PasswordForm, ScopeFromTheLastChoice)
{
    struct Case {
        uint32_t modeDefault;
        Scope scope;
    } cases[] = {{0, Scope::ThisFile}, {1, Scope::ThisFile}, {2, Scope::ThisArchive}, {3, Scope::AllArchives},
                 {7, Scope::ThisFile}};
    for (const Case& c : cases) {
        Settings s;
        s.PasswordModeDefault = c.modeDefault;
        EXPECT_EQ(Ui::openPasswordForm(s, {}).scope, c.scope) << c.modeDefault;
    }
}

// Two questions of one run: the second offers what the first chose.
TEST(PasswordForm, SecondQuestionOffersTheFirstAnswer)
{
    Settings s;
    s.ShowPassword = 1;
    Ui::PasswordForm first = Ui::openPasswordForm(s, {"old", "older"});
    EXPECT_EQ(first.password, "");
    EXPECT_TRUE(first.show);
    EXPECT_FALSE(first.keepHistory);
    EXPECT_EQ(Ui::historyNewestFirst(first.history), (std::vector<std::string>{"older", "old"}));

    first.password = std::string(300, 'k');
    first.scope = Scope::AllArchives;
    first.keepHistory = true;
    std::vector<std::vector<std::string>> written;
    auto save = [&](const std::vector<std::string>& h) {
        written.push_back(h);
        return true;
    };
    EXPECT_EQ(Ui::acceptPassword(s, first, save), 3);
    EXPECT_EQ(first.password, std::string(255, 'k'));
    EXPECT_EQ(s.password, ""); // the driver keeps the password, not the question
    s.password = first.password;
    EXPECT_EQ(s.PasswordModeDefault, 3u);
    EXPECT_EQ(s.SavePasswordHistory, 1u);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::vector<std::string>{"old", "older", std::string(255, 'k')}));

    Ui::PasswordForm second = Ui::openPasswordForm(s, written[0]);
    EXPECT_EQ(second.password, std::string(255, 'k'));
    EXPECT_EQ(second.scope, Scope::AllArchives);
    EXPECT_TRUE(second.keepHistory);
    // Already in the history: the file is rewritten with the same entries.
    EXPECT_EQ(Ui::acceptPassword(s, second, save), 3);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);

    // "履歴保存" off: nothing is written, and the choice is remembered.
    second.keepHistory = false;
    second.scope = Scope::ThisArchive;
    second.password = "new";
    EXPECT_EQ(Ui::acceptPassword(s, second, save), 2);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(s.SavePasswordHistory, 0u);
    EXPECT_EQ(s.PasswordModeDefault, 2u);
    EXPECT_EQ(second.password, "new");
}

FileTime fromUnix(int64_t t) { return (static_cast<FileTime>(t) + 11644473600ull) * 10000000ull; }

// A local time as the question shows it, the calendar fields from the C
// library's own conversion: "2026年12月18日 14:05:09" on POSIX; on Windows in
// the user's date and time formats (checked on their own by the tests of
// the Win32 layer).
std::string localText(int64_t t)
{
    TestSupport::CalendarTime c = TestSupport::localCalendar(t);
#ifdef _WIN32
    std::string text;
    EXPECT_TRUE(Platform::formatDateTime({c.year, c.month, c.day, c.hour, c.minute, c.second}, text));
    return text;
#else
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d年%d月%d日 %d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buffer;
#endif
}

TEST(OverwriteInfo, SizesAndTimesOfBothFiles)
{
    tk::TempDir dir;
    const std::string corePath = dir.core() + "\\x.txt";
    ASSERT_TRUE(TestSupport::writeCoreFile(corePath, std::string(1234, 'e')));
    const int64_t afternoon = 1798120507; // an afternoon hour shows the 24-hour clock
    ASSERT_TRUE(TestSupport::setLastWriteSeconds(corePath, afternoon));

    ArchiveEntry entry;
    entry.originalSize = 99;
    entry.lastWriteTime = fromUnix(afternoon - 86400);
    entry.validFields = EntryField::OriginalSize | EntryField::LastWriteTime;
    Ui::OverwriteInfo info = Ui::describeOverwrite(corePath, entry);
    EXPECT_EQ(info.existingSize, "1234 バイト");
    EXPECT_EQ(info.existingTime, localText(afternoon));
    EXPECT_EQ(info.extractedSize, "99 バイト");
    EXPECT_EQ(info.extractedTime, localText(afternoon - 86400));

    entry.validFields = EntryField::LastWriteTime; // no stored size
    info = Ui::describeOverwrite(dir.core() + "\\gone", entry);
    EXPECT_EQ(info.existingSize, "不明");
    EXPECT_EQ(info.existingTime, "不明");
    EXPECT_EQ(info.extractedSize, "不明");
    EXPECT_EQ(info.extractedTime, localText(afternoon - 86400));

    entry.validFields = EntryField::OriginalSize;
    EXPECT_EQ(Ui::describeOverwrite(corePath, entry).extractedTime, "不明");
    auto failing = [](const Platform::LocalTime&, std::string&) { return false; };
    EXPECT_EQ(Ui::describeOverwrite(corePath, entry, failing).existingTime, "不明");
}

} // namespace
