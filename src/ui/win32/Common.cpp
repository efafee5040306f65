// What the questions share: text at the edge, message boxes, context help,
// and the shell's folder and save dialogs.
#include "ui/win32/WinDialogs.h"

#include "Application/Settings.h"
#include "platform/win32/Wide.h"
#include "platform/win32/WindowsUi.h"

#include <commdlg.h>
#include <shlobj.h>

#include <vector>

namespace Lk::Ui::Win32 {
namespace {

void defaultHelp(HWND control, int controlId)
{
    const std::string& file = settings().helpFile;
    // HELP_WM_HELP expects pairs of control id and topic id, closed by a pair of zeros. The topic
    // has the number of the control, so control 1005 gives {1005, 1005, 0, 0}.
    DWORD ids[] = {static_cast<DWORD>(controlId), static_cast<DWORD>(controlId), 0, 0};
    WinHelpW(control, wide(file).c_str(), HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(ids));
}

HelpHandler g_help = defaultHelp;

} // namespace

std::wstring wide(const std::string& coreText) { return Platform::Win32::toWide(coreText); }

std::string narrow(const std::wstring& text) { return Platform::Win32::fromWide(text); }

std::string windowText(HWND window)
{
    int length = GetWindowTextLengthW(window);
    // The extra element holds the terminator. GetWindowTextW returns the characters copied without
    // it, and the resize trims to that: "abc" needs 4 elements and ends with size 3.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return narrow(text);
}

void setWindowText(HWND window, const std::string& coreText) { SetWindowTextW(window, wide(coreText).c_str()); }

// A null handler brings back defaultHelp, so g_help always points at a function and openHelp calls
// it without a test.
void setHelpHandler(HelpHandler handler) { g_help = handler ? handler : defaultHelp; }

void openHelp(HWND control, int controlId) { g_help(control, controlId); }

// True means the message is dealt with. Help for a control outside firstHelpId..lastHelpId opens
// nothing but is still consumed, so it does not travel on to the parent window.
bool handleCommonDialogMessage(UINT message, LPARAM lParam, int firstHelpId, int lastHelpId)
{
    switch (message) {
    case WM_CLOSE:
        return true; // one of the buttons must answer
    case WM_HELP: {
        const HELPINFO* help = reinterpret_cast<const HELPINFO*>(lParam);
        if (help->iContextType == HELPINFO_WINDOW && help->iCtrlId >= firstHelpId && help->iCtrlId <= lastHelpId)
            openHelp(static_cast<HWND>(help->hItemHandle), help->iCtrlId);
        return true;
    }
    }
    return false;
}

Answer showMessageBox(HWND owner, const std::string& text, const char* caption, Icon icon, Buttons buttons)
{
    UINT flags = Platform::Win32::messageBoxStyle(icon, buttons);
    switch (MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), flags)) {
    case IDYES:
        return Answer::Yes;
    case IDNO:
        return Answer::No;
    case IDCANCEL:
        return Answer::Cancel;
    default:
        return Answer::Ok;
    }
}

// Changes path only on success. size counts the terminator, so with 260 a narrow result of 259
// bytes passes and one of 260 is refused.
bool browseForFolder(HWND owner, std::string& path, size_t size, const std::string& title)
{
    std::wstring caption = wide(title);
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = caption.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return false;
    wchar_t folder[MAX_PATH] = {};
    bool ok = SHGetPathFromIDListW(chosen, folder) && folder[0];
    // The shell allocates the ID list and the caller must free it; this comes before the checks so
    // that both ways out release it.
    CoTaskMemFree(chosen);
    std::string result = narrow(folder);
    if (!ok || result.size() >= size)
        return false;
    path = result;
    return true;
}

bool chooseSaveFile(HWND owner, std::string& file, size_t size, const std::string& title,
                    const std::wstring& filter, DWORD flags, bool& failed)
{
    // One zeroed element more than size keeps the text terminated even when the initial name fills
    // all size characters.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    std::wstring initial = wide(file);
    initial.copy(buffer.data(), std::min(initial.size(), size));
    std::wstring caption = wide(title);
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(size);
    dialog.lpstrTitle = caption.c_str();
    dialog.Flags = flags;
    failed = false;
    if (!GetSaveFileNameW(&dialog)) {
        // An extended error of 0 means the user cancelled; anything else is a real failure. The
        // caller needs failed to tell the two apart, since both return false.
        failed = CommDlgExtendedError() != 0;
        return false;
    }
    file = narrow(buffer.data());
    return true;
}

} // namespace Lk::Ui::Win32
