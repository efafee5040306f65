// The short (8.3) form of the program's path, for the file class keys.
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace Lk::Platform {

std::string shortPathName(const std::string& path)
{
    std::wstring wide = Win32::toWide(path);
    DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (length == 0)
        return std::string();
    std::wstring shortForm(length, L'\0');
    length = GetShortPathNameW(wide.c_str(), shortForm.data(), length);
    if (length == 0 || length >= shortForm.size())
        return std::string();
    shortForm.resize(length);
    return Win32::fromWide(shortForm);
}

} // namespace Lk::Platform
