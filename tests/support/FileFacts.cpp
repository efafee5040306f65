#include "support/FileFacts.h"

#include "Application/Path.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <ctime>

#ifdef _WIN32
#include "platform/win32/Wide.h"

#include <windows.h>
#else
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Lk::TestSupport {

namespace {
constexpr int64_t kTicksPerSecond = 10000000;
}

bool hasUnixModes()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

uint32_t unixModeOf(const std::string& corePath)
{
#ifdef _WIN32
    (void)corePath;
    return 0;
#else
    struct stat st;
    return lstat(Platform::toNativePath(corePath).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
#endif
}

bool setUnixMode(const std::string& corePath, uint32_t mode)
{
#ifdef _WIN32
    (void)corePath, (void)mode;
    return false;
#else
    return chmod(Platform::toNativePath(corePath).c_str(), static_cast<mode_t>(mode)) == 0;
#endif
}

uint32_t setUmask(uint32_t mask)
{
#ifdef _WIN32
    (void)mask;
    return 0;
#else
    return static_cast<uint32_t>(umask(static_cast<mode_t>(mask)));
#endif
}

int64_t lastWriteSeconds(const std::string& corePath)
{
#ifdef _WIN32
    // A directory search describes the name itself on Windows.
    auto search = Platform::findFiles(corePath);
    Platform::FindData found;
    if (!search || !search->next(found) || found.lastWriteTime == 0)
        return 0;
    return static_cast<int64_t>((found.lastWriteTime - kUnixEpochFileTime) / kTicksPerSecond);
#else
    struct stat st;
    return lstat(Platform::toNativePath(corePath).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
#endif
}

bool setLastWriteSeconds(const std::string& corePath, int64_t seconds)
{
    FileTime time = static_cast<FileTime>(seconds * kTicksPerSecond) + kUnixEpochFileTime;
    return Platform::setFileTimes(corePath, 0, time, time);
}

#ifdef _WIN32
namespace {

// Wine (8) answers success to CreateSymbolicLinkW but makes no link. A
// directory link of its Unix file system it shows as a reparse point, as
// Windows would; a link to a file only as that file (DeleteFileW on it
// deletes the target), a dangling one not at all: those model no Windows
// link and are not made. So a directory link is made by the Unix ln,
// which a Windows program under Wine can start; the Unix names come from
// Wine's own export (elsewhere there is none). The exit code of a Unix
// program does not come back and its process handle may be signalled at
// once, so a mark written after ln tells when it is done.
bool makeUnixDirectoryLink(const std::string& target, const std::string& linkPath)
{
    using UnixName = char* (*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return false;
    char* from = unixName(Platform::Win32::toWide(target).c_str());
    char* to = unixName(Platform::Win32::toWide(linkPath).c_str());
    std::wstring command;
    if (from != nullptr && to != nullptr) {
        std::wstring a = Platform::Win32::utf8ToWide(from), b = Platform::Win32::utf8ToWide(to);
        command = L"Z:\\bin\\sh -c \"ln -s '" + a + L"' '" + b + L"'; : > '" + b + L".made'\"";
    }
    HeapFree(GetProcessHeap(), 0, from);
    HeapFree(GetProcessHeap(), 0, to);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (command.empty() ||
        !CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string made = linkPath + ".made";
    for (int waited = 0; !existsAtName(made) && waited < 10000; waited += 20)
        Sleep(20);
    return Platform::deleteFile(made) && isLink(linkPath);
}

} // namespace

bool makeSymbolicLink(const std::string& target, const std::string& linkPath, bool directory)
{
    DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2; // ..._ALLOW_UNPRIVILEGED_CREATE
    if (CreateSymbolicLinkW(Platform::Win32::toWide(linkPath).c_str(), Platform::Win32::toWide(target).c_str(),
                            flags) != 0 &&
        isLink(linkPath))
        return true;
    return directory && makeUnixDirectoryLink(target, linkPath);
}

bool makeHardLink(const std::string& existing, const std::string& linkPath)
{
    return CreateHardLinkW(Platform::Win32::toWide(linkPath).c_str(), Platform::Win32::toWide(existing).c_str(),
                           nullptr) != 0;
}

bool isLink(const std::string& corePath)
{
    DWORD attributes = GetFileAttributesW(Platform::Win32::toWide(corePath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint32_t hardLinkCount(const std::string& corePath)
{
    HANDLE file = CreateFileW(Platform::Win32::toWide(corePath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return ok ? info.nNumberOfLinks : 0;
}

bool existsAtName(const std::string& corePath)
{
    return GetFileAttributesW(Platform::Win32::toWide(corePath).c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
bool makeSymbolicLink(const std::string& target, const std::string& linkPath, bool)
{
    return symlink(Platform::toNativePath(target).c_str(), Platform::toNativePath(linkPath).c_str()) == 0;
}

bool makeHardLink(const std::string& existing, const std::string& linkPath)
{
    return link(Platform::toNativePath(existing).c_str(), Platform::toNativePath(linkPath).c_str()) == 0;
}

bool isLink(const std::string& corePath)
{
    struct stat st;
    return lstat(Platform::toNativePath(corePath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uint32_t hardLinkCount(const std::string& corePath)
{
    struct stat st;
    return lstat(Platform::toNativePath(corePath).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_nlink) : 0;
}

bool existsAtName(const std::string& corePath)
{
    struct stat st;
    return lstat(Platform::toNativePath(corePath).c_str(), &st) == 0;
}
#endif

CalendarTime localCalendar(int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm = {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace Lk::TestSupport
