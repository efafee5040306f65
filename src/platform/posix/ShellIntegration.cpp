// The desktop shell integration is not available on this platform yet:
// every operation reports failure, so no setting claims a state that was
// never reached.
#include "ui/ShellIntegration.h"

namespace Lk::Ui {
namespace {

class UnavailableShell : public ShellOperations {
public:
    bool setShortcut(bool on, Shortcut) override { return !on; } // off is already the state
    bool shortcutExists(Shortcut) override { return false; }
    bool registerShellHandler(bool, ShellHandler) override { return false; }
    bool associateGroup(int) override { return false; }
    bool restoreGroup(int) override { return false; }
    void notifyAssociationsChanged() override {}
    bool available() override { return false; }
};

} // namespace

ShellOperations& shellOperations()
{
    static UnavailableShell shell;
    return shell;
}

} // namespace Lk::Ui
