// The first-run wizard: pages 300 to 304 over the settings pages' rules.
// The shell operations of a page run whenever it is left, forwards or
// backwards; the wizard cannot be cancelled, only closed, and the caller
// saves the settings whichever way it ended.
#include "ui/SheetIds.h"
#include "ui/win32/SettingsWindows.h"

#include "Application/Settings.h"

#include <commctrl.h>
#include <objbase.h>

namespace Lk::Ui::Win32 {
namespace {

// Runs the wizard as a property sheet whose pages use one dialog procedure and one SheetState.
// runFirstRunWizard builds that state, gives each page a PageState pointing at it and runs the
// sheet. initPage then fills a page from the shared model, and notify sets the frame's buttons and
// routes Next and Back to leavePage, which passes the page's choice to the model and can hold the
// page.
constexpr const char* kNoDesktopShortcutQuestion =
    "デスクトップにショートカットを作らない場合は、環境設定を行うために quib 本体を起動する必要があります。よろしいですか？";

DWORD buttonsOf(int pageId)
{
    switch (pageId) {
    case IDD_WIZARD_WELCOME:
        return PSWIZB_NEXT;
    case IDD_WIZARD_DONE:
        return PSWIZB_BACK | PSWIZB_FINISH;
    default:
        return PSWIZB_BACK | PSWIZB_NEXT;
    }
}

void initPage(HWND page, PageState& state)
{
    SettingsSheet& model = state.sheet->model;
    std::optional<Refusal> refusal;
    if (state.id == IDD_WIZARD_WELCOME) {
        setItemText(GetParent(page), IDCANCEL, "閉じる"); // closed, never cancelled
    } else if (state.id == IDD_WIZARD_DIRECTORY) {
        HWND tree = GetDlgItem(page, IDC_WIZARD_TREE);
        // The stored folder is selected first because openFolderPage is given whatever the tree
        // has selected at that moment.
        selectStoredFolder(tree);
        refusal = model.openFolderPage(IDD_WIZARD_DIRECTORY, treeChoice(tree));
    }
    showControls(page, model, state.id);
    refuse(state.sheet->ui, refusal);
}

// Leaving a page in either direction; false keeps it.
bool leavePage(HWND page, PageState& state, bool forward)
{
    SettingsSheet& model = state.sheet->model;
    UserInterface& ui = state.sheet->ui;
    switch (state.id) {
    case IDD_WIZARD_DIRECTORY:
        model.chooseFolder(treeChoice(GetDlgItem(page, IDC_WIZARD_TREE)));
        return !refuse(ui, model.leaveWizardFolderPage());
    case IDD_WIZARD_SHELL:
        // Asked only on the way forward, and before leaveWizardShellPage, so an answer other than
        // Yes keeps the page with no shell operation run.
        if (forward && !model.checked(3100) &&
            ui.showMessage(kNoDesktopShortcutQuestion, Caption::Confirm, Icon::Question, Buttons::YesNo) != Answer::Yes)
            return false;
        model.leaveWizardShellPage(ui);
        return true;
    case IDD_WIZARD_ASSOCIATE:
        model.leaveWizardAssociationPage(ui);
        return true;
    }
    return true;
}

INT_PTR notify(HWND page, PageState& state, const NMHDR* header)
{
    switch (header->code) {
    case PSN_SETACTIVE:
        // The buttons belong to the frame, not the page, so each activation sets them again;
        // otherwise those of the page before would stay.
        PropSheet_SetWizButtons(GetParent(page), buttonsOf(state.id));
        return TRUE;
    case PSN_WIZNEXT:
    case PSN_WIZBACK:
        // A result of -1 holds the sheet on this page, 0 lets it move.
        return pageResult(page, leavePage(page, state, header->code == PSN_WIZNEXT) ? 0 : -1);
    // Finish bypasses leavePage, which has no work for the last page, the only one offering this
    // button.
    case PSN_WIZFINISH:
        openHelpContext(page, 5);
        return pageResult(page, FALSE);
    case PSN_HELP:
        openHelpContext(page, state.id);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK pageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    static const PageHandlers handlers = {initPage, notify, nullptr};
    return handlePageMessage(handlers, page, message, wParam, lParam);
}

} // namespace

void runFirstRunWizard(HINSTANCE instance, ShellOperations& ops, UserInterface& ui)
{
    constexpr const char* kTitle = "quib 1.5.2 初期設定ウィザード";
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // the folder tree
    HWND owner = createOwnerWindow(instance, kTitle);
    {
        // The inner scope ends the sheet's state before its owner window is destroyed and COM is
        // released.
        SheetState sheet(instance, ops, ui);
        std::vector<PageState> pages;
        for (const Page& page : wizardPages())
            pages.push_back({&sheet, page.id});
        registerControls(instance, kTreeControl);
        runSheet(instance, owner, PSH_WIZARD, kTitle, pages, pageProc, false);
        unregisterControls(instance, kTreeControl);
    }
    destroyOwnerWindow(instance, owner);
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(com))
        CoUninitialize();
}

} // namespace Lk::Ui::Win32
