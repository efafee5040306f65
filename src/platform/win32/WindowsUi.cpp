// Message boxes and the log window; the questions of an extraction answer
// as a run without a user does (skip, or the archive's own directory) until
// the program's dialogs take them over.
#include "platform/win32/WindowsUi.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "archive/Archive.h"
#include "platform/win32/Wide.h"

#include <cstring>
#include <vector>

namespace Lk::Platform::Win32 {
namespace {

constexpr WORD kLogEditId = 1000;

// An in-memory dialog template: the header, then the items, each DWORD aligned.
class DialogTemplate {
public:
    void header(DWORD style, short cx, short cy, const wchar_t* title, short pointSize, const wchar_t* font,
                WORD items)
    {
        DLGTEMPLATE t = {};
        t.style = style;
        t.cdit = items;
        t.cx = cx;
        t.cy = cy;
        raw(&t, sizeof t);
        word(0); // no menu
        word(0); // the standard dialog class
        text(title);
        word(static_cast<WORD>(pointSize));
        text(font);
    }
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* title)
    {
        align();
        DLGITEMTEMPLATE t = {};
        t.style = style | WS_CHILD | WS_VISIBLE;
        t.x = x;
        t.y = y;
        t.cx = cx;
        t.cy = cy;
        t.id = id;
        raw(&t, sizeof t);
        word(0xFFFF);
        word(classAtom);
        text(title);
        word(0); // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_bytes.data()); }

private:
    void raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }
    void word(WORD w) { raw(&w, sizeof w); }
    void text(const wchar_t* s) { raw(s, (wcslen(s) + 1) * sizeof(wchar_t)); }
    void align()
    {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    std::vector<uint8_t> m_bytes;
};

INT_PTR CALLBACK logDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemTextW(dialog, kLogEditId, reinterpret_cast<const wchar_t*>(lParam));
        SetForegroundWindow(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

class SilentProgress : public Ui::ProgressWindow {
public:
    bool start() override { return true; }
    void setStatusText(const std::string&) override {}
    void setArchiveName(const std::string&) override {}
    bool setFileName(const std::string&) override { return true; }
    void pauseProgress(bool) override {}
    void resumeProgress(bool) override {}
    bool close() override { return true; }
};

class WindowsUi : public Ui::UserInterface {
public:
    explicit WindowsUi(HINSTANCE instance) : m_instance(instance) {}

    Ui::Answer showMessage(const std::string& text, const char* caption, Ui::Icon icon, Ui::Buttons buttons) override
    {
        int answer = MessageBoxW(nullptr, toWideText(text).c_str(), toWideText(caption).c_str(), messageBoxStyle(icon, buttons));
        switch (answer) {
        case IDYES: return Ui::Answer::Yes;
        case IDNO: return Ui::Answer::No;
        case IDCANCEL: return Ui::Answer::Cancel;
        default: return Ui::Answer::Ok;
        }
    }
    int askDestination(const std::string& referencePath, std::string& directory) override
    {
        directory = directoryPart(referencePath, true);
        return 1;
    }
    int askOverwrite(std::string&, const ArchiveEntry&) override { return 4; }
    int askPassword(const std::string&, const std::string&) override { return 4; }
    int askSaveName(const std::string&, std::string&) override { return 2; }
    std::unique_ptr<Ui::ProgressWindow> createProgressWindow(ProgressCounter&, CancelFlag&, Ui::Suspendable&) override
    {
        return std::make_unique<SilentProgress>();
    }
    bool showSettingsWindow() override { return false; }
    void runFirstRunWizard() override {}
    void showLogWindow(const std::string& text) override { showLogDialog(m_instance, text); }
    void writeLogText(const std::string& text) override
    {
        // A script's run: the text goes to standard error when there is one.
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error == nullptr || error == INVALID_HANDLE_VALUE)
            return;
        std::string utf8 = coreToUtf8Text(text);
        DWORD written = 0;
        WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
    bool isTemporaryKeyDown() override
    {
        return (GetKeyState(VK_SHIFT) & 0x8000) != 0 && (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    }

private:
    static std::string coreToUtf8Text(const std::string& text) { return wideToUtf8(toWideText(text)); }
    HINSTANCE m_instance;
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

std::wstring logDialogText(const std::string& coreText) { return toWideText(logWindowText(coreText)); }

void showLogDialog(HINSTANCE instance, const std::string& coreText)
{
    constexpr short kEditWidth = 281, kEditHeight = 175, kMargin = 7, kButtonWidth = 50, kButtonHeight = 14;
    constexpr short kWidth = kEditWidth + 2 * kMargin;
    constexpr short kHeight = kEditHeight + kButtonHeight + 3 * kMargin;
    DialogTemplate t;
    t.header(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, kWidth, kHeight,
             L"エラーログ", 9, L"MS UI Gothic", 2);
    t.item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_BORDER |
               WS_TABSTOP,
           kMargin, kMargin, kEditWidth, kEditHeight, kLogEditId, 0x0081 /* edit */, L"");
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, (kWidth - kButtonWidth) / 2, kEditHeight + 2 * kMargin, kButtonWidth,
           kButtonHeight, IDOK, 0x0080 /* button */, L"OK");
    std::wstring text = logDialogText(coreText);
    DialogBoxIndirectParamW(instance, t.get(), nullptr, logDialogProc, reinterpret_cast<LPARAM>(text.c_str()));
}

std::unique_ptr<Ui::UserInterface> createWindowsUi(HINSTANCE instance) { return std::make_unique<WindowsUi>(instance); }

} // namespace Lk::Platform::Win32
