// A fake of the shell operations that records every call, for the tests of
// the settings pages on every platform.
#pragma once

#include "ui/ShellIntegration.h"

#include <set>
#include <string>
#include <vector>

namespace Lk::TestKit {

// Changing operations append one text line each to a shared list, so a test can compare what was
// asked and in which order. Their results come from the other public fields, which the test sets
// and no method alters.
class FakeShell : public Ui::ShellOperations {
public:
    std::vector<std::string> calls;
    // Makes both associateGroup and restoreGroup return false for these bits; the attempt is still
    // recorded first.
    std::set<int> failingGroups;
    bool handlersWork = true;
    bool shortcutsWork = true;
    // Not updated by setShortcut, so shortcutExists keeps giving the test's own answer even after
    // a shortcut is switched on.
    std::set<Ui::Shortcut> existing;

    bool setShortcut(bool on, Ui::Shortcut which) override
    {
        calls.push_back(std::string("shortcut ") + (which == Ui::Shortcut::Desktop ? "desktop " : "sendto ") +
                        (on ? "on" : "off"));
        return shortcutsWork;
    }
    // Leaves no line in calls, so queries don't disturb the expected list.
    bool shortcutExists(Ui::Shortcut which) override { return existing.count(which) != 0; }
    bool registerShellHandler(bool on, Ui::ShellHandler which) override
    {
        calls.push_back(std::string("handler ") + (which == Ui::ShellHandler::ContextMenu ? "ctx " : "dnd ") +
                        (on ? "on" : "off"));
        return handlersWork;
    }
    bool associateGroup(int bit) override
    {
        calls.push_back("associate " + std::to_string(bit));
        return !failingGroups.count(bit);
    }
    bool restoreGroup(int bit) override
    {
        calls.push_back("restore " + std::to_string(bit));
        return !failingGroups.count(bit);
    }
    void notifyAssociationsChanged() override { calls.push_back("notify"); }
};

} // namespace Lk::TestKit
