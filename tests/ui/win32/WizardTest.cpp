// The first-run wizard driven in process: one table per page (what the user
// does → the buttons, the messages, the shell operations called through the
// recording fake, what the settings hold), and the way through all pages.
#include "SheetSupport.h"

#include "ui/SheetIds.h"

#include <functional>

using namespace Lk;
using namespace Lk::TestKit::Win32;
using Lk::TestKit::FakeShell;

namespace {

// Drives the real wizard inside the test process and checks what it leaves behind. A test hands
// its table to `run`, which queues a case's act for the wizard's window and then opens the wizard;
// the act clicks through the pages and must end by closing the window, because the checks follow
// only when that call returns. Settings and the fake shell start afresh for each case, so cases
// don't build on each other. Within a case the effects add up page by page, since leaving a page
// already applies it, and a later Cancel does not take that back.
constexpr uint32_t M = 0x80000000u;
const std::wstring kWizard = L"quib 初期設定ウィザード";
// The calls made on leaving page 2 with its four boxes ticked, in the order the fake records them.
const std::vector<std::string> kAllOn = {"shortcut desktop on", "shortcut sendto on", "handler ctx on", "handler dnd on"};

// One row of a table. `runCases` is a template that reads `what`, `given`, `answers`, `boxes` and
// `then` by name, so these names must stay; `act` is used by `run` alone.
struct Case {
    const char* what;
    // Runs after the reset and before the wizard opens, so the pages start from what it sets;
    // nullptr keeps the fixture's state.
    std::function<void(Settings&, FakeShell&)> given;
    std::vector<std::pair<const wchar_t*, int>> answers; // message boxes to come: caption, button
    std::function<void(HWND wizard)> act;
    // Compared as a whole: an empty list asserts that no message box came up.
    std::vector<std::wstring> boxes; // their texts, in order
    // Runs after the wizard has closed; nullptr checks nothing beyond the boxes and the steps left
    // over.
    std::function<void(const Settings&, const FakeShell&)> then;
};

class Wizard : public SheetTest {
protected:
    void run(const std::vector<Case>& cases)
    {
        runCases(cases, [&](const Case& c) {
            // Has to come before the wizard is opened: the next call does not return until the act
            // has closed the window.
            whenShown(kWizard, c.act);
            Ui::Win32::runFirstRunWizard(GetModuleHandleW(nullptr), shell, ui);
        });
    }
};

void next(HWND wizard) { click(wizard, kNext); }
void back(HWND wizard) { click(wizard, kBack); }
// Ask again after each change of page; a handle kept from before belongs to the page that was
// left.
HWND page(HWND wizard) { return currentPage(wizard); }
// Forward to page `index` with everything as proposed.
void forwardTo(HWND wizard, int index)
{
    // Every page on the way must let Next through, or the loop does not end. Pages passed are
    // applied: going to 3 performs the shell operations of page 2, and boxes they raise need
    // queued answers.
    while (pageIndex(wizard) < index)
        next(wizard);
}

// The buttons that can be pressed: Back, Next, Finish, Help.
std::string buttons(HWND wizard)
{
    pump();
    std::string out;
    // The first element spells out std::pair because the list's type is deduced from it alone. The
    // order here fixes the order of the letters, as in "BNH".
    for (auto [id, name] : {std::pair{kBack, "B"}, {kNext, "N"}, {kFinish, "F"}, {IDHELP, "H"}}) {
        HWND b = GetDlgItem(wizard, id);
        // A missing, a hidden and a disabled button all count as absent, so the result does not
        // tell them apart.
        if (b && IsWindowVisible(b) && IsWindowEnabled(b))
            out += name;
    }
    return out;
}

TEST_F(Wizard, WelcomeAndDonePages)
{
    run({
        {"through every page: the buttons, the help, the help file at the end", nullptr, {},
         [](HWND w) {
             EXPECT_EQ(text(w, IDCANCEL), L"閉じる");
             // Indexed by page: the first has no Back, the last has Finish in place of Next and no
             // Help.
             const char* expected[] = {"NH", "BNH", "BNH", "BNH", "BF"};
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(pageIndex(w), i);
                 EXPECT_EQ(buttons(w), expected[i]) << i;
                 // The last page offers neither Help nor Next, so both are clicked on pages 0 to 3
                 // only.
                 if (i < 4) {
                     click(w, IDHELP);
                     next(w);
                 }
             }
             click(w, kFinish);
         },
         {},
         [](const Settings& s, const FakeShell& f) {
             // Pages 0 to 3 give contexts 300 to 303, one for each Help click; context 5 follows
             // without such a click, at the end of the run.
             EXPECT_EQ(recordedHelp(), (std::vector<std::pair<int, bool>>{
                                           {300, true}, {301, true}, {302, true}, {303, true}, {5, true}}));
             EXPECT_EQ(f.calls, kAllOn); // the associations asked for nothing new
             EXPECT_EQ(s.Path, "C:\\windows\\");
             EXPECT_EQ(s.ContextMenu, 1u);
         }},
        {"closing on the first page leaves the shell and the settings alone", nullptr, {},
         [](HWND w) { click(w, IDCANCEL); }, {},
         [](const Settings& s, const FakeShell& f) {
             EXPECT_TRUE(f.calls.empty());
             EXPECT_TRUE(recordedHelp().empty());
             EXPECT_EQ(s.ContextMenu, 0u);
         }},
    });
}

TEST_F(Wizard, DirectoryPage)
{
    const LiteralPaths& literal = literalPaths();
    run({
        {"leaving stores the folder and the choice", nullptr, {},
         [](HWND w) {
             next(w);
             HWND p = page(w);
             EXPECT_TRUE(isChecked(p, 3050));
             EXPECT_TRUE(enabled(p, IDC_WIZARD_TREE));
             click(p, 3051);
             EXPECT_FALSE(enabled(p, IDC_WIZARD_TREE));
             back(w); // either way
             click(w, IDCANCEL);
         },
         {},
         [&](const Settings& s, const FakeShell&) {
             EXPECT_EQ(s.Destination, 1u);
             // The folder is kept although the choice made was 3051, which disables the tree.
             EXPECT_EQ(s.Path, "C:\\windows\\");
             EXPECT_EQ(s.LiteralPath, literal.windows);
         }},
        {"a virtual folder is refused: the fixed directory comes back, the page stays",
         [&](Settings& s, FakeShell&) { s.LiteralPath = literal.computer, s.Path.clear(); },
         {{L"ディレクトリ選択エラー", IDOK}, {L"ディレクトリ選択エラー", IDOK}},
         [](HWND w) {
             next(w);
             HWND p = page(w);
             click(p, 3052);
             EXPECT_TRUE(isChecked(p, 3050));
             EXPECT_FALSE(isChecked(p, 3052));
             // The second of the two queued answers is for this Next; the first was used up by the
             // click on 3052.
             next(w);
             EXPECT_EQ(pageIndex(w), 1);
             click(w, IDCANCEL);
         },
         {L"ファイルシステムに実在するディレクトリを指定してください。",
          L"ファイルシステムに実在するディレクトリを指定してください。"},
         [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.Path, ""); }},
    });
}

TEST_F(Wizard, ShellPage)
{
    const std::wstring question = L"デスクトップにショートカットを作らない場合は、環境設定を行うために quib "
                                  L"本体を起動する必要があります。よろしいですか？";
    run({
        {"everything is proposed and done on Next",
         [](Settings& s, FakeShell&) { s.ContextForAll = 0; }, {},
         [](HWND w) {
             forwardTo(w, 2);
             for (int id : {3100, 3101, 3102, 3103})
                 EXPECT_TRUE(isChecked(page(w), id)) << id;
             next(w);
             click(w, IDCANCEL);
         },
         {},
         [](const Settings& s, const FakeShell& f) {
             EXPECT_EQ(f.calls, kAllOn);
             EXPECT_EQ(s.ContextMenu, 1u);
             EXPECT_EQ(s.DragDropMenu, 1u);
             EXPECT_EQ(s.ContextForAll, 0u); // not the wizard's
         }},
        {"no desktop shortcut: asked; No stays with nothing done, Yes goes on", nullptr,
         {{L"確認", IDNO}, {L"確認", IDYES}},
         [](HWND w) {
             forwardTo(w, 2);
             click(page(w), 3100);
             click(page(w), 3103);
             next(w);
             EXPECT_EQ(pageIndex(w), 2);
             next(w);
             EXPECT_EQ(pageIndex(w), 3);
             click(w, IDCANCEL);
         },
         {question, question},
         [](const Settings& s, const FakeShell& f) {
             // Each operation appears once although Next was pressed twice, which proves that the
             // answer No came before any of them. The cleared 3100 is recorded as an "off" call,
             // the cleared 3103 leaves no entry.
             EXPECT_EQ(f.calls, (std::vector<std::string>{"shortcut desktop off", "shortcut sendto on",
                                                          "handler ctx on"}));
             EXPECT_EQ(s.DragDropMenu, 0u);
         }},
        {"going back asks nothing and still performs the operations", nullptr, {},
         [](HWND w) {
             forwardTo(w, 2);
             click(page(w), 3100);
             back(w);
             EXPECT_EQ(pageIndex(w), 1);
             click(w, IDCANCEL);
         },
         {},
         [](const Settings&, const FakeShell& f) {
             EXPECT_EQ(f.calls, (std::vector<std::string>{"shortcut desktop off", "shortcut sendto on",
                                                          "handler ctx on", "handler dnd on"}));
         }},
        {"a handler that cannot be registered is told and stays off",
         [](Settings&, FakeShell& f) { f.handlersWork = false; }, {{L"エラー", IDOK}, {L"エラー", IDOK}},
         [](HWND w) {
             // Reaching page 3 shows that a failed handler does not hold the page; each of the two
             // handlers raises its own box.
             forwardTo(w, 3);
             click(w, IDCANCEL);
         },
         {L"シェル統合操作が失敗しました。", L"シェル統合操作が失敗しました。"},
         [](const Settings& s, const FakeShell&) { EXPECT_EQ(s.ContextMenu, 0u); }},
    });
}

TEST_F(Wizard, AssociationPage)
{
    run({
        {"leaving backwards applies the associations already",
         [](Settings& s, FakeShell&) { s.Associations = 0x2; }, {},
         [](HWND w) {
             forwardTo(w, 3);
             HWND p = page(w);
             EXPECT_FALSE(isChecked(p, 3150));
             EXPECT_FALSE(enabled(p, 3152));
             click(p, 3150);
             EXPECT_TRUE(enabled(p, 3152));
             back(w);
             click(w, IDCANCEL);
         },
         {},
         [](const Settings& s, const FakeShell& f) {
             // Skips the four shell operations that page 2 performed on the way here, leaving
             // those of this page.
             EXPECT_EQ(std::vector<std::string>(f.calls.begin() + 4, f.calls.end()),
                       (std::vector<std::string>{"associate 1", "notify"}));
             // Group bit 0x2 was set with the master off; ticking 3150 adds the top bit, giving
             // 0x80000002.
             EXPECT_EQ(s.Associations, M | 0x2);
         }},
        {"clearing the last group clears the master; a failure is told",
         [](Settings& s, FakeShell& f) {
             s.Associations = M | 0x1;
             f.failingGroups = {0};
         },
         {{L"エラー", IDOK}},
         [](HWND w) {
             forwardTo(w, 3);
             HWND p = page(w);
             // Group 0 is the only one set in 0x80000001, so clearing it leaves no group and the
             // master goes off with it.
             click(p, 3151);
             EXPECT_FALSE(isChecked(p, 3150));
             EXPECT_FALSE(enabled(p, 3151));
             next(w);
             click(w, IDCANCEL);
         },
         {L"関連付け操作が失敗しました。"},
         [](const Settings& s, const FakeShell& f) {
             EXPECT_EQ(f.calls.back(), "restore 0");
             // From 0x80000001 the top bit is gone, while bit 0 stays because restoring group 0
             // failed.
             EXPECT_EQ(s.Associations, 0x1u); // the master as asked, the group as reached
         }},
    });
}

TEST_F(Wizard, PicturesOfEveryPage)
{
    run({
        {"every page", nullptr, {},
         [](HWND w) {
             for (int i = 0; i < 5; ++i) {
                 // Names run from wizard-300 to wizard-304, one for each page index.
                 photographSheet(w, "wizard-" + std::to_string(300 + i));
                 if (i < 4)
                     next(w);
             }
             click(w, IDCANCEL);
         },
         {}, nullptr},
    });
}

} // namespace
