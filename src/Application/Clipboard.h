// Decoding the clipboard: when the program starts with nothing to do and the
// clipboard holds encoded text (uuencode, xxencode, base64, BinHex, MIME),
// the user is offered to decode it. The text then becomes a temporary file
// that an ordinary extraction run asks a destination for, extracts and
// deletes.
#pragma once

#include "Application/CommandLine.h"
#include "platform/Clipboard.h"
#include "ui/UserInterface.h"

namespace Lk {

// The temporary file's name, in the temporary directory of the settings.
constexpr const char* kClipboardFileName = "クリップボード.txt";

// Run after appending the items of -s1 and of -ta with the file's path;
// ShowSettings when there is nothing to decode or the user declined.
LaunchResult tryClipboard(CommandList& items, Ui::UserInterface& ui, Platform::Clipboard& clipboard);

} // namespace Lk
