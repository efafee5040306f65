// The Windows front end of the program: message boxes, the log window
// (dialog 211) and, until the program's own dialogs exist, questions that
// take the answer a run without a user would take.
#pragma once

#include "ui/UserInterface.h"

#include <windows.h>

#include <memory>
#include <string>

namespace Lk::Platform::Win32 {

// MB_* flags of a message box: top-most, brought to the foreground, the icon and the buttons.
unsigned messageBoxStyle(Ui::Icon icon, Ui::Buttons buttons);

// Shows the log window: "エラーログ", the text read-only (at most 32,767
// bytes of it), OK. Returns when the user closes it.
void showLogDialog(HINSTANCE instance, const std::string& coreText);
// The text the log window holds for a log text: its first 32,767 bytes as UTF-16.
std::wstring logDialogText(const std::string& coreText);

std::unique_ptr<Ui::UserInterface> createWindowsUi(HINSTANCE instance);

} // namespace Lk::Platform::Win32
