// The Windows program's start: the command-line text, the window classes
// registered around everything else, fault handling, and the one run.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace Lk::Platform::Win32 {

// The arguments part of a full command line (GetCommandLineW): the program
// name, quoted or not, and the blanks after it are dropped. As core text.
std::string commandLineText(std::wstring_view commandLine);

// The dialog window class "QUIB_DLG": the system's dialog class under the
// program's own name, so that its dialogs can be told apart.
bool registerWindowClasses(HINSTANCE instance);
void unregisterWindowClasses(HINSTANCE instance);

// The whole program; WinMain returns what this returns (0).
int runWindowsProgram(HINSTANCE instance);

} // namespace Lk::Platform::Win32
