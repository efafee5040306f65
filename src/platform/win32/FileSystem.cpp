// Win32 implementation of the core's file-system operations, through the
// wide (W) functions: every core path is converted once, by toWide.
#include "platform/FileSystem.h"

#include "archive/Error.h"
#include "platform/win32/Faults.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Lk::Platform {
namespace {

using Win32::fromWide;
using Win32::toWide;

// The high half is widened to 64 bits before the shift; a 32-bit value cannot be shifted by 32.
// High 1 and low 5 give 0x100000005.
FileTime fromFiletime(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The inverse of fromFiletime: the narrowing cast keeps the low 32 bits, the shift brings down the
// high ones.
FILETIME toFiletime(FileTime t)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

// Tells "nothing is there" from other failures for the two queries below. A malformed name, a
// missing drive or an unknown network share counts as not found too; an error such as access
// denied does not.
bool isNotFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE;
}

// Holds a kernel handle and closes it.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_handle(h) {}
    // Not copyable, since two owners would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    // Both values mean "no handle": CreateFileW reports failure with INVALID_HANDLE_VALUE,
    // CreateFileMappingW with null.
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Owns a mapped view and unmaps it when destroyed. An empty file has a null view and size 0, so
// there is nothing to unmap.
class Win32MappedFile : public MappedFile {
public:
    Win32MappedFile(const void* view, uint32_t size)
    {
        m_data = static_cast<const uint8_t*>(view);
        m_size = size;
    }
    ~Win32MappedFile() override
    {
        if (m_data != nullptr)
            UnmapViewOfFile(m_data);
    }
};

// Hands out a list that findFiles has already read in full, so no system search handle stays open
// while the caller iterates.
class Win32DirectorySearch : public DirectorySearch {
public:
    explicit Win32DirectorySearch(std::vector<FindData> found) : m_found(std::move(found)) {}
    bool next(FindData& data) override
    {
        if (m_index >= m_found.size())
            return false;
        data = m_found[m_index++];
        return true;
    }

private:
    std::vector<FindData> m_found;
    size_t m_index = 0;
};

FindData findDataOf(const WIN32_FIND_DATAW& w)
{
    FindData d;
    d.name = fromWide(w.cFileName);
    d.attributes = w.dwFileAttributes;
    // Directories report size 0 whatever the system fills in; for files the two 32-bit halves are
    // joined.
    d.size = (w.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? 0
                 : (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
    d.creationTime = fromFiletime(w.ftCreationTime);
    d.lastAccessTime = fromFiletime(w.ftLastAccessTime);
    d.lastWriteTime = fromFiletime(w.ftLastWriteTime);
    d.isLink = (w.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return d;
}

} // namespace

// The output is written only on Ok; after NotFound or Failed the caller's value is untouched.
Query queryAttributes(const std::string& path, uint32_t& attributes)
{
    DWORD a = GetFileAttributesW(toWide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return isNotFound(GetLastError()) ? Query::NotFound : Query::Failed;
    attributes = a;
    return Query::Ok;
}

Query queryFileSize(const std::string& path, uint64_t& size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data))
        return isNotFound(GetLastError()) ? Query::NotFound : Query::Failed;
    // A directory exists but has no file size, so it is Failed, not NotFound.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Query::Failed;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return Query::Ok;
}

bool setAttributes(const std::string& path, uint32_t attributes)
{
    std::wstring wide = toWide(path);
    DWORD current = GetFileAttributesW(wide.c_str());
    if (current == INVALID_FILE_ATTRIBUTES)
        return false;
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE;
    // Bits outside the settable four are dropped, so the directory or reparse bits of a stored
    // attribute value never reach the system call.
    DWORD wanted = attributes & kSettable;
    // A file without any attribute is written as FILE_ATTRIBUTE_NORMAL. For example 0x10
    // (directory) is masked to 0, and a file then gets 0x80.
    if (wanted == 0 && !(current & FILE_ATTRIBUTE_DIRECTORY))
        wanted = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(wide.c_str(), wanted) != 0;
}

bool setFileTimes(const std::string& path, FileTime creation, FileTime lastAccess, FileTime lastWrite)
{
    // A zero time means "leave this one as it is"; with all three zero the file is not even
    // opened.
    if (!creation && !lastAccess && !lastWrite)
        return true;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, so this works for
    // directories as well as files.
    Handle file(CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return false;
    FILETIME c = toFiletime(creation), a = toFiletime(lastAccess), w = toFiletime(lastWrite);
    return SetFileTime(file.get(), creation ? &c : nullptr, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr) != 0;
}

bool createDirectory(const std::string& path)
{
    std::wstring wide = toWide(path);
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    // A failed creation still counts as success if a directory is already there. A file of that
    // name gives false.
    DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool deleteFile(const std::string& path) { return DeleteFileW(toWide(path).c_str()) != 0; }

std::string currentDirectory()
{
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it, and the resize drops the extra character. For "C:\out" that
    // is 7, then 6.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return std::string();
    std::wstring buffer(n, L'\0');
    n = GetCurrentDirectoryW(n, buffer.data());
    buffer.resize(n);
    // Stops at three characters, so that a drive root is left for the next step to handle.
    while (buffer.size() > 3 && buffer.back() == L'\\')
        buffer.pop_back();
    if (buffer.size() == 3 && buffer[1] == L':')
        buffer.pop_back(); // "C:\" → "C:"
    return fromWide(buffer);
}

std::string currentDrive()
{
    std::string directory = currentDirectory();
    // A current directory on a network share has no drive letter and gives an empty string.
    if (directory.size() >= 2 && directory[1] == ':')
        return directory.substr(0, 2);
    return std::string();
}

std::FILE* openFileForWriting(const std::string& path) { return _wfopen(toWide(path).c_str(), L"wb"); }

bool seekFile(std::FILE* file, uint64_t offset)
{
    // The offset is checked first, because a value above INT64_MAX would turn negative in the
    // cast.
    return offset <= static_cast<uint64_t>(INT64_MAX) && _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::unique_ptr<MappedFile> mapFile(const std::string& path)
{
    // With its environment variable set, the hook faults here, before any handle is open.
    Win32::testFaultHook();
    Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid())
        fail(Msg::CannotOpenFile);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info))
        fail(Msg::MappingFailed);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        fail(Msg::CannotOpenFile);
    if (info.nFileSizeHigh != 0)
        fail(Msg::MappingFailed); // sizes are 32-bit: never read a big file through its low half
    // Windows refuses to map an empty file, so it becomes a null view of size 0 rather than a
    // failure.
    if (info.nFileSizeLow == 0)
        return std::make_unique<Win32MappedFile>(nullptr, 0);
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid())
        fail(Msg::MappingFailed);
    // Both handles close when this function returns; the view itself keeps the mapping alive until
    // UnmapViewOfFile.
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr)
        fail(Msg::MappingFailed);
    return std::make_unique<Win32MappedFile>(view, info.nFileSizeLow);
}

// No match gives an empty search; any other error gives null, so callers can tell the two apart.
std::unique_ptr<DirectorySearch> findFiles(const std::string& pattern)
{
    WIN32_FIND_DATAW w;
    HANDLE find = FindFirstFileExW(toWide(pattern).c_str(), FindExInfoBasic, &w, FindExSearchNameMatch, nullptr, 0);
    std::vector<FindData> found;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return std::make_unique<Win32DirectorySearch>(std::move(found));
        return nullptr;
    }
    do {
        if (wcscmp(w.cFileName, L".") != 0 && wcscmp(w.cFileName, L"..") != 0)
            found.push_back(findDataOf(w));
    } while (FindNextFileW(find, &w));
    FindClose(find);
    // The order in which the system lists entries depends on the file system; sorting by name
    // makes it the same everywhere.
    std::sort(found.begin(), found.end(), [](const FindData& a, const FindData& b) { return a.name < b.name; });
    return std::make_unique<Win32DirectorySearch>(std::move(found));
}

bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second, FileTime& result)
{
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    // A FILETIME starts in 1601, and 30827 is the last year a SYSTEMTIME can hold.
    if (year < 1601 || year > 30827 || month < 1 || month > 12)
        return false;
    SYSTEMTIME utc;
    FILETIME f;
    // The null time zone means the one currently set on the machine. The result is written only if
    // both conversions succeed.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &f))
        return false;
    result = fromFiletime(f);
    return true;
}

} // namespace Lk::Platform
