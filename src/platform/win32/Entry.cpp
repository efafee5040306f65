// The Windows start of the program.
#include "platform/win32/Entry.h"

#include "Application/CommandLine.h"
#include "Application/ErrorLog.h"
#include "Application/Program.h"
#include "Application/Run.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "platform/win32/Faults.h"
#include "platform/win32/Wide.h"
#include "platform/win32/WindowsUi.h"
#include "ui/win32/WinDialogs.h"

#include <commctrl.h>

namespace Lk::Platform::Win32 {
namespace {

// Starts the program on Windows and runs it to its end. Fault handling is installed first, then
// the dialog class and the user interface are set up, and the command line without its program
// name goes to runProgram. On a fault that ends the process, a callback adds the fault to the
// shared log and writes it to the log file and standard error.
constexpr const wchar_t* kDialogClass = L"QUIB_DLG";

// A fault that could not be unwound ends the process: what the log holds so
// far, with the fault, still reaches the log file.
void writeLogBeforeExit(uint32_t code)
{
    ErrorLog& log = errorLog();
    std::string path = currentWorkerPath();
    log.add(path.empty() ? std::nullopt : std::optional<std::string>(path), Text::osError(code), std::nullopt);
    log.finish();
    Settings& s = settings();
    if (s.ErrorLog && !s.LogFileName.empty())
        log.appendToFile(s.LogFileName);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console can have no standard error, seen as a null or invalid handle;
    // the text is then skipped.
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        std::string utf8 = wideToUtf8(toWideText(log.text()));
        DWORD written = 0;
        WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

} // namespace

// Drops the program name and the blanks after it: "C:\My Apps\x.exe" e f in full gives e f, with
// the arguments' own quotes left for the tokenizer.
std::string commandLineText(std::wstring_view line)
{
    size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        // A quoted program name ends at its closing quote, whatever follows.
        size_t close = line.find(L'"', 1);
        // Without a closing quote the whole line counts as the name, so the result is empty.
        i = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != L' ' && line[i] != L'\t')
            ++i;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
        ++i;
    return fromWide(line.substr(i));
}

bool registerWindowClasses(HINSTANCE instance) { return Ui::Win32::registerDialogClass(instance); }

void unregisterWindowClasses(HINSTANCE instance) { UnregisterClassW(kDialogClass, instance); }

int runWindowsProgram(HINSTANCE instance)
{
    installFaultHandling(writeLogBeforeExit);
    InitCommonControls();
    registerWindowClasses(instance);
    settings().interactiveAvailable = true;
    std::unique_ptr<Ui::UserInterface> ui = createWindowsUi(instance);
    runProgram(*ui, tokenizeCommandLine(commandLineText(GetCommandLineW())));
    unregisterWindowClasses(instance);
    return 0;
}

} // namespace Lk::Platform::Win32
