// What the settings window and the first-run wizard share: the owner
// window, the centring callback, running a sheet, and showing the page
// rules' state in the controls.
#include "ui/ResourceIds.h"
#include "ui/SheetIds.h"
#include "ui/win32/SettingsWindows.h"

#include "Application/Settings.h"

#include <commctrl.h>

#include <algorithm>

namespace Lk::Ui::Win32 {
namespace {

// Runs a property sheet under a minimised owner window and keeps its controls in step with the
// settings model. runSheet turns each PageState into a page record, and pageState fetches it back
// from the dialog once WM_INITDIALOG has stored it. handlePageMessage then routes messages: tree
// notifications to the tree, clicks on rule controls to the model, the rest to the page's own
// handlers. The sheet window is subclassed for centring through one global procedure pointer, so
// two sheets must not be open at once. The owner window has to be created before the sheet and
// destroyed after it.
constexpr wchar_t kOwnerClass[] = L"QUIB_CLASS";
// A window property with this name marks a sheet that has been centred, so later activations leave
// it where the user has moved it.
constexpr wchar_t kCentredProperty[] = L"quib.centred";

WNDPROC g_sheetProc = nullptr; // one sheet at a time
// Posted when the sheet is initialised: the sheet may have been activated
// while it was created, before it was subclassed; it is centred and brought
// to the front then at the latest.
constexpr UINT kActivateSheet = WM_APP + 1;

void defaultContextHelp(HWND owner, int context)
{
    WinHelpW(owner, wide(settings().helpFile).c_str(), HELP_CONTEXT, static_cast<ULONG_PTR>(context));
}

// Never null, because setContextHelpHandler puts the default back when it is given null.
// openHelpContext can therefore call it unchecked.
ContextHelpHandler g_contextHelp = defaultContextHelp;

void centreInWorkArea(HWND window)
{
    RECT work, frame;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || !GetWindowRect(window, &frame))
        return;
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Half of the free space goes on each side. In a work area of 1920 by 1040 starting at (0, 0),
    // a sheet of 400 by 300 lands at (760, 370). The flags keep its size, its place in the window
    // order and the current activation.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK centringProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC base = g_sheetProc;
    bool first = !GetPropW(sheet, kCentredProperty);
    // Whichever comes first, a real activation or the posted message, does the centring. The other
    // then finds the property set and skips it.
    if (message == kActivateSheet || (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE)) {
        if (first) {
            SetPropW(sheet, kCentredProperty, reinterpret_cast<HANDLE>(1));
            centreInWorkArea(sheet);
        }
        if (message == kActivateSheet) {
            SetForegroundWindow(sheet);
            // The private message ends here, since the sheet's own procedure has no use for it.
            return 0;
        }
    } else if (message == WM_NCDESTROY) {
        // Properties must be removed before their window is gone, and this is the last message it
        // receives. It still goes on to the base procedure below.
        RemovePropW(sheet, kCentredProperty);
    }
    return CallWindowProcW(base, sheet, message, wParam, lParam);
}

const Page* findPage(int pageId)
{
    // Searches the settings pages for normal mode and the wizard pages, so one lookup by id serves
    // both sheets. The result points into those lists and must not be freed.
    for (const auto* pages : {&settingsPages(false), &wizardPages()})
        for (const Page& page : *pages)
            if (page.id == pageId)
                return &page;
    return nullptr;
}

} // namespace

void setContextHelpHandler(ContextHelpHandler handler) { g_contextHelp = handler ? handler : defaultContextHelp; }

void openHelpContext(HWND owner, int context) { g_contextHelp(owner, context); }

HWND createOwnerWindow(HINSTANCE instance, const std::string& title)
{
    // The class must be registered before a window of it can be created. If the creation fails,
    // the null owner is passed on and destroyOwnerWindow copes with it.
    registerMainClass(instance);
    HWND owner = createSheetOwner(instance, title);
    if (owner)
        ShowWindow(owner, SW_SHOWMINIMIZED);
    return owner;
}

void destroyOwnerWindow(HINSTANCE instance, HWND owner)
{
    if (owner)
        DestroyWindow(owner);
    // The owner's quit message is meant for nobody: a run that showed the
    // temporary settings still shows its own windows afterwards.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    // A class can be unregistered only when none of its windows exist, so this has to follow
    // DestroyWindow.
    UnregisterClassW(kOwnerClass, instance);
}

int CALLBACK sheetCallback(HWND sheet, UINT message, LPARAM)
{
    if (message == PSCB_INITIALIZED) {
        // Replaces the sheet's window procedure and keeps the old one, to which centringProc
        // passes on what it doesn't finish itself.
        g_sheetProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(centringProc)));
        PostMessageW(sheet, kActivateSheet, 0, 0);
    }
    return 0;
}

INT_PTR runSheet(HINSTANCE instance, HWND owner, DWORD flags, const std::string& caption,
                 std::vector<PageState>& pages, DLGPROC proc, bool iconsPerPage)
{
    // The elements start out zeroed, so fields that are not set below are 0. The vector has its
    // final size from the start.
    std::vector<PROPSHEETPAGEW> records(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        PROPSHEETPAGEW& p = records[i];
        p.dwSize = sizeof p;
        p.dwFlags = pages[i].id == IDD_WIZARD_DONE ? 0 : PSP_HASHELP; // the wizard's last page has no Help
        p.hInstance = instance;
        p.pszTemplate = MAKEINTRESOURCEW(pages[i].id);
        if (iconsPerPage) {
            p.dwFlags |= PSP_USEICONID;
            // Icon ids run parallel to page ids: the page two ids after IDD_PAGE_DIRECTORY gets
            // the icon two ids after IDI_PAGE_DIRECTORY.
            p.pszIcon = MAKEINTRESOURCEW(IDI_PAGE_DIRECTORY + (pages[i].id - IDD_PAGE_DIRECTORY));
        }
        p.pfnDlgProc = proc;
        p.lParam = reinterpret_cast<LPARAM>(&pages[i]);
    }
    // Must be a named variable, because the header keeps only a pointer to its characters until
    // PropertySheetW returns.
    std::wstring title = wide(caption);
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP | PSH_USEICONID | PSH_USECALLBACK | flags;
    header.hwndParent = owner;
    header.hInstance = instance;
    header.pszIcon = MAKEINTRESOURCEW(IDI_QUIB);
    header.pszCaption = title.c_str();
    header.nPages = static_cast<UINT>(records.size());
    header.ppsp = records.data();
    header.pfnCallback = sheetCallback;
    return PropertySheetW(&header);
}

PageState* pageState(HWND page, UINT message, LPARAM lParam)
{
    // For a property sheet page, lParam is the page record and not the state itself. The PageState
    // address that runSheet stored is that record's own lParam.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
    return reinterpret_cast<PageState*>(GetWindowLongPtrW(page, DWLP_USER));
}

INT_PTR pageResult(HWND page, LONG_PTR result)
{
    // A dialog procedure can't return a notification's result directly. The value goes into
    // DWLP_MSGRESULT, and TRUE says that it is valid.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

void showControls(HWND page, const SettingsSheet& model, int pageId)
{
    if (const Page* p = findPage(pageId)) {
        for (const PageControl& c : p->controls) {
            CheckDlgButton(page, c.id, model.checked(c.id) ? BST_CHECKED : BST_UNCHECKED);
            EnableWindow(GetDlgItem(page, c.id), model.enabled(c.id));
        }
    }
    // The list covers the controls of both sheets, so a page normally has only some of them. Those
    // it lacks are skipped.
    for (int id : {IDC_SHEET_TREE, IDC_WIZARD_TREE, IDC_SHEET_LOG_FILE, IDC_SHEET_LOG_BROWSE})
        if (HWND control = GetDlgItem(page, id))
            EnableWindow(control, model.enabled(id));
}

FolderChoice treeChoice(HWND tree)
{
    FolderChoice choice;
    choice.hasPath = treeFileSystemPath(tree, choice.path);
    choice.hasLiteralPath = treeLiteralPath(tree, choice.literalPath);
    return choice;
}

void selectStoredFolder(HWND tree)
{
    SendMessageW(tree, kTreeSelectLiteralPath, 0, reinterpret_cast<LPARAM>(settings().LiteralPath.c_str()));
}

bool refuse(UserInterface& ui, const std::optional<Refusal>& refusal)
{
    if (!refusal)
        return false;
    ui.showMessage(refusal->text, refusal->caption, Icon::Warning, Buttons::Ok);
    return true;
}

bool clickPageControl(HWND page, PageState& state, int id)
{
    const Page* p = findPage(state.id);
    if (!p || std::none_of(p->controls.begin(), p->controls.end(), [id](const PageControl& c) { return c.id == id; }))
        return false;
    SettingsSheet& model = state.sheet->model;
    int treeId = state.id == IDD_WIZARD_DIRECTORY ? IDC_WIZARD_TREE : IDC_SHEET_TREE;
    // The tree's current folder goes into the model before the click, so the rules judge the click
    // against what the user sees selected.
    if (HWND tree = GetDlgItem(page, treeId))
        model.chooseFolder(treeChoice(tree));
    std::optional<Refusal> refusal = model.click(id);
    // A click can change other controls as well, or be undone by a refusal, so the whole page is
    // refreshed from the model before the message appears.
    showControls(page, model, state.id);
    if (refuse(state.sheet->ui, refusal)) // the fixed directory is back: it gets the focus
        SetFocus(GetDlgItem(page, state.id == IDD_WIZARD_DIRECTORY ? 3050 : 1000));
    return true;
}

INT_PTR handlePageMessage(const PageHandlers& handlers, HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    PageState* state = pageState(page, message, lParam);
    // Messages sent before WM_INITDIALOG find no state yet and are left to the default handling.
    if (!state)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        handlers.init(page, *state);
        return TRUE;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        HWND tree = GetDlgItem(page, state->id == IDD_WIZARD_DIRECTORY ? IDC_WIZARD_TREE : IDC_SHEET_TREE);
        if (tree && header->hwndFrom == tree) // the tree answers its own notifications
            return pageResult(page, SendMessageW(tree, WM_NOTIFY, wParam, lParam));
        // Clears what an earlier notification may have left, so a handler that sets no result
        // answers 0, which allows the action.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return handlers.notify(page, *state, header);
    }
    case WM_COMMAND:
        // Other notifications, such as text changes, share WM_COMMAND. Only clicks go on to the
        // rules and then to the page's own command handler, which may be null.
        if (HIWORD(wParam) != BN_CLICKED)
            break;
        if (clickPageControl(page, *state, LOWORD(wParam)))
            return TRUE;
        return handlers.command && handlers.command(page, *state, LOWORD(wParam)) ? TRUE : FALSE;
    }
    return FALSE;
}

} // namespace Lk::Ui::Win32
