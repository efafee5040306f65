#include "shellext/common/Text.h"

#include <windows.h>

namespace Lk::ShellExt {

std::wstring toWide(const std::string& text, unsigned codePage)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string fromWide(const std::wstring& text, unsigned codePage)
{
    if (text.empty())
        return {};
    // No "best fit": a character CP932 lacks must not turn into a look-alike
    // (café.zip into cafe.zip, another file); it becomes the default '?'.
    DWORD flags = codePage == kCodePageUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace Lk::ShellExt
