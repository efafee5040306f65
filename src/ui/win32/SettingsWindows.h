// The settings window (a property sheet over the settings pages' rules) and
// the first-run wizard, with the pieces the two share: the invisible owner
// window, centring on first activation, the folder tree's choice and the
// controls shown from the page rules.
#pragma once

#include "ui/SettingsPages.h"
#include "ui/win32/WinDialogs.h"

#include <prsht.h>

namespace Lk::Ui::Win32 {

// False when the sheet was closed with Cancel (also after the clear page's actions).
bool showSettingsWindow(HINSTANCE instance, ShellOperations& ops, UserInterface& ui);
void runFirstRunWizard(HINSTANCE instance, ShellOperations& ops, UserInterface& ui);

// Help contexts of the pages' Help buttons and of the wizard's end; the
// program opens the help file there, tests record.
using ContextHelpHandler = void (*)(HWND owner, int context);
void setContextHelpHandler(ContextHelpHandler handler);
void openHelpContext(HWND owner, int context);

// ---- shared by the two sheets ----------------------------------------------

// What every page of one sheet works on.
struct SheetState {
    SheetState(HINSTANCE instance, ShellOperations& ops, UserInterface& ui) : instance(instance), model(ops), ui(ui) {}
    HINSTANCE instance;
    SettingsSheet model;
    UserInterface& ui;
    bool cancelled = false;
};
// One page: its dialog id and its sheet (the lParam of its page record).
struct PageState {
    SheetState* sheet;
    int id;
};

// The invisible QUIB_CLASS window that owns a sheet (registered with it),
// shown minimized so that the sheet has a taskbar entry.
HWND createOwnerWindow(HINSTANCE instance, const std::string& title);
void destroyOwnerWindow(HINSTANCE instance, HWND owner);
// The sheet callback: centres the sheet in the work area on its first activation.
int CALLBACK sheetCallback(HWND sheet, UINT message, LPARAM lParam);
// Runs the sheet over the pages (each page record gets its PageState).
INT_PTR runSheet(HINSTANCE instance, HWND owner, DWORD flags, const std::string& caption,
                 std::vector<PageState>& pages, DLGPROC proc, bool iconsPerPage);

// The page's state from WM_INITDIALOG on.
PageState* pageState(HWND page, UINT message, LPARAM lParam);
// A notification's answer (DWLP_MSGRESULT).
INT_PTR pageResult(HWND page, LONG_PTR result);
// Check marks and enabling of the page's controls from the rules.
void showControls(HWND page, const SettingsSheet& model, int pageId);
// The tree's selection as the rules take it.
FolderChoice treeChoice(HWND tree);
// The tree selects what it can of the stored literal path.
void selectStoredFolder(HWND tree);
// A refusal shown as its message; true when there was one.
bool refuse(UserInterface& ui, const std::optional<Refusal>& refusal);
// A click on one of the page's check boxes or radio buttons; true when it was one.
bool clickPageControl(HWND page, PageState& state, int id);

// What a page does of its own; the rest every page shares.
struct PageHandlers {
    void (*init)(HWND page, PageState& state);
    // A property-sheet notification; the result is reset to 0 (allow) before.
    INT_PTR (*notify)(HWND page, PageState& state, const NMHDR* header);
    // A click on a button that is not one of the page rules' controls; true when handled.
    bool (*command)(HWND page, PageState& state, int id);
};
// The dialog procedure of a page: its state, the tree's own notifications
// forwarded to the tree, the rules' controls, then the page's handlers.
INT_PTR handlePageMessage(const PageHandlers& handlers, HWND page, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Lk::Ui::Win32
