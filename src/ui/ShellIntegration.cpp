// The rules around the shell operations: association mask bits, handler
// flags stored only on success, and the order of undoing.
#include "ui/ShellIntegration.h"

#include "Application/Settings.h"
#include "ui/UserInterface.h"

namespace Lk::Ui {
namespace {

// Changes shortcuts, handlers and file associations through ShellOperations and keeps the stored
// flags in step with what succeeded. In the association mask each group bit is a choice and the
// master bit puts the choices into effect; a group is associated only when both are set. The
// setters warn the user themselves, while applyAssociations just returns the mask it reached and
// leaves the message to its caller. Undoing everything reuses it with a request of 0.
constexpr const char* kGroupTexts[kAssociationGroups] = {
    "LHA (LZH, LZS)", "ZIP (ZIP)",         "RAR (RAR)",      "CAB (CAB)",
    "ARJ (ARJ)",      "gzip (GZ, TGZ)",    "bzip2 (BZ2, TBZ)", "compress (Z, TAZ)",
    "tar (TAR)",      "uuencode (UUE, XXE)", "MIME (MIM)",   "BinHex 4.0 (HQX)",
};

void warn(UserInterface& ui, const char* text)
{
    ui.showMessage(text, Caption::Error, Icon::Warning, Buttons::Ok);
}

bool associated(uint32_t mask, int bit) { return (mask & kAssociationMaster) && (mask & (1u << bit)); }

} // namespace

const char* associationGroupText(int bit) { return bit >= 0 && bit < kAssociationGroups ? kGroupTexts[bit] : ""; }

uint32_t applyAssociations(ShellOperations& ops, uint32_t current, uint32_t requested)
{
    bool changed = false;
    for (int bit = 0; bit < kAssociationGroups; ++bit) {
        uint32_t b = 1u << bit;
        bool now = associated(current, bit), wanted = associated(requested, bit);
        // With the master and bits 0 and 1 set, a request for bits 0 and 1 without the master
        // restores both groups but returns 3, so switching the master on later brings them back.
        if (now && !wanted) {
            if (ops.restoreGroup(bit)) {
                if (!(requested & b))
                    current &= ~b; // switched off by the master switch only: the choice stays
                changed = true;
            }
        } else if (!now && wanted) {
            // On failure the bit stays clear, which is how the caller notices.
            if (ops.associateGroup(bit)) {
                current |= b;
                changed = true;
            }
        } else {
            // Nothing changes in the shell for this group, so only the choice is recorded.
            current = (current & ~b) | (requested & b);
        }
    }
    // One notification after the loop covers all groups, and none is sent if no operation
    // succeeded.
    if (changed)
        ops.notifyAssociationsChanged();
    return (current & ~kAssociationMaster) | (requested & kAssociationMaster);
}

void setShellHandler(ShellOperations& ops, UserInterface& ui, ShellHandler which, bool on, uint32_t& flag)
{
    // Already in the wanted state, so no registration is attempted.
    if (on == (flag != 0))
        return;
    if (ops.registerShellHandler(on, which))
        flag = on ? 1 : 0;
    else
        warn(ui, "シェル統合操作が失敗しました。");
}

void setShortcutChecked(ShellOperations& ops, UserInterface& ui, Shortcut which, bool on)
{
    // No flag is stored for shortcuts, so the operation is requested on every call.
    if (!ops.setShortcut(on, which))
        warn(ui, which == Shortcut::Desktop ? "デスクトップショートカットに対する操作が失敗しました。"
                                            : "「送る」メニューに対する操作が失敗しました。");
}

void undoShellIntegration(ShellOperations& ops, UserInterface& ui)
{
    Settings& s = settings();
    // Failures to remove the shortcuts are passed over without a message, unlike those of the
    // handlers, which are tried only if their flag is set.
    ops.setShortcut(false, Shortcut::Desktop);
    ops.setShortcut(false, Shortcut::SendTo);
    if (s.ContextMenu && !ops.registerShellHandler(false, ShellHandler::ContextMenu))
        warn(ui, "シェル統合操作が失敗しました。");
    if (s.DragDropMenu && !ops.registerShellHandler(false, ShellHandler::DragDrop))
        warn(ui, "シェル統合操作が失敗しました。");
    s.Associations = applyAssociations(ops, s.Associations, 0);
}

} // namespace Lk::Ui
