/*
 * Cuts a file to a given size through the system's own call, and tells tests whether that can work
 * while the file is mapped.
 */
#include "support/Truncate.h"

#include "platform/Text.h"

#ifdef _WIN32
#include "platform/win32/Wide.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Lk::TestSupport {

#ifdef _WIN32

bool mappedFilesCanShrink() { return false; }

bool truncateFile(const std::string& corePath, uint64_t size)
{
    // The share flags let this open succeed beside other handles that read, write or delete.
    HANDLE file = CreateFileW(Platform::Win32::toWide(corePath).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the current position, so the pointer has to be moved first.
    bool cut = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return cut;
}

#else

bool mappedFilesCanShrink() { return true; }

bool truncateFile(const std::string& corePath, uint64_t size)
{
    return truncate(Platform::toNativePath(corePath).c_str(), static_cast<off_t>(size)) == 0;
}

#endif

} // namespace Lk::TestSupport
