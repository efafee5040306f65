// The settings pages' rules and the shell-integration logic, against a fake
// of the shell operations that records every call.
#include "ui/SettingsPages.h"

#include "Application/Settings.h"
#include "driver/TestSupport.h"
#include "ui/FakeShell.h"

#include <gtest/gtest.h>

#include <set>

using namespace Lk;
using namespace Lk::Ui;
namespace tk = Lk::TestKit;

namespace {

using TestKit::FakeShell;

constexpr uint32_t M = kAssociationMaster;

TEST(Associations, MaskRules)
{
    struct Case {
        uint32_t current, requested, stored;
        std::vector<std::string> calls;
        std::set<int> failing;
    };
    const Case cases[] = {
        {0, M | 0x2, M | 0x2, {"associate 1", "notify"}, {}},                  // ZIP on
        {M | 0x2, M, M, {"restore 1", "notify"}, {}},                          // ZIP off again
        {M | 0x6, 0x6, 0x6, {"restore 1", "restore 2", "notify"}, {}},         // master off: bits stay
        {0x6, M | 0x6, M | 0x6, {"associate 1", "associate 2", "notify"}, {}}, // master on: both again
        {0, M | 0x6, M | 0x4, {"associate 1", "associate 2", "notify"}, {1}},  // a failure keeps the old bit
        {M | 0x2, M | 0x2, M | 0x2, {}, {}},                                   // nothing to do, no notice
        {0x2, 0x5, 0x5, {}, {}},                                               // master off: only the choice moves
        {0, M | 0x1, M, {"associate 0"}, {0}},                                 // nothing reached: no notice
    };
    for (const Case& c : cases) {
        FakeShell shell;
        shell.failingGroups = c.failing;
        EXPECT_EQ(applyAssociations(shell, c.current, c.requested), c.stored) << std::hex << c.current << " " << c.requested;
        EXPECT_EQ(shell.calls, c.calls) << std::hex << c.current << " " << c.requested;
    }
}

class Sheet : public ::testing::Test {
protected:
    tk::IsolatedSettings isolated;
    tk::TempDir dir;
    FakeShell shell;
    tk::ScriptedUi ui;
};

TEST_F(Sheet, HandlerFlagIsStoredOnlyOnSuccess)
{
    settings().temporaryMode = false;
    settings().Path = dir.core();
    SettingsSheet sheet(shell);
    sheet.click(1102);
    shell.handlersWork = false;
    sheet.apply(ui, false);
    EXPECT_EQ(settings().ContextMenu, 0u);
    EXPECT_NE(std::find(ui.asked.begin(), ui.asked.end(), "message シェル統合操作が失敗しました。"), ui.asked.end());
    shell.handlersWork = true;
    shell.calls.clear();
    sheet.apply(ui, false);
    EXPECT_EQ(settings().ContextMenu, 1u);
    // Shortcuts first, then the handlers, then the associations; unchanged handlers are left alone.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"shortcut desktop off", "shortcut sendto off", "handler ctx on"}));
}

TEST_F(Sheet, EnablingRules)
{
    settings().Path = dir.core();
    SettingsSheet sheet(shell);
    EXPECT_FALSE(sheet.enabled(1004)); // only with "アーカイブと同じ"
    sheet.click(1002);
    EXPECT_TRUE(sheet.enabled(1004));
    EXPECT_TRUE(sheet.checked(1002));
    EXPECT_FALSE(sheet.checked(1000));
    sheet.click(1008); // AutoCreate off: smart and trailing number off, "one file" too
    EXPECT_FALSE(sheet.enabled(1009));
    EXPECT_FALSE(sheet.enabled(1011));
    EXPECT_FALSE(sheet.enabled(1010));
    EXPECT_FALSE(sheet.enabled(1067)); // the log file needs "エラーログを作成"
    sheet.click(1066);
    EXPECT_TRUE(sheet.enabled(1067));
    sheet.click(1057);
    EXPECT_FALSE(sheet.enabled(1058));
    EXPECT_FALSE(sheet.enabled(1059));
}

TEST_F(Sheet, AssociationPageMasterFollowsTheGroups)
{
    settings().Associations = M | 0x2;
    SettingsSheet sheet(shell);
    EXPECT_TRUE(sheet.checked(1150));
    sheet.click(1152); // the last group off: the master goes too
    EXPECT_FALSE(sheet.checked(1150));
    EXPECT_FALSE(sheet.enabled(1151));
    sheet.click(1150); // the master alone may be checked
    EXPECT_TRUE(sheet.checked(1150));
    EXPECT_TRUE(sheet.enabled(1151));
}

TEST_F(Sheet, FolderAndFileValidation)
{
    settings().Path = dir.core() + "\\missing";
    SettingsSheet sheet(shell);
    auto refusal = sheet.leavePage(200);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "ファイルシステムに実在するディレクトリを指定してください。");
    EXPECT_STREQ(refusal->caption, "ディレクトリ選択エラー");
    // Choosing "アーカイブと同じ" with an invalid folder falls back to the fixed directory.
    sheet.click(1002);
    EXPECT_TRUE(sheet.checked(1000));
    sheet.setFolder(dir.core());
    EXPECT_FALSE(sheet.leavePage(200));
    sheet.setLogFileName("log.txt");
    EXPECT_FALSE(sheet.leavePage(201)); // accepted while the log is off
    sheet.click(1066);
    refusal = sheet.leavePage(201);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "ログファイル名はフルパスで指定してください。");
#ifdef _WIN32
    const std::string root = "C:\\"; // a full path has a drive
#else
    const std::string root = "\\";
#endif
    sheet.setLogFileName(root + std::string(259 - root.size(), 'l'));
    EXPECT_EQ(sheet.leavePage(201)->text, "ログファイル名が長すぎます。");
    sheet.setLogFileName(root + std::string(258 - root.size(), 'l'));
    EXPECT_FALSE(sheet.leavePage(201));
    EXPECT_EQ(sheet.setTemporary("tmp")->text, "テンポラリディレクトリ名はフルパスで指定してください。");
    EXPECT_EQ(sheet.setTemporary(root + std::string(300, 't'))->text, "テンポラリディレクトリ名が長すぎます。");
    EXPECT_FALSE(sheet.setTemporary(dir.core() + "\\"));
    EXPECT_EQ(sheet.temporary(), dir.core() + "\\");
}

TEST_F(Sheet, FolderChoicesOfTheTree)
{
    const std::string folder = dir.core() + "\\";
    const char* missing = "ファイルシステムに実在するディレクトリを指定してください。";
    const char* tooLong = "選択されたディレクトリ名が長すぎます。";
    const char* literalTooLong = "解凍先のディレクトリ名が長すぎるため設定されませんでした。";
    struct Case {
        FolderChoice choice;
        const char* refusal;
    } cases[] = {
        {{"", false, "PC/", true}, missing},                      // a virtual folder
        {{"", false, "", false}, missing},                        // nothing selected
        {{"", true, "", true}, nullptr},                          // the desktop itself
        {{folder + std::string(259 - folder.size(), 'd'), true, "d/", true}, nullptr},
        {{folder + std::string(260 - folder.size(), 'd'), true, "d/", true}, tooLong},
        {{folder, true, "", false}, literalTooLong},              // no literal path
        {{folder, true, std::string(519, 'l'), true}, nullptr},
        {{folder, true, std::string(520, 'l'), true}, literalTooLong},
    };
    for (const Case& c : cases) {
        auto refusal = validateFolder(c.choice);
        EXPECT_EQ(refusal ? refusal->text : std::string("none"), c.refusal ? c.refusal : "none") << c.choice.path.size();
    }
}

TEST_F(Sheet, FolderPageOverTheTree)
{
    settings().Destination = 2;
    SettingsSheet sheet(shell);
    // Created over a virtual folder: the refusal is shown and the fixed directory comes back.
    auto refusal = sheet.openFolderPage(200, {"", false, "PC/", true});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "ファイルシステムに実在するディレクトリを指定してください。");
    EXPECT_TRUE(sheet.checked(1000));
    EXPECT_FALSE(sheet.checked(1002));
    EXPECT_TRUE(sheet.enabled(1003)); // the tree, only with the fixed directory
    EXPECT_FALSE(sheet.click(1006));  // with the fixed directory nothing is refused
    EXPECT_TRUE(sheet.click(1001));   // asking is refused too while the tree shows no folder
    EXPECT_TRUE(sheet.checked(1000));
    EXPECT_TRUE(sheet.click(3052));   // the wizard's group falls back on its own
    EXPECT_TRUE(sheet.checked(3050));

    sheet.chooseFolder({dir.core() + "\\", true, "PC/tmp/", true});
    EXPECT_FALSE(sheet.click(1002));
    EXPECT_FALSE(sheet.enabled(1003));
    sheet.applyPage(200, ui);
    EXPECT_EQ(settings().Path, dir.core() + "\\");
    EXPECT_EQ(settings().LiteralPath, "PC/tmp/"); // the tree's own name, not the path
    EXPECT_EQ(settings().Destination, 2u);
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(Sheet, TemporaryModeTouchesNoShellAndAppliesTwoPages)
{
    settings().Path = dir.core();
    SettingsSheet sheet(shell);
    sheet.click(1050);
    sheet.click(1102);
    sheet.apply(ui, true);
    EXPECT_EQ(settings().ConfirmOverwrite, 0u);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(settingsPages(true).size(), 2u);
    EXPECT_EQ(settingsPages(false).size(), 5u);
}

TEST_F(Sheet, RestoreDefaultsKeepsTheShellStateAndDeleteUndoesItInOrder)
{
    Settings& s = settings();
    s.ContextMenu = 1;
    s.DragDropMenu = 1;
    s.Associations = M | 0x3;
    s.AutoOpen = 0;
    {
        SettingsSheet sheet(shell);
        sheet.restoreDefaults();
    }
    EXPECT_EQ(s.AutoOpen, 1u);
    EXPECT_EQ(s.ContextMenu, 1u);
    EXPECT_EQ(s.Associations, M | 0x3);
    EXPECT_TRUE(s.temporaryMode);
    std::string stored = isolated.storeText();
    EXPECT_NE(stored.find("\"Associations\"=dword:80000003"), std::string::npos);
    EXPECT_EQ(stored.find("QuibDecompressor"), std::string::npos);
    SettingsSheet sheet(shell);
    sheet.deleteAll(ui);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"shortcut desktop off", "shortcut sendto off", "handler ctx off",
                                                     "handler dnd off", "restore 0", "restore 1", "notify"}));
    EXPECT_EQ(isolated.storeText().find("Larkspire"), std::string::npos);
}

TEST_F(Sheet, WizardShellPageDoesNotTouchTheForAllValues)
{
    settings().ContextForAll = 0;
    SettingsSheet sheet(shell);
    sheet.leaveWizardShellPage(ui);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"shortcut desktop on", "shortcut sendto on", "handler ctx on",
                                                     "handler dnd on"}));
    EXPECT_EQ(settings().ContextForAll, 0u);
    EXPECT_EQ(settings().ContextMenu, 1u);
}

} // namespace
