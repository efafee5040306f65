// The clipboard offer made before the settings window opens. Only the first
// 4 KiB of the text are probed, so a large clipboard is looked at as fast as
// a small one; the whole block is written out.
#include "Application/Clipboard.h"

#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "formats/text/ClipboardText.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <algorithm>

namespace Lk {
namespace {

// Closes the clipboard on every way out.
class ClipboardSession {
public:
    explicit ClipboardSession(Platform::Clipboard& clipboard) : m_clipboard(clipboard) {}
    ~ClipboardSession() { m_clipboard.closeClipboard(); }
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;

private:
    Platform::Clipboard& m_clipboard;
};

bool askYes(Ui::UserInterface& ui, const char* question)
{
    return ui.showMessage(question, Ui::Caption::Confirm, Ui::Icon::Question, Ui::Buttons::YesNo) == Ui::Answer::Yes;
}

bool holdsEncodedText(const std::string& text)
{
    uint32_t blockSize = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    return ClipboardText::detectEncodedText(reinterpret_cast<const uint8_t*>(text.data()), blockSize) !=
           FormatId::None;
}

// Writes the whole block to a file of its own at `path`. A file already
// there is removed first, and only when the user agrees; the new file is
// then created afresh, never through whatever may have been put in its place.
bool writeClipboardFile(Ui::UserInterface& ui, const std::string& path, const std::string& text)
{
    uint32_t attributes = 0;
    if (Platform::queryAttributes(path, attributes) != Platform::Query::NotFound) {
        if (!askYes(ui, "クリップボード展開用のテンポラリファイルが存在しますが上書きしますか？"))
            return false;
        Platform::setAttributes(path, 0);
        Platform::deleteFile(path);
    }
    if (Platform::createPrivateFile(path, text))
        return true;
    ui.showMessage(std::string(messageText(Msg::CannotWriteFile)) + " (" + Platform::pathToCommandText(path) + ")",
                   Ui::Caption::Error, Ui::Icon::Error, Ui::Buttons::Ok);
    return false;
}

} // namespace

LaunchResult tryClipboard(CommandList& items, Ui::UserInterface& ui, Platform::Clipboard& clipboard)
{
    // With decoding off the clipboard is not even opened: reading it may
    // mean asking another program, which need not answer at once.
    if (settings().DecodeClipboard == 0 || !clipboard.openClipboard())
        return LaunchResult::ShowSettings;
    ClipboardSession session(clipboard);
    std::string text;
    if (!clipboard.clipboardText(text) || !holdsEncodedText(text))
        return LaunchResult::ShowSettings;
    if (!askYes(ui, "クリップボードのテキストをデコードしますか？"))
        return LaunchResult::ShowSettings;
    std::string path = settings().Temporary;
    ensureTrailingBackslash(path);
    path += kClipboardFileName;
    if (!writeClipboardFile(ui, path, text))
        return LaunchResult::ShowSettings;
    items.push_back({Switch::S1, std::string(), 0});
    items.push_back({Switch::Ta, path, 0});
    clipboard.emptyClipboard();
    return LaunchResult::Run;
}

} // namespace Lk
