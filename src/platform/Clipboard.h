// The text clipboard of the desktop session, used as one transaction:
// open, take the text, perhaps empty it, close. Text is core text (CP932);
// the platform converts at its boundary.
#pragma once

#include <memory>
#include <string>

namespace Lk::Platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // False when there is no clipboard to reach (no session, no way to read it).
    virtual bool openClipboard() = 0;
    // The whole text block; false when the clipboard holds no text.
    virtual bool clipboardText(std::string& text) = 0;
    virtual void emptyClipboard() = 0;
    virtual void closeClipboard() = 0;
};

// The clipboard of the session the program runs in.
std::unique_ptr<Clipboard> createClipboard();

} // namespace Lk::Platform
