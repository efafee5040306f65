// The Windows dialogs of an extraction run and the program's own window
// classes. Everything here runs on the thread that calls it; core texts are
// CP932 and are converted at this edge for the wide functions.
#pragma once

#include "Application/Settings.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

#include <windows.h>

#include <string>

namespace Lk::Ui::Win32 {

// ---- text at the edge ------------------------------------------------------
std::wstring wide(const std::string& coreText);
std::string narrow(const std::wstring& text);
std::string windowText(HWND window);
void setWindowText(HWND window, const std::string& coreText);
inline std::string itemText(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }
inline void setItemText(HWND dialog, int id, const std::string& text) { setWindowText(GetDlgItem(dialog, id), text); }

// ---- window classes --------------------------------------------------------
// QUIB_DLG, the class of the program's modal dialogs (they carry the program icon).
bool registerDialogClass(HINSTANCE instance);
// QUIB_CLASS, and the invisible window made from it that owns the settings
// sheet or the wizard: destroying it ends the thread's message loop.
bool registerMainClass(HINSTANCE instance);
HWND createSheetOwner(HINSTANCE instance, const std::string& title);
// Counted registration of the program's controls.
constexpr unsigned kTreeControl = 1;
constexpr unsigned kPathLabel = 2;
void registerControls(HINSTANCE instance, unsigned controls);
void unregisterControls(HINSTANCE instance, unsigned controls);

// SHTreeCtrl: selects a folder by its literal path (lParam: CP932 text); 1 when found.
constexpr UINT kTreeSelectLiteralPath = WM_USER + 1;
// The selection as a file-system path: (empty, true) for the desktop.
bool treeFileSystemPath(HWND tree, std::string& path);
bool treeLiteralPath(HWND tree, std::string& path);

// ---- shell dialogs ---------------------------------------------------------
// True with the chosen folder when it is a file-system folder whose path is
// shorter than `size` bytes.
bool browseForFolder(HWND owner, std::string& path, size_t size, const std::string& title);
// True when a name was confirmed; on false `failed` tells a failure from a cancel.
bool chooseSaveFile(HWND owner, std::string& file, size_t size, const std::string& title,
                    const std::wstring& filter, DWORD flags, bool& failed);

// ---- what every question shares -------------------------------------------
// The state of a dialog, kept in its DWLP_USER slot from WM_INITDIALOG on.
template <typename T>
T* dialogState(HWND dialog, UINT message, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetForegroundWindow(dialog); // questions come to the front when they open
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(dialog, DWLP_USER));
}
// Context help of a control; the program opens the help file, tests record.
using HelpHandler = void (*)(HWND control, int controlId);
void setHelpHandler(HelpHandler handler);
void openHelp(HWND control, int controlId);
// The common messages of the questions: the close box ignored, F1 on a
// control of [firstHelpId, lastHelpId]. True when handled.
bool handleCommonDialogMessage(UINT message, LPARAM lParam, int firstHelpId, int lastHelpId);

Answer showMessageBox(HWND owner, const std::string& text, const char* caption, Icon icon, Buttons buttons);

int askDestination(HINSTANCE instance, const std::string& referencePath, std::string& directory);
int askOverwrite(HINSTANCE instance, std::string& outputPath, const ArchiveEntry& entry);
// The password accepted with OK goes to `password`.
int askPassword(HINSTANCE instance, const std::string& volumePath, const std::string& name, std::string& password);
int askSaveName(HINSTANCE instance, const std::string& volumePath, std::string& name);
void showLogWindow(HINSTANCE instance, HWND owner, const std::string& text);

std::unique_ptr<ProgressWindow> createProgressWindow(HINSTANCE instance, ProgressCounter& counter, CancelFlag& cancel);

// The dialogs of a run as the core's user interface. The settings window
// and the wizard are the property sheets' business: a front end derives
// from this class and adds them.
class DialogUi : public UserInterface {
public:
    explicit DialogUi(HINSTANCE instance) : m_instance(instance) {}
    Answer showMessage(const std::string& text, const char* caption, Icon icon, Buttons buttons) override
    {
        return showMessageBox(nullptr, text, caption, icon, buttons);
    }
    int askDestination(const std::string& referencePath, std::string& directory) override
    {
        return Win32::askDestination(m_instance, referencePath, directory);
    }
    Decision askOverwrite(std::string& outputPath, const ArchiveEntry& entry) override
    {
        return static_cast<Decision>(Win32::askOverwrite(m_instance, outputPath, entry));
    }
    PasswordAnswer askPassword(const std::string& volumePath, const std::string& name) override
    {
        std::string password;
        auto decision = static_cast<Decision>(Win32::askPassword(m_instance, volumePath, name, password));
        return {decision, isGo(decision) ? password : std::string()};
    }
    int askSaveName(const std::string& volumePath, std::string& name) override
    {
        return Win32::askSaveName(m_instance, volumePath, name);
    }
    std::unique_ptr<ProgressWindow> createProgressWindow(ProgressCounter& counter, CancelFlag& cancel,
                                                         Suspendable&) override
    {
        return Win32::createProgressWindow(m_instance, counter, cancel);
    }
    void showLogWindow(const std::string& text) override { Win32::showLogWindow(m_instance, nullptr, text); }

protected:
    HINSTANCE m_instance;
};

} // namespace Lk::Ui::Win32
