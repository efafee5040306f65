// The settings window: a property sheet of the pages 200 to 204 (200 and
// 201 in temporary mode) over the settings pages' rules, and dialog 136,
// the advanced directory settings. Pages copy their controls into the
// settings when the sheet's OK applies them; the caller saves.
#include "ui/SheetIds.h"
#include "ui/win32/SettingsWindows.h"

#include "Application/Settings.h"
#include "ui/FolderTree.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>

namespace Lk::Ui::Win32 {
namespace {

// The context-help range of each page's own controls.
bool inHelpRange(int pageId, int controlId)
{
    // Each page has a block of fifty control ids, in the order of the page ids. The page after the
    // directory page starts at 1000 + 1 * 50 = 1050 and ends at 1099.
    int first = 1000 + (pageId - IDD_PAGE_DIRECTORY) * 50;
    return controlId >= first && controlId < first + 50;
}

bool confirm(UserInterface& ui, const char* question)
{
    return ui.showMessage(question, Caption::Confirm, Icon::Question, Buttons::OkCancel) == Answer::Ok;
}

// ---- dialog 136 ---------------------------------------------------------------

void browseTemporary(HWND dialog)
{
    std::string path;
    if (!browseForFolder(dialog, path, MAX_PATH, "テンポラリディレクトリを指定してください"))
        return;
    std::string withSeparator = folderPathWithSeparator(path);
    // A path buffer of MAX_PATH holds 259 characters and the NUL. If the added separator would
    // make it 260, the path is shown without it.
    setItemText(dialog, IDC_ADVANCED_TEMPORARY, withSeparator.size() <= 259 ? withSeparator : path);
}

INT_PTR CALLBACK advancedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The state pointer arrives only with WM_INITDIALOG. Messages that come earlier read a null
    // pointer here, so code outside the cases must not use it.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    SheetState* state = reinterpret_cast<SheetState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (handleCommonDialogMessage(message, lParam, 4000, 4049))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG:
        setItemText(dialog, IDC_ADVANCED_TEMPORARY, state->model.temporary());
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ADVANCED_BROWSE:
            browseTemporary(dialog);
            return TRUE;
        case IDOK: {
            std::string text = itemText(dialog, IDC_ADVANCED_TEMPORARY).substr(0, 259);
            // A refused directory shows its message and leaves the dialog open with the text as
            // typed. Only an accepted one closes it.
            if (!refuse(state->ui, state->model.setTemporary(text)))
                EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// ---- the pages ----------------------------------------------------------------

void browseLogFile(HWND page, UserInterface& ui)
{
    std::wstring filter = wide("すべてのファイル (*.*)");
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    std::string file;
    bool failed = false;
    // A false result has two meanings: with failed set it is an error worth a message, without it
    // the user just cancelled.
    if (chooseSaveFile(page, file, MAX_PATH, "ログファイルを指定してください", filter, OFN_EXPLORER, failed))
        setItemText(page, IDC_SHEET_LOG_FILE, file);
    else if (failed)
        ui.showMessage("ファイル名の取得に失敗しました。", Caption::Caution, Icon::Warning, Buttons::Ok);
}

// The clear page's two buttons: after the action the sheet closes as cancelled.
void clearPageAction(HWND page, SheetState& sheet, int id)
{
    if (id == IDC_SHEET_RESTORE) {
        if (!confirm(sheet.ui, "設定をデフォルトに戻し、アプリケーションを終了してよろしいですか？"))
            return;
        sheet.model.restoreDefaults();
    } else {
        if (!confirm(sheet.ui, "設定を削除して、アプリケーションを終了してよろしいですか？"))
            return;
        sheet.model.deleteAll(sheet.ui);
    }
    settings().temporaryMode = true; // nothing more is written
    // Pressing Cancel sends PSN_RESET to the pages, and the directory page then sets the cancelled
    // flag. That is how showSettingsWindow comes to return false after these actions.
    PropSheet_PressButton(GetParent(page), PSBTN_CANCEL);
}

// The controls whose text the rules keep: the tree's choice and the log file name.
void readTexts(HWND page, PageState& state)
{
    // Runs before a page is left and before it is applied, so that the model judges and stores
    // what the controls show at that moment.
    if (state.id == IDD_PAGE_DIRECTORY)
        state.sheet->model.chooseFolder(treeChoice(GetDlgItem(page, IDC_SHEET_TREE)));
    else if (state.id == IDD_PAGE_EXTRACT)
        state.sheet->model.setLogFileName(itemText(page, IDC_SHEET_LOG_FILE));
}

void initPage(HWND page, PageState& state)
{
    SettingsSheet& model = state.sheet->model;
    std::optional<Refusal> refusal;
    if (state.id == IDD_PAGE_DIRECTORY) {
        HWND tree = GetDlgItem(page, IDC_SHEET_TREE);
        // The stored folder must be selected first, because the choice handed to the model in the
        // next step is read back from the tree.
        selectStoredFolder(tree);
        refusal = model.openFolderPage(IDD_PAGE_DIRECTORY, treeChoice(tree));
    } else if (state.id == IDD_PAGE_EXTRACT) {
        setItemText(page, IDC_SHEET_LOG_FILE, model.logFileName());
    }
    showControls(page, model, state.id);
    // The message comes last, when the controls already show the state that the model has settled
    // on.
    refuse(state.sheet->ui, refusal);
}

INT_PTR notify(HWND page, PageState& state, const NMHDR* header)
{
    SheetState& sheet = *state.sheet;
    switch (header->code) {
    case PSN_HELP:
        openHelpContext(page, state.id);
        return TRUE;
    case PSN_RESET:
        // One page is enough to record the cancellation for the whole sheet, and the directory
        // page takes that part.
        if (state.id == IDD_PAGE_DIRECTORY)
            sheet.cancelled = true;
        return TRUE;
    case PSN_KILLACTIVE:
        readTexts(page, state);
        // For PSN_KILLACTIVE a result of TRUE keeps the page active, so a refusal holds the user
        // on it. OK sends this notification to the active page before anything is applied.
        return pageResult(page, refuse(sheet.ui, sheet.model.leavePage(state.id)) ? TRUE : FALSE);
    case PSN_APPLY:
        readTexts(page, state);
        sheet.model.applyPage(state.id, sheet.ui);
        return pageResult(page, PSNRET_NOERROR);
    }
    return FALSE;
}

bool command(HWND page, PageState& state, int id)
{
    if (id == IDC_SHEET_ADVANCED)
        DialogBoxParamW(state.sheet->instance, MAKEINTRESOURCEW(IDD_ADVANCED), page, advancedProc,
                        reinterpret_cast<LPARAM>(state.sheet));
    else if (id == IDC_SHEET_LOG_BROWSE)
        browseLogFile(page, state.sheet->ui);
    else if (id == IDC_SHEET_RESTORE || id == IDC_SHEET_DELETE)
        clearPageAction(page, *state.sheet, id);
    else
        return false;
    return true;
}

INT_PTR CALLBACK pageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    static const PageHandlers handlers = {initPage, notify, command};
    // Handled ahead of the shared page procedure, which has no case for it. Requests for ids
    // outside the page's own block are swallowed without opening help.
    if (message == WM_HELP) { // context help of the page's own controls
        const HELPINFO* help = reinterpret_cast<const HELPINFO*>(lParam);
        const PageState* state = pageState(page, message, lParam);
        if (state && help->iContextType == HELPINFO_WINDOW && inHelpRange(state->id, help->iCtrlId))
            openHelp(static_cast<HWND>(help->hItemHandle), help->iCtrlId);
        return TRUE;
    }
    return handlePageMessage(handlers, page, message, wParam, lParam);
}

} // namespace

bool showSettingsWindow(HINSTANCE instance, ShellOperations& ops, UserInterface& ui)
{
    Settings& s = settings();
    bool temporary = s.temporaryMode;
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // the folder tree
    HWND owner = createOwnerWindow(instance, sheetCaption(temporary));
    {
        SheetState sheet(instance, ops, ui);
        // The list must be complete before runSheet, which stores the address of each element in
        // its page record. Adding a page later could move the elements and leave those addresses
        // dangling.
        std::vector<PageState> pages;
        for (const Page& page : settingsPages(temporary))
            pages.push_back({&sheet, page.id});
        // The tree's window class has to be registered before a page template that uses it is
        // created, and it stays registered until the sheet has closed.
        registerControls(instance, kTreeControl);
        sheet.cancelled = false;
        if (temporary && s.ConfirmTemporary)
            ui.showMessage("テンポラリ設定モードで quib 環境設定画面を表示します。設定の変更は保存されません。",
                           Caption::Confirm, Icon::Information, Buttons::Ok);
        // Blocks until the sheet is closed. PSH_NOAPPLYNOW removes the Apply button, so pages are
        // applied only through OK.
        runSheet(instance, owner, PSH_NOAPPLYNOW, sheetCaption(temporary), pages, pageProc, true);
        unregisterControls(instance, kTreeControl);
        destroyOwnerWindow(instance, owner);
        if (SUCCEEDED(com))
            CoUninitialize();
        return !sheet.cancelled;
    }
}

} // namespace Lk::Ui::Win32
