// The settings window and the first-run wizard as terminal forms.
#include "platform/TerminalUi.h"

namespace Lk::Platform {

bool runSettingsForm(TerminalIo& io, Ui::UserInterface&)
{
    io.writeLine("[注意] 環境設定画面は準備中です。");
    return false;
}

void runWizardForm(TerminalIo&, Ui::UserInterface&) {}

} // namespace Lk::Platform
