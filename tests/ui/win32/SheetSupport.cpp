// The shared pieces of the settings window and wizard tests.
#include "SheetSupport.h"

#include "ui/win32/WinDialogs.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>

namespace Lk::TestKit::Win32 {
namespace {

// The flag tells the two kinds of request apart: a control's id is recorded with false, a page's
// context number with true.
void controlHelp(HWND, int id) { recordedHelp().push_back({id, false}); }
void contextHelp(HWND, int context) { recordedHelp().push_back({context, true}); }

// Builds a folder tree that is never shown and looks among the children of its top items for the
// one whose path is C:\. If there is none, both strings stay empty, which SetUp checks.
LiteralPaths findLiteralPaths()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Ui::Win32::registerControls(instance, Ui::Win32::kTreeControl);
    HWND tree = CreateWindowExW(0, L"SHTreeCtrl", L"", WS_POPUP, 0, 0, 300, 400, nullptr, nullptr, instance, nullptr);
    LiteralPaths found;
    // The inner break leaves only the loop over the children; a filled windows path is what ends
    // this one.
    for (HTREEITEM top = TreeView_GetChild(tree, TreeView_GetRoot(tree)); top && found.windows.empty();
         top = TreeView_GetNextSibling(tree, top)) {
        // Has to come before the children are read, as the tree fills them in on expansion.
        expandTreeItem(tree, top);
        for (HTREEITEM c = TreeView_GetChild(tree, top); c; c = TreeView_GetNextSibling(tree, c)) {
            TreeView_SelectItem(tree, c);
            std::string path;
            if (Ui::Win32::treeFileSystemPath(tree, path) && path == "C:\\") {
                Ui::Win32::treeLiteralPath(tree, found.windows);
                found.windows += "windows/";
                // The parent of drive C: serves as the virtual folder, one without a file system
                // path.
                TreeView_SelectItem(tree, top);
                Ui::Win32::treeLiteralPath(tree, found.computer);
                break;
            }
        }
    }
    // The window goes first, since a window class cannot be unregistered while a window of it
    // exists.
    DestroyWindow(tree);
    Ui::Win32::unregisterControls(instance, Ui::Win32::kTreeControl);
    CoUninitialize();
    return found;
}

// A step waiting for its window; the timer's id is the key by which the callback finds its entry.
struct Waiting {
    std::wstring caption;
    HWND owner; // instead of the caption when set
    std::function<void(HWND)> step;
    UINT_PTR timer;
};
std::vector<Waiting> g_waiting;

// (owner, found): a visible dialog of this thread owned by the owner.
BOOL CALLBACK ownedBy(HWND window, LPARAM lParam)
{
    auto* search = reinterpret_cast<std::pair<HWND, HWND>*>(lParam);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (GetWindow(window, GW_OWNER) != search->first || !IsWindowVisible(window) || lstrcmpW(cls, L"#32770") != 0)
        return TRUE;
    search->second = window;
    return FALSE;
}

HWND ownedDialog(HWND owner)
{
    std::pair<HWND, HWND> search{owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), ownedBy, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

// Runs every 20 ms from whichever message loop is active, including a modal dialog's own, which is
// how a step can act while the call that opened the dialog is still blocked.
void CALLBACK lookForWindow(HWND, UINT, UINT_PTR timer, DWORD)
{
    auto it = std::find_if(g_waiting.begin(), g_waiting.end(), [&](const Waiting& w) { return w.timer == timer; });
    // A timer message already in the queue can still arrive after KillTimer, when its entry is
    // gone.
    if (it == g_waiting.end())
        return;
    HWND window = it->owner ? ownedDialog(it->owner) : FindWindowW(L"#32770", it->caption.c_str());
    // FindWindowW searches the whole desktop, so a dialog of the same title from another thread or
    // program is passed over and the wait goes on.
    if (!window || !IsWindowVisible(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        return;
    KillTimer(nullptr, timer);
    // The step is taken out and its entry erased before it runs: it may queue further steps or
    // open a dialog whose loop enters this function again, and either can change g_waiting and
    // invalidate the iterator.
    std::function<void(HWND)> step = std::move(it->step);
    g_waiting.erase(it);
    step(window);
}

} // namespace

void whenShown(const std::wstring& caption, std::function<void(HWND)> step)
{
    g_waiting.push_back({caption, nullptr, std::move(step), SetTimer(nullptr, 0, 20, lookForWindow)});
}

void whenOwnedShown(HWND owner, std::function<void(HWND)> step)
{
    // A page's dialogs are owned by the sheet: owners are top-level windows.
    g_waiting.push_back({L"", GetAncestor(owner, GA_ROOT), std::move(step), SetTimer(nullptr, 0, 20, lookForWindow)});
}

size_t stepsWaiting() { return g_waiting.size(); }

void pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HWND currentPage(HWND sheet) { return PropSheet_GetCurrentPageHwnd(sheet); }

int pageIndex(HWND sheet) { return static_cast<int>(PropSheet_HwndToIndex(sheet, currentPage(sheet))); }

bool selectPage(HWND sheet, int index) { return PropSheet_SetCurSel(sheet, nullptr, index) != FALSE; }

void photographSheet(HWND sheet, const std::string& name)
{
    // The X server draws after the windows painted: a moment for it.
    RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Five rounds of 40 ms, 200 ms in all, with paint messages handled in between.
    for (int i = 0; i < 5; ++i) {
        pump();
        Sleep(40);
    }
    photograph(sheet, name);
}

std::vector<std::pair<int, bool>>& recordedHelp()
{
    static std::vector<std::pair<int, bool>> help;
    return help;
}

void recordHelp()
{
    recordedHelp().clear();
    Ui::Win32::setHelpHandler(controlHelp);
    Ui::Win32::setContextHelpHandler(contextHelp);
}

// The process id keeps test runs going on at the same time apart. Both keys are created before the
// overrides, while HKEY_CURRENT_USER still means the real one.
ScratchRegistry::ScratchRegistry() : m_name(L"Software\\quib-sheet-test-" + std::to_wstring(GetCurrentProcessId()))
{
    RegCreateKeyExW(HKEY_CURRENT_USER, (m_name + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_user,
                    nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, (m_name + L"\\classes").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &m_classes, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, m_user);
    RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes);
}

ScratchRegistry::~ScratchRegistry()
{
    // The overrides must go first; otherwise the delete at the end would look for the scratch key
    // inside itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(m_user);
    RegCloseKey(m_classes);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_name.c_str());
}

bool ScratchRegistry::exists(const wchar_t* subkey) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_user, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void ScratchRegistry::create(const wchar_t* subkey) const
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(m_user, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// A missing value reads as 0, the same as a stored 0.
DWORD ScratchRegistry::dword(const wchar_t* subkey, const wchar_t* name) const
{
    DWORD value = 0, size = sizeof value;
    RegGetValueW(m_user, subkey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

const LiteralPaths& literalPaths()
{
    static const LiteralPaths paths = findLiteralPaths();
    return paths;
}

void SheetTest::SetUp()
{
    Ui::Win32::registerDialogClass(GetModuleHandleW(nullptr));
    ASSERT_FALSE(literalPaths().windows.empty()) << "no drive C: in the folder tree";
    // The settings are shared by the whole process, so they are copied here and put back in
    // TearDown.
    saved = settings();
    Settings& s = settings();
    s.temporaryMode = false;
    s.Path = "C:\\windows\\";
    s.LiteralPath = literalPaths().windows;
    s.Destination = 0;
    s.Temporary = "C:\\temp\\";
    s.ErrorLog = 0;
    s.LogFileName.clear();
    s.ContextMenu = s.DragDropMenu = 0;
    s.Associations = 0xFFF;
    recordHelp();
}

void SheetTest::TearDown()
{
    // Both queues must be empty: a step left over means its window never appeared, so its checks
    // never ran.
    EXPECT_EQ(driver.pendingSteps() + stepsWaiting(), 0u) << "a window the case waited for never came up";
    settings() = saved;
    Ui::Win32::setHelpHandler(nullptr);
    Ui::Win32::setContextHelpHandler(nullptr);
}

std::vector<std::wstring> SheetTest::boxTexts() const
{
    std::vector<std::wstring> texts;
    for (const auto& box : driver.boxes())
        texts.push_back(box.text);
    return texts;
}

// Builds the expanding notification by hand and sends it to the tree control itself, which does
// the filling. The item's parameter is fetched first so that the notification carries it.
void expandTreeItem(HWND tree, HTREEITEM item)
{
    NMTREEVIEWW n = {};
    n.hdr = {tree, 0, TVN_ITEMEXPANDINGW};
    n.action = TVE_EXPAND;
    n.itemNew.hItem = item;
    n.itemNew.mask = TVIF_PARAM;
    TreeView_GetItem(tree, &n.itemNew);
    SendMessageW(tree, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

} // namespace Lk::TestKit::Win32
