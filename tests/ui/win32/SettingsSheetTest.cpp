// The settings window driven in process: one table per page (what the user
// does → what the settings hold, the messages shown, the shell operations
// called through the recording fake), the temporary mode, and the sheet's
// own behaviour (owner window, centring, Help).
#include "SheetSupport.h"

#include "platform/win32/Drives.h"
#include "ui/SheetIds.h"

#include <commctrl.h>
#include <shlobj.h>

#include <functional>

using namespace Lk;
using namespace Lk::TestKit::Win32;
using Lk::TestKit::FakeShell;
using Lk::Ui::Win32::wide;

namespace {

// Bit 31 is the master box 1150 and bit n the group box 1151 + n, so M | 0x2 shows 1150 and 1152
// checked.
constexpr uint32_t M = 0x80000000u;
// Must match the whole window title: the step waiting for the sheet looks it up by this text, and
// the owner window is expected to carry it too.
const std::wstring kSheet = L"quib 1.5.2 環境設定";
const std::wstring kNoFolder = L"ファイルシステムに実在するディレクトリを指定してください。";

// One row of a page's table. The rows fill it by position, so a field added or moved here shifts
// every table below; given and then may be nullptr when a case has nothing to prepare or check.
struct Case {
    const char* what;
    std::function<void(Settings&, FakeShell&)> given;
    std::vector<std::pair<const wchar_t*, int>> answers; // message boxes to come: caption, button
    std::function<void(HWND sheet)> act;
    // Restoring the defaults or deleting the settings on page 204 also closes the sheet with
    // false.
    bool result;                                           // of the sheet: false when cancelled
    std::vector<std::wstring> boxes;                       // their texts, in order
    std::function<void(const Settings&, const FakeShell&)> then;
};

class Sheet : public SheetTest {
protected:
    // The step is queued before the sheet is opened, because showSettingsWindow returns only when
    // the sheet has closed; the step then runs from a timer inside the sheet's own message loop.
    // So each act has to end the sheet itself, by OK, by Cancel or by a button that closes it.
    void run(const std::vector<Case>& cases)
    {
        runCases(cases, [&](const Case& c) {
            // The title differs in temporary mode, so the case's given must already have set
            // temporaryMode when this line chooses the caption to wait for.
            whenShown(settings().temporaryMode ? L"quib 1.5.2 テンポラリ環境設定" : kSheet, c.act);
            EXPECT_EQ(Ui::Win32::showSettingsWindow(GetModuleHandleW(nullptr), shell, ui), c.result);
        });
    }
};

void ok(HWND sheet) { click(sheet, IDOK); }
void cancel(HWND sheet) { click(sheet, IDCANCEL); }
HWND page(HWND sheet) { return currentPage(sheet); }

// ---- page 200 and dialog 136 ------------------------------------------------------

TEST_F(Sheet, DirectoryPage)
{
    // The paths live in a static of the process, so the lambdas below can hold this reference for
    // as long as they need it.
    const LiteralPaths& literal = literalPaths();
    run({
        {"OK stores the tree's folder and its literal path", nullptr, {},
         [](HWND sheet) {
             HWND p = page(sheet);
             std::string path;
             EXPECT_TRUE(Ui::Win32::treeFileSystemPath(GetDlgItem(p, IDC_SHEET_TREE), path));
             // Folders are kept with their closing separator, here and in the settings.
             EXPECT_EQ(path, "C:\\windows\\");
             EXPECT_TRUE(isChecked(p, 1000));
             EXPECT_TRUE(enabled(p, IDC_SHEET_TREE));
             EXPECT_FALSE(enabled(p, 1004));
             ok(sheet);
         },
         true, {},
         [&](const Settings& s, const FakeShell& f) {
             EXPECT_EQ(s.Path, "C:\\windows\\");
             // The same folder is stored in two forms: Path as the file system spells it,
             // LiteralPath as the tree's own chain of names, each closed by a slash.
             EXPECT_EQ(s.LiteralPath, literal.windows);
             EXPECT_EQ(s.Destination, 0u);
             EXPECT_TRUE(f.calls.empty()); // pages never shown apply nothing
         }},
        {"the enabling rules follow the clicks",
         [](Settings& s, FakeShell&) { s.AutoOpen = 1, s.AutoCreate = 1, s.AutoCreateSmart = 1, s.OpenDesktop = 0; },
         {},
         [](HWND sheet) {
             HWND p = page(sheet);
             // 1000 to 1002 are the choices for Destination 0 to 2. Taking 1002 greys the tree of
             // the fixed directory and frees 1004 and 1005.
             click(p, 1002);
             EXPECT_TRUE(enabled(p, 1004));
             EXPECT_TRUE(enabled(p, 1005));
             EXPECT_FALSE(enabled(p, IDC_SHEET_TREE));
             EXPECT_TRUE(enabled(p, 1007));
             // Turns AutoOpen from 1 to 0, which greys only its dependent box 1007; 1010 belongs
             // to the next group and stays enabled.
             click(p, 1006);
             EXPECT_FALSE(enabled(p, 1007));
             EXPECT_TRUE(enabled(p, 1010));
             // Turns AutoCreateSmart from 1 to 0 and with it greys 1010.
             click(p, 1009);
             EXPECT_FALSE(enabled(p, 1010));
             // With AutoCreate off the whole group below it is greyed, whatever the state of 1009.
             click(p, 1008);
             EXPECT_FALSE(enabled(p, 1009));
             EXPECT_FALSE(enabled(p, 1011));
             EXPECT_FALSE(enabled(p, 1010));
             // The second click brings AutoCreate back to 1, while AutoCreateSmart keeps the 0 it
             // got from the click on 1009; the checks at the end rely on both.
             click(p, 1008);
             ok(sheet);
         },
         true, {},
         [](const Settings& s, const FakeShell&) {
             EXPECT_EQ(s.Destination, 2u);
             EXPECT_EQ(s.AutoOpen, 0u);
             EXPECT_EQ(s.AutoCreate, 1u);
             EXPECT_EQ(s.AutoCreateSmart, 0u);
         }},
        {"a virtual folder is refused and the fixed directory comes back",
         [&](Settings& s, FakeShell&) { s.LiteralPath = literal.computer; }, {{L"ディレクトリ選択エラー", IDOK}, {L"ディレクトリ選択エラー", IDOK}},
         [](HWND sheet) {
             HWND p = page(sheet);
             // The tree stands on a folder without a file system path, so leaving the fixed
             // directory is refused: the first box comes up here and the choice jumps back to
             // 1000.
             click(p, 1002);
             EXPECT_TRUE(isChecked(p, 1000));
             EXPECT_FALSE(isChecked(p, 1002));
             if (GetActiveWindow() == sheet) { // another program's window may have the focus now
                 EXPECT_EQ(GetFocus(), GetDlgItem(p, 1000));
             }
             // The second box comes from this attempt, which is why the case lists the same answer
             // and the same text twice.
             EXPECT_FALSE(selectPage(sheet, 1)); // nor can the page be left
             EXPECT_EQ(pageIndex(sheet), 0);
             cancel(sheet);
         },
         false, {kNoFolder, kNoFolder},
         [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Path, "C:\\windows\\"); }},
        {"created with 'ask' over a virtual folder: refused at once",
         [&](Settings& s, FakeShell&) { s.LiteralPath = literal.computer, s.Destination = 1; },
         {{L"ディレクトリ選択エラー", IDOK}},
         [](HWND sheet) {
             // No click precedes these checks: the page has already shown its box and moved the
             // choice from 1001 back to 1000.
             EXPECT_TRUE(isChecked(page(sheet), 1000));
             EXPECT_FALSE(isChecked(page(sheet), 1001));
             cancel(sheet);
         },
         false, {kNoFolder}, nullptr},
        {"a folder on a CD-ROM keeps the page open",
         [](Settings&, FakeShell&) {
             Platform::Win32::setDriveTypeQuery([](const wchar_t*) -> unsigned { return DRIVE_CDROM; });
         },
         {{L"ディレクトリ選択エラー", IDOK}},
         [](HWND sheet) {
             // The refused OK leaves the sheet open on the same page, so the case still needs
             // Cancel to end it, and the result is false.
             ok(sheet);
             EXPECT_TRUE(IsWindow(sheet));
             EXPECT_EQ(pageIndex(sheet), 0);
             cancel(sheet);
         },
         false, {L"リムーバブルメディアまたは CD-ROM 上のディレクトリは指定できません。"},
         [](const Settings&, const FakeShell&) { Platform::Win32::setDriveTypeQuery(nullptr); }},
        {"a literal path found in part selects its deepest folder",
         [&](Settings& s, FakeShell&) { s.LiteralPath = literal.windows + "no such folder/"; }, {},
         [](HWND sheet) { ok(sheet); }, true, {},
         [&](const Settings& s, const FakeShell&) {
             // The missing last part is dropped: the tree stops at the windows folder, and OK
             // writes that folder back in both forms.
             EXPECT_EQ(s.Path, "C:\\windows\\");
             EXPECT_EQ(s.LiteralPath, literal.windows);
         }},
    });
}

// The dialog opens on top of the sheet, so its step is registered before the button is clicked.
// Its OK hands the directory to the sheet only; Temporary in the settings changes when the sheet
// itself is closed with OK.
TEST_F(Sheet, AdvancedDialog)
{
    const std::wstring caption = L"ディレクトリの高度な設定";
    run({
        {"only a full path that fits is taken", nullptr, {{L"エラー", IDOK}, {L"エラー", IDOK}},
         [&](HWND sheet) {
             driver.on(caption, [](HWND d) {
                 EXPECT_EQ(text(d, IDC_ADVANCED_TEMPORARY), L"C:\\temp\\");
                 SendMessageW(d, WM_CLOSE, 0, 0); // the close box does nothing
                 EXPECT_TRUE(IsWindow(d));
                 // Not a full path: the first message appears and the dialog stays open.
                 type(d, IDC_ADVANCED_TEMPORARY, L"tmp");
                 click(d, IDOK);
                 // A full path this time, but 3 + 256 = 259 characters long, which is too much and
                 // brings the second message.
                 type(d, IDC_ADVANCED_TEMPORARY, L"C:\\" + std::wstring(256, L'x'));
                 click(d, IDOK);
                 EXPECT_TRUE(IsWindow(d));
                 // A network path counts as a full path too, and is stored just as typed.
                 type(d, IDC_ADVANCED_TEMPORARY, L"\\\\server\\share\\tmp\\");
                 click(d, IDOK);
             });
             click(page(sheet), IDC_SHEET_ADVANCED);
             ok(sheet);
         },
         true,
         {L"テンポラリディレクトリ名はフルパスで指定してください。", L"テンポラリディレクトリ名が長すぎます。"},
         [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Temporary, "\\\\server\\share\\tmp\\"); }},
        {"Cancel keeps the old directory", nullptr, {},
         [&](HWND sheet) {
             driver.on(caption, [](HWND d) {
                 type(d, IDC_ADVANCED_TEMPORARY, L"D:\\other\\");
                 click(d, IDCANCEL);
             });
             click(page(sheet), IDC_SHEET_ADVANCED);
             ok(sheet);
         },
         true, {}, [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Temporary, "C:\\temp\\"); }},
        {"the sheet's Cancel drops what the dialog took", nullptr, {},
         [&](HWND sheet) {
             driver.on(caption, [](HWND d) {
                 type(d, IDC_ADVANCED_TEMPORARY, L"D:\\other\\");
                 // The reverse of the case before: the dialog accepts D:\other\, but the sheet is
                 // cancelled and the settings never see it.
                 click(d, IDOK);
             });
             click(page(sheet), IDC_SHEET_ADVANCED);
             cancel(sheet);
         },
         false, {}, [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Temporary, "C:\\temp\\"); }},
    });
}

// ---- page 201 -----------------------------------------------------------------------

TEST_F(Sheet, ExtractionPage)
{
    run({
        {"the enabling rules and what OK copies",
         [](Settings& s, FakeShell&) { s.ConfirmOverwrite = 1, s.RecurDirectory = 1, s.RecurArchive = 1, s.EUCAware = 0; },
         {},
         [](HWND sheet) {
             // The page has to be in front before its window is asked for, because page() answers
             // for the current page.
             ASSERT_TRUE(selectPage(sheet, 1));
             HWND p = page(sheet);
             EXPECT_TRUE(enabled(p, 1051));
             EXPECT_TRUE(enabled(p, 1055));
             EXPECT_TRUE(enabled(p, 1059));
             // The set-up leaves ErrorLog at 0, so the log's name and its browse button start
             // greyed.
             EXPECT_FALSE(enabled(p, IDC_SHEET_LOG_FILE));
             EXPECT_FALSE(enabled(p, IDC_SHEET_LOG_BROWSE));
             // 1050, 1054 and 1057 start checked; each click clears one and greys the boxes that
             // depend on it.
             click(p, 1050);
             EXPECT_FALSE(enabled(p, 1051));
             click(p, 1054);
             EXPECT_FALSE(enabled(p, 1055));
             EXPECT_FALSE(enabled(p, 1056));
             click(p, 1057);
             EXPECT_FALSE(enabled(p, 1058));
             EXPECT_FALSE(enabled(p, 1059));
             // 1063 takes EUCAware from 0 to 1, and 1066 switches the log on, which frees the name
             // and its browse button.
             click(p, 1063);
             click(p, 1066);
             EXPECT_TRUE(enabled(p, IDC_SHEET_LOG_FILE));
             EXPECT_TRUE(enabled(p, IDC_SHEET_LOG_BROWSE));
             // The Japanese folder name also tests the conversion from the control's wide text to
             // the narrow string in the settings.
             type(p, IDC_SHEET_LOG_FILE, L"C:\\ログ\\quib.log");
             ok(sheet);
         },
         true, {},
         [](const Settings& s, const FakeShell&) {
             EXPECT_EQ(s.ConfirmOverwrite, 0u);
             EXPECT_EQ(s.RecurDirectory, 0u);
             EXPECT_EQ(s.RecurArchive, 0u);
             EXPECT_EQ(s.EUCAware, 1u);
             EXPECT_EQ(s.ErrorLog, 1u);
             EXPECT_EQ(s.LogFileName, "C:\\ログ\\quib.log");
         }},
        {"a relative log file is refused only while the log is on", nullptr, {{L"エラー", IDOK}, {L"エラー", IDOK}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 1));
             HWND p = page(sheet);
             type(p, IDC_SHEET_LOG_FILE, L"log.txt");
             // The log is still off, so the relative name does not hold the page.
             EXPECT_TRUE(selectPage(sheet, 0));
             ASSERT_TRUE(selectPage(sheet, 1));
             p = page(sheet);
             // The text is still log.txt; switching the log on is enough to make the same name
             // block the page change.
             click(p, 1066);
             EXPECT_FALSE(selectPage(sheet, 0));
             EXPECT_EQ(pageIndex(sheet), 1);
             // 3 + 256 = 259 characters: a full path, so the complaint is now about its length,
             // and it comes from OK instead of a page change.
             type(p, IDC_SHEET_LOG_FILE, L"C:\\" + std::wstring(256, L'l'));
             ok(sheet); // refused: the sheet stays
             EXPECT_TRUE(IsWindow(sheet));
             cancel(sheet);
         },
         false, {L"ログファイル名はフルパスで指定してください。", L"ログファイル名が長すぎます。"},
         [](const Settings& s, const FakeShell&) {
             EXPECT_EQ(s.ErrorLog, 0u);
             // The page was left successfully once with log.txt in the field, yet the name is
             // still empty: a page change checks the fields but only OK stores them.
             EXPECT_EQ(s.LogFileName, "");
         }},
    });
}

// ---- page 202 -----------------------------------------------------------------------

TEST_F(Sheet, SetupPage)
{
    // Only the desktop shortcut exists, and each handler's flag is set against its sub-option, so
    // that a box reading the wrong source shows up in the checks.
    auto given = [](Settings& s, FakeShell& f) {
        f.existing = {Ui::Shortcut::Desktop};
        s.ContextMenu = 0, s.ContextForAll = 1, s.DragDropMenu = 1, s.DrapDropForAll = 0, s.DrapDropFlat = 1;
    };
    run({
        {"shortcuts shown from the file system, the rest from the settings", given, {},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 2));
             HWND p = page(sheet);
             // The shortcut boxes 1100 and 1101 reflect what the shell reports as existing; no
             // setting holds them.
             EXPECT_TRUE(isChecked(p, 1100));
             EXPECT_FALSE(isChecked(p, 1101));
             EXPECT_FALSE(isChecked(p, 1102));
             // Greyed because ContextMenu is 0, even though ContextForAll is 1.
             EXPECT_FALSE(enabled(p, 1103));
             EXPECT_TRUE(isChecked(p, 1104));
             EXPECT_TRUE(enabled(p, 1105));
             EXPECT_TRUE(isChecked(p, 1106));
             cancel(sheet);
         },
         false, {}, [](const Settings&, const FakeShell& f) { EXPECT_TRUE(f.calls.empty()); }},
        {"OK performs the operations in order", given, {},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 2));
             HWND p = page(sheet);
             click(p, 1101);
             click(p, 1102);
             EXPECT_TRUE(enabled(p, 1103));
             click(p, 1103);
             click(p, 1104);
             EXPECT_FALSE(enabled(p, 1105));
             EXPECT_FALSE(enabled(p, 1106));
             ok(sheet);
         },
         true, {},
         [](const Settings& s, const FakeShell& f) {
             // The desktop shortcut is applied although its box was not touched: both shortcuts
             // are set to the state of their boxes, then the handlers follow, the context menu
             // before drag and drop.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"shortcut desktop on", "shortcut sendto on", "handler ctx on",
                                                          "handler dnd off"}));
             EXPECT_EQ(s.ContextMenu, 1u);
             EXPECT_EQ(s.ContextForAll, 0u);
             EXPECT_EQ(s.DragDropMenu, 0u);
             // A greyed box keeps its value, so switching the drag and drop menu off does not
             // clear its sub-options.
             EXPECT_EQ(s.DrapDropFlat, 1u);
         }},
        {"failures are told and leave the handler flag",
         [&](Settings& s, FakeShell& f) {
             given(s, f);
             // One click brings three boxes, since both shortcut operations run whether or not
             // their boxes changed and the handler fails after them. The failures do not hold the
             // sheet: it still closes with true.
             f.handlersWork = f.shortcutsWork = false;
         },
         {{L"エラー", IDOK}, {L"エラー", IDOK}, {L"エラー", IDOK}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 2));
             click(page(sheet), 1102);
             ok(sheet);
         },
         true,
         {L"デスクトップショートカットに対する操作が失敗しました。", L"「送る」メニューに対する操作が失敗しました。",
          L"シェル統合操作が失敗しました。"},
         [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.ContextMenu, 0u); }},
    });
}

// ---- page 203 -----------------------------------------------------------------------

TEST_F(Sheet, AssociationPage)
{
    run({
        {"the master box follows the groups; OK applies the mask",
         [](Settings& s, FakeShell&) { s.Associations = M | 0x2; }, {},
         [](HWND sheet) {
             // M | 0x2 is the master plus group 1, so boxes 1150 and 1152 start checked.
             ASSERT_TRUE(selectPage(sheet, 3));
             HWND p = page(sheet);
             EXPECT_TRUE(isChecked(p, 1150));
             EXPECT_TRUE(isChecked(p, 1152));
             EXPECT_TRUE(enabled(p, 1162));
             click(p, 1152); // the last group off: the master goes too
             EXPECT_FALSE(isChecked(p, 1150));
             EXPECT_FALSE(enabled(p, 1151));
             EXPECT_FALSE(enabled(p, 1162));
             click(p, 1150); // the master alone may be checked
             EXPECT_TRUE(isChecked(p, 1150));
             EXPECT_TRUE(enabled(p, 1151));
             click(p, 1151);
             ok(sheet);
         },
         true, {},
         [](const Settings& s, const FakeShell& f) {
             // The mask goes from 0x2 to 0x1, so group 0 is associated, group 1 is restored, and
             // the shell is notified once at the end; groups whose bit did not change are not
             // touched.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"associate 0", "restore 1", "notify"}));
             EXPECT_EQ(s.Associations, M | 0x1);
         }},
        {"a failed group is told and keeps its bit",
         [](Settings& s, FakeShell& f) {
             s.Associations = 0;
             // Group 1 is the one box 1152 stands for, so the only change the user makes is the
             // one that fails.
             f.failingGroups = {1};
         },
         {{L"エラー", IDOK}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 3));
             click(page(sheet), 1150);
             click(page(sheet), 1152);
             ok(sheet);
         },
         true, {L"関連付け操作が失敗しました。"},
         [](const Settings& s, const FakeShell& f) {
             // No notify follows, as no association was changed.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"associate 1"}));
             // The master bit is stored, but bit 1 keeps its old 0, so the settings go on matching
             // the shell.
             EXPECT_EQ(s.Associations, M);
         }},
    });
}

// ---- page 204 -----------------------------------------------------------------------

TEST_F(Sheet, ClearPage)
{
    // Sends the user's registry keys to a scratch key, so that saving and deleting here leave the
    // real settings alone. One instance serves the whole table, and keys made by an earlier case
    // are still there for the later ones.
    ScratchRegistry registry;
    const wchar_t* options = L"Software\\Larkspire\\quib";
    auto given = [](Settings& s, FakeShell&) {
        // AutoOpen is set away from its default of 1, which makes a restore visible; the other
        // three describe the shell state that a restore has to keep.
        s.ContextMenu = 1, s.DragDropMenu = 0, s.Associations = M | 0x1, s.AutoOpen = 0;
    };
    run({
        {"restoring the defaults keeps the shell state and closes", given, {{L"確認", IDOK}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 4));
             click(page(sheet), IDC_SHEET_RESTORE);
         },
         false, {L"設定をデフォルトに戻し、アプリケーションを終了してよろしいですか？"},
         [&](const Settings& s, const FakeShell& f) {
             EXPECT_TRUE(f.calls.empty());
             EXPECT_EQ(s.AutoOpen, 1u);
             EXPECT_EQ(s.ContextMenu, 1u);
             EXPECT_EQ(s.Associations, M | 0x1);
             EXPECT_TRUE(s.temporaryMode);
             // The values are read from the registry and not just from memory: the restore saves
             // without waiting for an OK of the sheet.
             EXPECT_EQ(registry.dword(options, L"Associations"), M | 0x1); // saved at once
             EXPECT_EQ(registry.dword(options, L"AutoOpen"), 1u);
         }},
        {"declined, nothing happens", given, {{L"確認", IDCANCEL}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 4));
             click(page(sheet), IDC_SHEET_DELETE);
             // The sheet is still open on the same page, and the OK that follows changes nothing.
             EXPECT_EQ(pageIndex(sheet), 4);
             ok(sheet);
         },
         true, {L"設定を削除して、アプリケーションを終了してよろしいですか？"},
         [](const Settings& s, const FakeShell& f) {
             EXPECT_TRUE(f.calls.empty());
             EXPECT_EQ(s.AutoOpen, 0u);
         }},
        {"deleting undoes the shell ties in order, then the keys",
         [&](Settings& s, FakeShell& f) {
             given(s, f);
             registry.create(L"Software\\Larkspire\\quib");
             // A second key beside the program's own keeps their common parent in use, so the
             // check at the end can tell whether the parent is spared.
             registry.create(L"Software\\Larkspire\\other");
         },
         {{L"確認", IDOK}},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 4));
             click(page(sheet), IDC_SHEET_DELETE);
         },
         false, {L"設定を削除して、アプリケーションを終了してよろしいですか？"},
         [&](const Settings& s, const FakeShell& f) {
             // Both shortcuts are removed without asking whether they exist, but only ties
             // recorded in the settings are undone: DragDropMenu is 0, so no dnd call, and mask
             // 0x1 gives just restore 0.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"shortcut desktop off", "shortcut sendto off",
                                                          "handler ctx off", "restore 0", "notify"}));
             EXPECT_TRUE(s.temporaryMode);
             EXPECT_FALSE(registry.exists(options));
             EXPECT_TRUE(registry.exists(L"Software\\Larkspire")); // another program's key is left
         }},
    });
}

// ---- the sheet ------------------------------------------------------------------------

TEST_F(Sheet, TemporaryMode)
{
    const std::wstring notice = L"テンポラリ設定モードで quib 環境設定画面を表示します。設定の変更は保存されません。";
    // Shared by both cases. Only pages 200 and 201 are present in this mode, so index 1 is the
    // last page.
    auto twoPages = [](HWND sheet) {
        EXPECT_EQ(TabCtrl_GetItemCount(PropSheet_GetTabControl(sheet)), 2);
        ASSERT_TRUE(selectPage(sheet, 1));
        click(page(sheet), 1050);
        click(page(sheet), 1052);
        ok(sheet);
    };
    auto applied = [](const Settings& s, const FakeShell& f) {
        // The change does reach the settings in memory, from 1 to 0; the mode only keeps it from
        // being saved.
        EXPECT_EQ(s.ConfirmOverwrite, 0u);
        EXPECT_TRUE(f.calls.empty());
    };
    run({
        {"the notice first, then two pages",
         [](Settings& s, FakeShell&) { s.temporaryMode = true, s.ConfirmTemporary = 1, s.ConfirmOverwrite = 1; },
         {{L"確認", IDOK}}, twoPages, true, {notice}, applied},
        {"no notice when it is turned off",
         [](Settings& s, FakeShell&) { s.temporaryMode = true, s.ConfirmTemporary = 0, s.ConfirmOverwrite = 1; }, {},
         twoPages, true, {}, applied},
    });
}

TEST_F(Sheet, OwnerCentringAndHelp)
{
    run({
        {"owned by a minimized window of the caption, centred, with help", nullptr, {},
         [](HWND sheet) {
             HWND owner = GetWindow(sheet, GW_OWNER);
             wchar_t cls[32] = {};
             GetClassNameW(owner, cls, 32);
             EXPECT_STREQ(cls, L"QUIB_CLASS");
             wchar_t title[64] = {};
             GetWindowTextW(owner, title, 64);
             EXPECT_EQ(title, kSheet);
             EXPECT_TRUE(IsIconic(owner));
             RECT work, frame;
             SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
             GetWindowRect(sheet, &frame);
             // Equal margins mean centred. One pixel is allowed for an odd remainder: 601 spare
             // pixels split into 300 and 301.
             EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
             EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);

             click(sheet, IDHELP);
             // Asks for help on a single control, as F1 would; it is recorded with false, while
             // the Help button records the page's number with true.
             HELPINFO help = {sizeof help, HELPINFO_WINDOW, 1006, GetDlgItem(page(sheet), 1006), 0, {0, 0}};
             SendMessageW(page(sheet), WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
             // 1050 belongs to page 201, so this request must leave no entry in the record.
             help.iCtrlId = 1050; // not of this page
             SendMessageW(page(sheet), WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
             ASSERT_TRUE(selectPage(sheet, 3));
             // Help follows the page in front: index 3 gives 203.
             click(sheet, IDHELP);
             cancel(sheet);
         },
         false, {},
         [](const Settings&, const FakeShell&) {
             EXPECT_EQ(recordedHelp(), (std::vector<std::pair<int, bool>>{{200, true}, {1006, false}, {203, true}}));
         }},
    });
}

TEST_F(Sheet, BrowseButtons)
{
    run({
        {"the folder browser fills the temporary directory with its separator", nullptr, {},
         [&](HWND sheet) {
             driver.on(L"ディレクトリの高度な設定", [](HWND d) {
                 // Queued before the browse button is clicked, because that click returns only
                 // after the browser has closed.
                 whenOwnedShown(d, [](HWND browser) {
                     // TRUE says that the selection is given as a path string and not as an item
                     // list.
                     SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(L"C:\\windows"));
                     // Posted and not sent, so this step can return before the browser begins to
                     // close.
                     PostMessageW(browser, WM_COMMAND, IDOK, 0);
                 });
                 click(d, IDC_ADVANCED_BROWSE);
                 // The browser was given C:\windows without a separator; the closing backslash is
                 // added on the way into the field.
                 EXPECT_EQ(text(d, IDC_ADVANCED_TEMPORARY), L"C:\\windows\\");
                 click(d, IDOK);
             });
             click(page(sheet), IDC_SHEET_ADVANCED);
             ok(sheet);
         },
         true, {}, [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Temporary, "C:\\windows\\"); }},
        {"the log file dialog, cancelled, changes nothing and tells nothing",
         [](Settings& s, FakeShell&) { s.ErrorLog = 1, s.LogFileName = "C:\\old.log"; }, {},
         [](HWND sheet) {
             ASSERT_TRUE(selectPage(sheet, 1));
             // Found by its owner and not by its caption, so a wrong title fails the comparison
             // below instead of leaving the step waiting.
             whenOwnedShown(page(sheet), [](HWND save) {
                 wchar_t title[64] = {};
                 GetWindowTextW(save, title, 64);
                 EXPECT_STREQ(title, L"ログファイルを指定してください");
                 PostMessageW(save, WM_COMMAND, IDCANCEL, 0);
             });
             click(page(sheet), IDC_SHEET_LOG_BROWSE);
             EXPECT_EQ(text(page(sheet), IDC_SHEET_LOG_FILE), L"C:\\old.log");
             cancel(sheet);
         },
         false, {}, nullptr},
    });
}

TEST_F(Sheet, PicturesOfEveryPage)
{
    run({
        {"every page and the advanced dialog", nullptr, {},
         [&](HWND sheet) {
             // Indexes 0 to 4 give the pictures sheet-200 to sheet-204, named after the pages.
             for (int i = 0; i < 5; ++i) {
                 ASSERT_TRUE(selectPage(sheet, i));
                 photographSheet(sheet, "sheet-" + std::to_string(200 + i));
             }
             // The button for the advanced dialog is on the first page, so that page must be in
             // front again.
             ASSERT_TRUE(selectPage(sheet, 0));
             driver.on(L"ディレクトリの高度な設定", [](HWND d) {
                 photographSheet(d, "sheet-136");
                 click(d, IDCANCEL);
             });
             click(page(sheet), IDC_SHEET_ADVANCED);
             cancel(sheet);
         },
         false, {}, nullptr},
        {"the temporary sheet", [](Settings& s, FakeShell&) { s.temporaryMode = true, s.ConfirmTemporary = 0; }, {},
         [](HWND sheet) {
             photographSheet(sheet, "sheet-temporary");
             cancel(sheet);
         },
         false, {}, nullptr},
    });
}

} // namespace
