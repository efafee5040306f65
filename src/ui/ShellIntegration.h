// Ties into the desktop shell: shortcuts, the two shell menu handlers and
// file associations. The platform provides the operations (one interface);
// the rules around them - which group is associated, when a handler flag is
// stored, the order of undoing - live here so every front end shares them.
#pragma once

#include <cstdint>
#include <string>

namespace Lk::Ui {

class UserInterface;

enum class Shortcut { Desktop, SendTo };
enum class ShellHandler { ContextMenu, DragDrop };

class ShellOperations {
public:
    virtual ~ShellOperations() = default;
    // On: create unless a file exists there; off: delete if it exists. Nothing to do is success.
    virtual bool setShortcut(bool on, Shortcut which) = 0;
    virtual bool shortcutExists(Shortcut which) = 0;
    virtual bool registerShellHandler(bool on, ShellHandler which) = 0;
    // One association group (bit 0..11): point its extensions at the program,
    // or give them back their saved previous class.
    virtual bool associateGroup(int bit) = 0;
    virtual bool restoreGroup(int bit) = 0;
    virtual void notifyAssociationsChanged() = 0;
    // False where the system has none of these operations (nothing is proposed then).
    virtual bool available() { return true; }
};

// The platform's operations.
ShellOperations& shellOperations();

constexpr uint32_t kAssociationMaster = 0x80000000u;
constexpr int kAssociationGroups = 12;
// Check-box text of a group ("ZIP (ZIP)").
const char* associationGroupText(int bit);

// Applies a new mask; returns the mask to store (the state reached).
uint32_t applyAssociations(ShellOperations& ops, uint32_t current, uint32_t requested);

// Registers or unregisters a handler when `on` differs from `flag`, and
// stores the new value only on success; a failure shows its message.
void setShellHandler(ShellOperations& ops, UserInterface& ui, ShellHandler which, bool on, uint32_t& flag);

// Shortcut on or off as asked; a failure shows its message.
void setShortcutChecked(ShellOperations& ops, UserInterface& ui, Shortcut which, bool on);

// Undoes everything before the settings are deleted, in this order:
// desktop shortcut, Send To shortcut, the handlers that are on, associations.
void undoShellIntegration(ShellOperations& ops, UserInterface& ui);

} // namespace Lk::Ui
