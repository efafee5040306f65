// The Windows clipboard: Unicode text first (any name survives through the
// escapes of Wide.h), the ANSI text of older programs otherwise.
#include "platform/Clipboard.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace Lk::Platform {
namespace {

// Gives the core text from the Windows clipboard. A caller opens the clipboard, reads or empties
// it, then closes it; the destructor closes it if the caller did not. Reads go through a scoped
// lock on the clipboard's memory block, so every return path unlocks it.
class GlobalLock {
public:
    // The leading :: is needed because the plain name means this class here. A null handle skips
    // the lock and leaves m_data null, which readers test for.
    explicit GlobalLock(HANDLE memory) : m_memory(memory), m_data(memory ? ::GlobalLock(memory) : nullptr) {}
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
    ~GlobalLock()
    {
        // Only the lock is released; the memory itself still belongs to the clipboard and must not
        // be freed here.
        if (m_data != nullptr)
            GlobalUnlock(m_memory);
    }
    const void* data() const { return m_data; }
    size_t size() const { return m_data ? GlobalSize(m_memory) : 0; }

private:
    HANDLE m_memory;
    void* m_data;
};

class Win32Clipboard : public Clipboard {
public:
    ~Win32Clipboard() override { closeClipboard(); }
    bool openClipboard() override
    {
        m_open = OpenClipboard(nullptr) != 0;
        return m_open;
    }
    bool clipboardText(std::string& text) override
    {
        if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
            GlobalLock lock(GetClipboardData(CF_UNICODETEXT));
            if (lock.data() != nullptr) {
                const auto* wide = static_cast<const wchar_t*>(lock.data());
                // The limit stops the scan when a block has no terminator: 10 bytes hold at most 5
                // UTF-16 units.
                size_t length = 0, limit = lock.size() / sizeof(wchar_t);
                while (length < limit && wide[length] != L'\0')
                    ++length;
                text = Win32::fromWide(std::wstring_view(wide, length));
                return true;
            }
        }
        // Also reached when Unicode text was offered but its block could not be locked.
        GlobalLock lock(GetClipboardData(CF_TEXT));
        if (lock.data() == nullptr)
            return false;
        const auto* bytes = static_cast<const char*>(lock.data());
        size_t length = 0, limit = lock.size();
        while (length < limit && bytes[length] != '\0')
            ++length;
        text.assign(bytes, length); // the system's Shift-JIS is core text already
        return true;
    }
    void emptyClipboard() override { EmptyClipboard(); }
    void closeClipboard() override
    {
        if (m_open)
            CloseClipboard();
        m_open = false;
    }

private:
    bool m_open = false;
};

} // namespace

std::unique_ptr<Clipboard> createClipboard() { return std::make_unique<Win32Clipboard>(); }

} // namespace Lk::Platform
