// The Windows front end: the dialogs of a run (ui/win32) and what a run
// needs of the platform besides them.
#include "platform/win32/WindowsUi.h"

#include "Application/ErrorLog.h"
#include "platform/win32/Wide.h"
#include "ui/win32/WinDialogs.h"

namespace Lk::Platform::Win32 {
namespace {

// The program's dialogs, with what the run needs of the platform besides.
class WindowsUi : public Ui::Win32::DialogUi {
public:
    explicit WindowsUi(HINSTANCE instance) : DialogUi(instance) {}

    bool showSettingsWindow() override { return false; }
    void runFirstRunWizard() override {}
    void writeLogText(const std::string& text) override
    {
        // A script's run: the text goes to standard error when there is one.
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error == nullptr || error == INVALID_HANDLE_VALUE)
            return;
        std::string utf8 = wideToUtf8(toWide(text));
        DWORD written = 0;
        WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
    bool isTemporaryKeyDown() override
    {
        return (GetKeyState(VK_SHIFT) & 0x8000) != 0 && (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    }
};

} // namespace

unsigned messageBoxStyle(Ui::Icon icon, Ui::Buttons buttons)
{
    unsigned style = MB_TOPMOST | MB_SETFOREGROUND;
    switch (icon) {
    case Ui::Icon::Error: style |= MB_ICONERROR; break;
    case Ui::Icon::Warning: style |= MB_ICONWARNING; break;
    case Ui::Icon::Information: style |= MB_ICONINFORMATION; break;
    case Ui::Icon::Question: style |= MB_ICONQUESTION; break;
    }
    switch (buttons) {
    case Ui::Buttons::Ok: style |= MB_OK; break;
    case Ui::Buttons::YesNo: style |= MB_YESNO; break;
    case Ui::Buttons::OkCancel: style |= MB_OKCANCEL; break;
    }
    return style;
}

std::wstring logDialogText(const std::string& coreText) { return toWide(logWindowText(coreText)); }

void showLogDialog(HINSTANCE instance, const std::string& coreText) { Ui::Win32::showLogWindow(instance, nullptr, coreText); }

std::unique_ptr<Ui::UserInterface> createWindowsUi(HINSTANCE instance) { return std::make_unique<WindowsUi>(instance); }

} // namespace Lk::Platform::Win32
