// Win32 system services: places, local time, drives, processes, private files.
#include "platform/System.h"

#include "Application/Path.h"
#include "platform/win32/Drives.h"
#include "platform/win32/Wide.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>

namespace Lk::Platform {
namespace {

using Win32::fromWide;
using Win32::toWide;

// Carries out the core's system requests through the wide Win32 functions, converting core text to
// UTF-16 on the way in and back on the way out. Failures come back as false, an empty string or a
// null pointer, except that the temporary directory has a fixed fallback. File writing shares
// FileHandle and writeAll, and the private variants add a temporary file with a rename, or a
// refusal to replace. The one piece of shared mutable state is the atomic drive type query, which
// driveType calls and setDriveTypeQuery swaps.
unsigned WINAPI systemDriveType(const wchar_t* root) { return GetDriveTypeW(root); }
// Wraps the WINAPI function in one with the default calling convention, so that it can be stored
// as a DriveTypeQuery.
unsigned defaultDriveType(const wchar_t* root) { return systemDriveType(root); }
std::atomic<Win32::DriveTypeQuery> g_driveTypeQuery{defaultDriveType};

// Drops the weekday and milliseconds. It returns true so that callers can end with its result.
bool toLocal(const SYSTEMTIME& t, LocalTime& out)
{
    out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}

std::string folderPath(int csidl)
{
    wchar_t buffer[MAX_PATH];
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return std::string();
    return fromWide(buffer);
}

// Owns a file handle. CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, and valid
// tests for exactly that.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : m_handle(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Reports whether closing worked, so a writer can count a late error as a failure. Resetting
    // the handle makes a second call, or the destructor after it, do nothing.
    bool close()
    {
        bool ok = !valid() || CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

bool writeAll(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three writes when each is complete. A write of zero bytes counts as failure, or
        // the loop would never end.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

namespace Win32 {

// Gives the root with its trailing backslash: C:\a\b gives C:\, and \\srv\share\dir gives
// \\srv\share\. A relative path has no root and gives an empty string.
std::string driveRoot(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2) + "\\";
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // \\server\share\ : the first two components after the prefix.
        size_t server = findChar(path, '\\', 2);
        if (server == std::string::npos)
            return path + "\\";
        size_t share = findChar(path, '\\', server + 1);
        return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
    }
    return std::string();
}

// Returns the query that was in place, so a caller can put it back later. Null selects the
// system's own.
DriveTypeQuery setDriveTypeQuery(DriveTypeQuery query)
{
    return g_driveTypeQuery.exchange(query != nullptr ? query : defaultDriveType);
}

} // namespace Win32

std::string temporaryDirectory()
{
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // Zero is failure, and a larger number is the size that would have been needed; in both cases
    // the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH + 1)
        return "C:\\";
    std::string path = fromWide(std::wstring_view(buffer, n));
    if (!endsWithChar(path, '\\'))
        path += '\\';
    return path;
}

std::string desktopDirectory() { return folderPath(CSIDL_DESKTOPDIRECTORY); }

std::string programPath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        // A result equal to the buffer size means the name was cut off, so the buffer doubles, 260
        // to 520 and so on, until there is room to spare.
        if (n < buffer.size()) {
            buffer.resize(n);
            return fromWide(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The program's per-user files live beside the program, as they always have.
std::string userDataDirectory()
{
    std::string program = programPath();
    size_t slash = findLastChar(program, '\\');
    // The result has no trailing backslash: C:\Apps\quib.exe gives C:\Apps.
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

bool currentLocalTime(LocalTime& out)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return toLocal(t, out);
}

bool formatDateTime(const LocalTime& t, std::string& text)
{
    // The weekday stays zero because GetDateFormatW works it out from the date. The text is set
    // only if both the date and the time could be formatted.
    SYSTEMTIME s = {};
    s.wYear = static_cast<WORD>(t.year);
    s.wMonth = static_cast<WORD>(t.month);
    s.wDay = static_cast<WORD>(t.day);
    s.wHour = static_cast<WORD>(t.hour);
    s.wMinute = static_cast<WORD>(t.minute);
    s.wSecond = static_cast<WORD>(t.second);
    wchar_t date[128], time[64];
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &s, nullptr, date, 128) == 0 ||
        GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &s, nullptr, time, 64) == 0)
        return false;
    text = fromWide(std::wstring(date) + L" " + time);
    return true;
}

bool fileTimeToLocalTime(FileTime time, LocalTime& out)
{
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(time);
    utc.dwHighDateTime = static_cast<DWORD>(time >> 32);
    SYSTEMTIME u, local;
    // Converts by the time zone rules that apply to the date itself, so a summer file keeps its
    // summer hour when viewed in winter.
    if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local))
        return false;
    return toLocal(local, out);
}

bool changeDirectory(const std::string& path) { return SetCurrentDirectoryW(toWide(path).c_str()) != 0; }

DriveType driveType(const std::string& path)
{
    std::string root = Win32::driveRoot(path);
    std::wstring wide = toWide(root);
    // A path without a root passes null, for which GetDriveTypeW answers about the current
    // directory's drive.
    switch (g_driveTypeQuery.load()(root.empty() ? nullptr : wide.c_str())) {
    case DRIVE_FIXED:
    case DRIVE_RAMDISK: return DriveType::Fixed;
    case DRIVE_REMOVABLE: return DriveType::Removable;
    case DRIVE_CDROM: return DriveType::CdRom;
    case DRIVE_REMOTE: return DriveType::Remote;
    default: return DriveType::Unknown;
    }
}

bool freeDiskSpace(const std::string& path, uint64_t& bytes)
{
    // The nearest existing directory at or above the path answers.
    std::string probe = path;
    ULARGE_INTEGER available;
    while (!GetDiskFreeSpaceExW(toWide(probe).c_str(), &available, nullptr, nullptr)) {
        // At three characters or fewer, such as C:\, there is no parent left to try.
        if (probe.size() <= 3)
            return false;
        if (endsWithChar(probe, '\\'))
            probe.pop_back();
        size_t slash = findLastChar(probe, '\\');
        if (slash == std::string::npos)
            return false;
        probe.resize(slash + 1);
    }
    bytes = available.QuadPart;
    return true;
}

bool openFolder(const std::string& path)
{
    // CreateProcessW may write into its command line, so it gets a modifiable string. The quotes
    // keep a path with spaces as one argument.
    std::wstring command = L"explorer \"" + toWide(path) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Closing both handles does not end Explorer; it only gives up this process's hold on it. True
    // means it was started, not that the folder was shown.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void notifyDirectoryCreated(const std::string& path)
{
    SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW, toWide(path).c_str(), nullptr);
}

bool queryLastWriteTime(const std::string& path, FileTime& time)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

std::string createPrivateDirectory(const std::string& parent)
{
    std::string base = parent;
    if (!endsWithChar(base, '\\'))
        base += '\\';
    // CreateDirectoryW fails on an existing name, so success proves the directory is new. Only a
    // name collision is retried, with a fresh counter and the next attempt number; any other error
    // ends the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        char name[32];
        std::snprintf(name, sizeof name, "quib-%08lx%02x", static_cast<unsigned long>(counter.LowPart ^ GetCurrentProcessId()),
                      attempt);
        std::string path = base + name;
        if (CreateDirectoryW(toWide(path).c_str(), nullptr)) // inherits the user's own temporary directory's rights
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
    return std::string();
}

bool removeDirectory(const std::string& path) { return RemoveDirectoryW(toWide(path).c_str()) != 0; }

// Null when the file cannot be opened; otherwise the caller must fclose it.
std::FILE* openFileForReading(const std::string& path) { return _wfopen(toWide(path).c_str(), L"rb"); }

bool appendToFile(const std::string& path, const std::string& bytes)
{
    // FILE_APPEND_DATA without general write access makes each write go to the end of the file, so
    // no seek is needed. A missing file is created.
    FileHandle file(CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    bool ok = writeAll(file.get(), bytes);
    return file.close() && ok;
}

bool readWholeFile(const std::string& path, std::string& bytes)
{
    FileHandle file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    LARGE_INTEGER size;
    // The 2 GiB limit keeps the byte counts within the DWORD that ReadFile takes.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr))
            return false;
        // The file may have become shorter since its size was read; the result is then cut to what
        // was actually read.
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

// Replaces the target only once the new content is complete: it is written beside it as .tmp,
// flushed, closed and then renamed. A failure before the rename leaves the old file as it was, and
// the temporary is deleted.
bool writePrivateFile(const std::string& path, const std::string& bytes)
{
    std::wstring target = toWide(path);
    std::wstring temporary = target + L".tmp";
    {
        FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return false;
        bool ok = writeAll(file.get(), bytes) && FlushFileBuffers(file.get());
        // Closing comes first in the test so that it happens even after a failed write. The handle
        // shares nothing, so the file could not be deleted or renamed while it is open.
        if (!file.close() || !ok) {
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool createPrivateFile(const std::string& path, const std::string& bytes)
{
    std::wstring wide = toWide(path);
    // CREATE_NEW fails on anything at the name, a link included, which is not followed.
    FileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return false;
    bool ok = writeAll(file.get(), bytes);
    // Closed before the deletion below for the same reason. That deletion can only hit the file
    // made here, since an existing name has already returned false.
    ok = file.close() && ok;
    if (!ok)
        DeleteFileW(wide.c_str());
    return ok;
}

namespace {

// Leaves out the terminating zero. The signature must stay an array, since sizeof on a pointer
// would give the pointer's size.
constexpr size_t kSignatureLength = sizeof kProtectedSignature - 1;

} // namespace

// DPAPI: only this user (on this machine or the user's roaming profile) can open the blob.
bool protectForUser(const std::string& bytes, std::string& stored)
{
    // DATA_BLOB has no const form, hence the cast; the input is only read.
    DATA_BLOB in = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out = {};
    if (!CryptProtectData(&in, L"quib", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    // The stored form is the signature followed by the blob, and unprotectForUser checks and skips
    // the same prefix.
    stored.assign(kProtectedSignature, kSignatureLength);
    stored.append(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool unprotectForUser(const std::string& stored, std::string& bytes)
{
    // Text shorter than the signature also compares unequal, so the subtraction below cannot go
    // under zero.
    if (stored.compare(0, kSignatureLength, kProtectedSignature, kSignatureLength) != 0)
        return false;
    DATA_BLOB in = {static_cast<DWORD>(stored.size() - kSignatureLength),
                    reinterpret_cast<BYTE*>(const_cast<char*>(stored.data() + kSignatureLength))};
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Wipes the decrypted copy before its memory is returned; the caller's bytes remain the
    // caller's to clear.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

// The log file is written in the system's Shift-JIS, as the core holds it.
std::string logFileText(const std::string& coreText) { return coreText; }

std::string commandTextToPath(const std::string& coreText)
{
    // '/' is a separator on Windows too; it is never the second byte of a character.
    std::string path = coreText;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Core paths already use the backslash, which commandTextToPath leaves alone, so the text needs no
// change on the way out.
std::string pathToCommandText(const std::string& corePath) { return corePath; }

} // namespace Lk::Platform
