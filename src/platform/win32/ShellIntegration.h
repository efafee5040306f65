// The shell integration of the Windows program: the quib.lnk shortcuts, the
// two shell extensions beside the program, and the file associations.
#pragma once

#include "ui/ShellIntegration.h"

#include <string>
#include <vector>

namespace Lk::Platform::Win32 {

// Where the operations act: the program file and the full paths of the two
// shortcuts (empty when their folder cannot be found).
struct ShellPlaces {
    std::wstring program;
    std::wstring desktopLink;
    std::wstring sendToLink;
};

// The places of the running program and the current user.
ShellPlaces currentShellPlaces();

// A notice without owner window, caption "注意", an OK button.
using ShellNotice = void (*)(const wchar_t* text);

class WindowsShellOperations final : public Ui::ShellOperations {
public:
    WindowsShellOperations(ShellPlaces places, ShellNotice notice);

    bool setShortcut(bool on, Ui::Shortcut which) override;
    bool shortcutExists(Ui::Shortcut which) override;
    bool registerShellHandler(bool on, Ui::ShellHandler which) override;
    bool associateGroup(int bit) override;
    bool restoreGroup(int bit) override;
    void notifyAssociationsChanged() override;

private:
    const std::wstring& linkPath(Ui::Shortcut which) const;
    bool createShortcut(const std::wstring& path) const;

    ShellPlaces m_places;
    ShellNotice m_notice;
};

// The extensions of an association group, in order (".LZH", ".LZS"); none outside 0..11.
std::vector<std::wstring> associationExtensions(int bit);

// The short (8.3) form of a path; the path itself when there is none.
std::wstring shortPath(const std::wstring& path);

} // namespace Lk::Platform::Win32
