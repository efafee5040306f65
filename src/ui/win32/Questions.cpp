// The four questions of an extraction and the log window: modal dialogs of
// the calling thread without owner. The rules they follow (answers, limits,
// the password form, the overwrite texts) are the portable ones of the
// front ends.
#include "ui/win32/WinDialogs.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "platform/System.h"
#include "ui/PasswordHistory.h"
#include "ui/Prompts.h"
#include "ui/ResourceIds.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

namespace Lk::Ui::Win32 {
namespace {

// Asks the user the questions of an extraction in modal dialogs and shows the log in one more.
// Each ask function builds a state object on its stack, mostly references to the caller's strings,
// and runDialog hands its address to the dialog procedure. The procedure fills the controls from
// that state at WM_INITDIALOG, writes accepted input back into it and ends with an integer answer,
// where 0 means Cancel. Because the state lives only in the ask function, it is valid just as long
// as the modal call runs. The log window takes a shorter way, with an owner and no answer.
void enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }
bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Relies on the three radio buttons having consecutive ids in the order file, archive, all
// archives. If neither of the last two is checked, the answer is the narrowest scope, ThisFile.
Scope scopeOf(HWND dialog, int firstRadio)
{
    return checked(dialog, firstRadio + 2) ? Scope::AllArchives
           : checked(dialog, firstRadio + 1) ? Scope::ThisArchive
                                             : Scope::ThisFile;
}

int runDialog(HINSTANCE instance, int id, DLGPROC proc, void* state, unsigned controls)
{
    // The custom window classes must exist before the dialog template is created, since a template
    // with an unknown class makes DialogBoxParamW fail. They are unregistered only after the modal
    // loop has ended and their windows are gone.
    registerControls(instance, controls);
    INT_PTR answer = DialogBoxParamW(instance, MAKEINTRESOURCEW(id), nullptr, proc, reinterpret_cast<LPARAM>(state));
    unregisterControls(instance, controls);
    return answer < 0 ? 0 : static_cast<int>(answer); // a dialog that cannot open counts as Cancel
}

// ---- destination ----------------------------------------------------------

struct DestinationState {
    const std::string& referencePath;
    // Refers to the caller's string, so it changes only when OK is pressed. Cancel leaves the old
    // directory in place.
    std::string& directory;
};

void showTreeSelection(HWND dialog)
{
    // Three outcomes: a real path is shown as it is, a selection with an empty path becomes the
    // desktop directory, and a selection without a file system path clears the field and disables
    // OK.
    std::string path;
    bool got = treeFileSystemPath(GetDlgItem(dialog, IDC_DEST_TREE), path);
    if (got && path.empty())
        path = Platform::desktopDirectory();
    setItemText(dialog, IDC_DEST_PATH, path);
    // Setting the text above raises EN_CHANGE, which already switches OK by the rule for typed
    // text. This line runs afterwards and so decides the state after a tree selection.
    enable(dialog, IDC_DEST_OK, got && !path.empty());
}

INT_PTR CALLBACK destinationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = dialogState<DestinationState>(dialog, message, lParam);
    if (handleCommonDialogMessage(message, lParam, 2000, 2049))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG:
        setItemText(dialog, IDC_DEST_ARCHIVE, state->referencePath);
        CheckRadioButton(dialog, IDC_DEST_THIS_ARCHIVE, IDC_DEST_ALL_ARCHIVES, IDC_DEST_THIS_ARCHIVE);
        {
            HWND tree = GetDlgItem(dialog, IDC_DEST_TREE);
            HTREEITEM root = TreeView_GetRoot(tree);
            TreeView_Expand(tree, root, TVE_EXPAND);
            TreeView_SelectItem(tree, root); // the desktop, until the user picks a folder
        }
        // Fills the path and the OK state directly, so the dialog opens complete whether or not
        // the selection above sent a notification.
        showTreeSelection(dialog);
        SetFocus(GetDlgItem(dialog, IDC_DEST_PATH));
        // FALSE keeps the focus set just before. With TRUE the dialog manager would move it to its
        // own default control.
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_DEST_TREE) {
            SendMessageW(header->hwndFrom, WM_NOTIFY, wParam, lParam); // the tree answers its own
            // The path is read only after the tree has processed the notification itself, so the
            // field follows the tree's finished state.
            if (header->code == TVN_SELCHANGEDW)
                showTreeSelection(dialog);
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_DEST_PATH:
            if (HIWORD(wParam) == EN_CHANGE)
                enable(dialog, IDC_DEST_OK, okEnabled(itemText(dialog, IDC_DEST_PATH)));
            return TRUE;
        case IDC_DEST_OK: {
            FieldText field = takeField(itemText(dialog, IDC_DEST_PATH), kMaxPathField);
            // The warning does not stop the answer: after the message box the dialog still closes,
            // with the text that takeField returned.
            if (field.filled)
                showMessageBox(dialog, kLongDestinationWarning, Caption::Caution, Icon::Warning, Buttons::Ok);
            state->directory = field.text;
            EndDialog(dialog, destinationAnswer(true, checked(dialog, IDC_DEST_ALL_ARCHIVES)));
            return TRUE;
        }
        case IDC_DEST_CANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        return TRUE; // Escape (IDCANCEL) is not an answer
    }
    return FALSE;
}

// ---- overwrite ------------------------------------------------------------

struct OverwriteState {
    std::string& outputPath;
    const ArchiveEntry& entry;
    // Owned by the dialog: loaded at WM_INITDIALOG, destroyed at WM_DESTROY. It stays null when
    // the shell supplies no icon, and then nothing is drawn.
    HICON icon = nullptr;
};

// Draws the icon where the placeholder control IDC_OVER_ICON sits. BeginPaint and EndPaint run
// even without an icon, because an update region that is never validated would bring WM_PAINT back
// endlessly.
void paintFileIcon(HWND dialog, const OverwriteState& state)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialog, &paint);
    RECT place;
    if (state.icon && GetWindowRect(GetDlgItem(dialog, IDC_OVER_ICON), &place)) {
        // GetWindowRect gives screen coordinates, but drawing needs client ones. With the client
        // area starting at (300, 200) on the screen, a control at (320, 230) is drawn at (20, 30).
        // The 2 converts both corners of the rectangle.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        DrawIcon(dc, place.left, place.top, state.icon);
    }
    EndPaint(dialog, &paint);
}

void saveAs(HWND dialog, OverwriteState& state)
{
    // Works on a copy, so a cancelled or rejected choice leaves the caller's path as it was.
    std::string name = state.outputPath;
    bool failed = false;
    // The filter is a list of description and pattern pairs, each part ended by a NUL and the list
    // by one more. The NULs are appended as single characters because a string literal would be
    // cut at its first NUL.
    const std::wstring filter = wide("すべてのファイル (*.*)") + L'\0' + L"*.*" + L'\0' + L'\0';
    if (!chooseSaveFile(dialog, name, MAX_PATH, "保存ファイル名を指定してください", filter,
                        OFN_EXPLORER | OFN_HIDEREADONLY, failed))
        return; // cancelled or failed: the question stays open
    // The limit counts the bytes of the narrow string: 259 are accepted, 260 are not. A rejected
    // name keeps the question open, like a cancelled one.
    if (name.empty() || name.size() >= MAX_PATH)
        return;
    state.outputPath = name;
    // This answer tells the caller that outputPath now holds a new name. The other answers leave
    // the path unchanged.
    EndDialog(dialog, kOverwriteSaveAs);
}

INT_PTR CALLBACK overwriteProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = dialogState<OverwriteState>(dialog, message, lParam);
    if (handleCommonDialogMessage(message, lParam, 2050, 2099))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG: {
        setItemText(dialog, IDC_OVER_PATH, state->outputPath);
        OverwriteInfo info = describeOverwrite(state->outputPath, state->entry);
        setItemText(dialog, IDC_OVER_EXISTING_SIZE, info.existingSize);
        setItemText(dialog, IDC_OVER_EXISTING_TIME, info.existingTime);
        setItemText(dialog, IDC_OVER_EXTRACTED_SIZE, info.extractedSize);
        setItemText(dialog, IDC_OVER_EXTRACTED_TIME, info.extractedTime);
        CheckRadioButton(dialog, IDC_OVER_THIS_FILE, IDC_OVER_ALL_ARCHIVES, IDC_OVER_THIS_FILE);
        SHFILEINFOW file = {};
        // The shell hands over an icon handle that the caller must destroy, which WM_DESTROY does.
        // On failure the handle in the state stays null.
        if (SHGetFileInfoW(wide(state->outputPath).c_str(), 0, &file, sizeof file, SHGFI_ICON | SHGFI_LARGEICON))
            state->icon = file.hIcon;
        return TRUE;
    }
    case WM_PAINT:
        paintFileIcon(dialog, *state);
        return TRUE;
    case WM_DESTROY:
        // The state is tested first because a dialog can be destroyed before WM_INITDIALOG has
        // given it one.
        if (state && state->icon)
            DestroyIcon(state->icon);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_OVER_YES:
            EndDialog(dialog, overwriteAnswer(OverwriteButton::Yes, scopeOf(dialog, IDC_OVER_THIS_FILE)));
            return TRUE;
        case IDC_OVER_SKIP:
            EndDialog(dialog, overwriteAnswer(OverwriteButton::Skip, scopeOf(dialog, IDC_OVER_THIS_FILE)));
            return TRUE;
        case IDC_OVER_SAVE_AS:
            saveAs(dialog, *state);
            return TRUE;
        case IDC_OVER_CANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        // Escape arrives as IDCANCEL and matches none of the buttons, so the question stays open
        // until one of them is used.
        return TRUE;
    }
    return FALSE;
}

// ---- password -------------------------------------------------------------

struct PasswordState {
    const std::string& volumePath;
    const std::string& name;
    // The dialog's own working copy. Edits stay in it until askPassword copies the password out
    // after a go answer.
    PasswordForm form;
};

// The text field of a combo box is a separate child window, which COMBOBOXINFO reveals. cbSize
// must be filled in first or the call fails. Returns null when the field can't be found.
HWND passwordEdit(HWND dialog)
{
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    return GetComboBoxInfo(GetDlgItem(dialog, IDC_PASS_FIELD), &info) ? info.hwndItem : nullptr;
}

void applyMask(HWND dialog, bool show)
{
    HWND edit = passwordEdit(dialog);
    // A password character of 0 shows plain text. The message goes to the inner edit control
    // because that is the window that draws the characters.
    SendMessageW(edit, EM_SETPASSWORDCHAR, show ? 0 : L'*', 0);
    InvalidateRect(edit, nullptr, TRUE);
}

// At CBN_SELCHANGE the edit part still shows the previous text, so a choice from the list must be
// read from the list itself. In the other cases, or when nothing is selected, the edit text
// counts.
std::string passwordField(HWND dialog, bool chosenFromList)
{
    HWND combo = GetDlgItem(dialog, IDC_PASS_FIELD);
    LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (!chosenFromList || index == CB_ERR)
        return windowText(combo);
    // CB_GETLBTEXTLEN leaves out the terminating NUL that CB_GETLBTEXT writes, hence the extra
    // character. An entry of 6 characters gets a buffer of 7, and the resize to the returned
    // length brings it back to 6.
    std::wstring text(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
    return narrow(text);
}

void openPassword(HWND dialog, PasswordState& state)
{
    setItemText(dialog, IDC_PASS_ARCHIVE, state.volumePath);
    setItemText(dialog, IDC_PASS_MEMBER, state.name);
    HWND combo = GetDlgItem(dialog, IDC_PASS_FIELD);
    for (const std::string& entry : historyNewestFirst(state.form.history))
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(entry).c_str()));
    SendMessageW(combo, CB_LIMITTEXT, kMaxPassword, 0);
    setWindowText(combo, state.form.password);
    CheckDlgButton(dialog, IDC_PASS_SHOW, state.form.show ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_PASS_KEEP_HISTORY, state.form.keepHistory ? BST_CHECKED : BST_UNCHECKED);
    // Scope values count from 1 while the radio buttons are offsets from the first id: value 1
    // checks the first button, value 3 the one two ids further. This is the counterpart of
    // scopeOf, so the button order and the enumeration must change together.
    CheckRadioButton(dialog, IDC_PASS_THIS_FILE, IDC_PASS_ALL_ARCHIVES,
                     IDC_PASS_THIS_FILE + static_cast<int>(state.form.scope) - 1);
    applyMask(dialog, state.form.show);
    enable(dialog, IDC_PASS_OK, okEnabled(state.form.password));
    SetFocus(combo);
}

INT_PTR CALLBACK passwordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = dialogState<PasswordState>(dialog, message, lParam);
    if (handleCommonDialogMessage(message, lParam, 2100, 2149))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG:
        openPassword(dialog, *state);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PASS_FIELD:
            if (HIWORD(wParam) == CBN_EDITCHANGE || HIWORD(wParam) == CBN_SELCHANGE)
                enable(dialog, IDC_PASS_OK, okEnabled(passwordField(dialog, HIWORD(wParam) == CBN_SELCHANGE)));
            return TRUE;
        case IDC_PASS_SHOW:
            // The check box is stored in the settings at the click, not at OK, so Skip and Cancel
            // don't take it back.
            settings().ShowPassword = checked(dialog, IDC_PASS_SHOW) ? 1 : 0;
            applyMask(dialog, settings().ShowPassword != 0);
            return TRUE;
        case IDC_PASS_OK:
            // By the time OK is clicked the edit part has taken over any entry chosen from the
            // list, so its text is the right source here.
            state->form.password = passwordField(dialog, false);
            state->form.scope = scopeOf(dialog, IDC_PASS_THIS_FILE);
            state->form.keepHistory = checked(dialog, IDC_PASS_KEEP_HISTORY);
            // The form must be complete by now: acceptPassword gets it together with the settings
            // and the function that saves the history, and its result becomes the dialog's answer.
            EndDialog(dialog, acceptPassword(settings(), state->form, savePasswordHistory));
            return TRUE;
        case IDC_PASS_SKIP:
            EndDialog(dialog, passwordAnswer(PasswordButton::Skip, scopeOf(dialog, IDC_PASS_THIS_FILE)));
            return TRUE;
        case IDC_PASS_CANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        return TRUE;
    }
    return FALSE;
}

// ---- save as --------------------------------------------------------------

struct SaveNameState {
    const std::string& volumePath;
    std::string& name;
};

INT_PTR CALLBACK saveNameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = dialogState<SaveNameState>(dialog, message, lParam);
    if (handleCommonDialogMessage(message, lParam, 2150, 2199))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG: {
        setItemText(dialog, IDC_SAVE_ARCHIVE, state->volumePath);
        HWND field = GetDlgItem(dialog, IDC_SAVE_FIELD);
        setWindowText(field, state->name);
        // Equal start and end put the caret behind the last character without selecting anything,
        // so typing extends the proposed name instead of replacing it.
        SendMessageW(field, EM_SETSEL, GetWindowTextLengthW(field), GetWindowTextLengthW(field));
        enable(dialog, IDC_SAVE_OK, okEnabled(state->name));
        SetFocus(field);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SAVE_FIELD:
            if (HIWORD(wParam) == EN_CHANGE)
                enable(dialog, IDC_SAVE_OK, okEnabled(itemText(dialog, IDC_SAVE_FIELD)));
            return TRUE;
        case IDC_SAVE_OK:
            state->name = takeField(itemText(dialog, IDC_SAVE_FIELD), kMaxPathField).text;
            // The answers are plain numbers here, since this question has no scope: 1 for OK, 2
            // for Skip, 0 for Cancel.
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_SAVE_SKIP:
            EndDialog(dialog, 2);
            return TRUE;
        case IDC_SAVE_CANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        return TRUE;
    }
    return FALSE;
}

// ---- the log --------------------------------------------------------------

INT_PTR CALLBACK logProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* text = dialogState<const std::string>(dialog, message, lParam);
    switch (message) {
    case WM_INITDIALOG:
        setItemText(dialog, IDC_LOG_TEXT, logWindowText(*text));
        SetFocus(GetDlgItem(dialog, IDOK)); // the text is read, not selected
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        // Unlike the questions, this window closes on Escape too, because there is no decision to
        // make.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int askDestination(HINSTANCE instance, const std::string& referencePath, std::string& directory)
{
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DestinationState state{referencePath, directory};
    int answer = runDialog(instance, IDD_DESTINATION, destinationProc, &state, kTreeControl | kPathLabel);
    // A successful CoInitializeEx, including S_FALSE for a thread that was already initialised,
    // needs its matching CoUninitialize. A failed one, for example when the thread uses another
    // apartment model, must not be balanced.
    if (SUCCEEDED(com))
        CoUninitialize();
    return answer;
}

int askOverwrite(HINSTANCE instance, std::string& outputPath, const ArchiveEntry& entry)
{
    OverwriteState state{outputPath, entry};
    return runDialog(instance, IDD_OVERWRITE, overwriteProc, &state, kPathLabel);
}

int askPassword(HINSTANCE instance, const std::string& volumePath, const std::string& name, std::string& password)
{
    PasswordState state{volumePath, name, openPasswordForm(settings(), loadPasswordHistory())};
    int answer = runDialog(instance, IDD_PASSWORD, passwordProc, &state, kPathLabel);
    // The caller's password changes only for an answer that goes on with the extraction. After any
    // other answer the typed text is dropped with the form.
    if (isGo(static_cast<Decision>(answer)))
        password = state.form.password;
    return answer;
}

int askSaveName(HINSTANCE instance, const std::string& volumePath, std::string& name)
{
    SaveNameState state{volumePath, name};
    return runDialog(instance, IDD_SAVE_NAME, saveNameProc, &state, kPathLabel);
}

void showLogWindow(HINSTANCE instance, HWND owner, const std::string& text)
{
    // The copy keeps the displayed text fixed while the dialog's message loop runs, even if the
    // caller's string changes in the meantime.
    std::string copy = text;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ERROR_LOG), owner, logProc, reinterpret_cast<LPARAM>(&copy));
}

} // namespace Lk::Ui::Win32
