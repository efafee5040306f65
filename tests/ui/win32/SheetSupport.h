// What the tests of the settings window and the wizard share: the sheet's
// buttons and pages, the recorded help, a throw-away registry, and the
// literal paths of real folders in Wine's shell namespace.
#pragma once

#include "DialogDriver.h"
#include "../FakeShell.h"

#include "Application/Settings.h"
#include "ui/win32/SettingsWindows.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <prsht.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Lk::TestKit::Win32 {

// The wizard's buttons.
constexpr int kBack = 0x3023, kNext = 0x3024, kFinish = 0x3025;

HWND currentPage(HWND sheet);
int pageIndex(HWND sheet);
// Another tab, as a click on it: false when the page refused to be left.
bool selectPage(HWND sheet, int index);

// Runs `step` on the visible dialog of this thread titled `caption` once it
// is up. A property sheet may be activated while it is created, before it
// has its caption, so it is looked for rather than waited for by activation.
void whenShown(const std::wstring& caption, std::function<void(HWND)> step);
// The same for the dialog that `owner` opens (a system dialog, whose caption is the system's).
void whenOwnedShown(HWND owner, std::function<void(HWND)> step);
size_t stepsWaiting();

// Expands a tree item as the user does: the tree loads the branch.
void expandTreeItem(HWND tree, HTREEITEM item);

// Handles what is posted to this thread (the wizard's buttons are set by a posted message).
void pump();

// With QUIB_SHOTS set, a picture of the whole window, its pages drawn first.
void photographSheet(HWND sheet, const std::string& name);

// Help as the pages ask for it: (control id or help context, true for a context).
std::vector<std::pair<int, bool>>& recordedHelp();
void recordHelp();

// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT of this process below a scratch key for its lifetime.
class ScratchRegistry {
public:
    ScratchRegistry();
    ~ScratchRegistry();
    bool exists(const wchar_t* subkey) const;
    void create(const wchar_t* subkey) const;
    DWORD dword(const wchar_t* subkey, const wchar_t* name) const;

private:
    std::wstring m_name;
    HKEY m_user = nullptr, m_classes = nullptr;
};

// The literal paths of a virtual folder (the computer) and of C:\windows.
struct LiteralPaths {
    std::string computer, windows;
};
const LiteralPaths& literalPaths();

// The user interface of a run with real message boxes; the sheets are the test's business.
class BoxUi : public Ui::Win32::DialogUi {
public:
    BoxUi() : DialogUi(GetModuleHandleW(nullptr)) {}
    bool showSettingsWindow() override { return false; }
    void runFirstRunWizard() override {}
};

// A sheet or wizard test: the settings of one known state, the fake shell,
// the driver; message boxes answered as queued and their texts compared.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Queues the answer to a message box titled `caption`.
    void answer(const wchar_t* caption, int button = IDOK) { driver.answer(caption, button); }
    std::vector<std::wstring> boxTexts() const;
    // Runs each case from the settings as the fixture left them: what is
    // given, the message boxes' answers queued, `open(case)` shows the window
    // (its act runs on it), then the boxes' texts and what the case checks.
    template <typename Case, typename Open>
    void runCases(const std::vector<Case>& cases, Open open)
    {
        const Settings base = settings();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            settings() = base;
            shell = FakeShell();
            recordHelp();
            if (c.given)
                c.given(settings(), shell);
            for (const auto& [caption, button] : c.answers)
                answer(caption, button);
            size_t before = driver.boxes().size();
            open(c);
            std::vector<std::wstring> texts = boxTexts();
            EXPECT_EQ(std::vector<std::wstring>(texts.begin() + static_cast<ptrdiff_t>(before), texts.end()), c.boxes);
            EXPECT_EQ(driver.pendingSteps() + stepsWaiting(), 0u);
            if (c.then)
                c.then(settings(), shell);
        }
    }

    Settings saved;
    DialogDriver driver;
    FakeShell shell;
    BoxUi ui;
};

} // namespace Lk::TestKit::Win32
