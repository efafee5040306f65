/*
 * Wraps the Win32 file, process and registry calls of the tests in free functions that take UTF-16
 * paths and open and close each handle within one call. Those that return a result report failure
 * as a plain value, such as false, -1, "(missing)" or an empty set. registryTree flattens a key
 * into a sorted set of UTF-8 lines, so two states of the registry can be compared as sets. The
 * recursive walks, removeTree and collect, deal with one level and call themselves for each child.
 */
#include "WineSupport.h"

#include <shlwapi.h>

#include <vector>

namespace Lk::Test {

std::wstring hostPath(const char* linuxPath)
{
    // "/tmp/a" becomes "Z:\tmp\a". Each byte becomes one UTF-16 unit, so the path has to be ASCII
    // to keep its characters.
    std::wstring out = L"Z:";
    for (const char* p = linuxPath; *p; ++p)
        out += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return out;
}

ScratchDirectory::ScratchDirectory()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The counter lasts for the whole process and, with the process id, gives every object its own
    // name. A name already taken, say by a directory left from an earlier process with the same
    // id, makes the loop try the next number.
    static unsigned counter = 0;
    for (;;) {
        m_path = std::wstring(temp) + L"quib test " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter) + L"\\";
        if (CreateDirectoryW(m_path.c_str(), nullptr))
            break;
    }
}

ScratchDirectory::~ScratchDirectory() { removeTree(m_path); }

void removeTree(const std::wstring& path)
{
    // Accepts both forms of a path: ScratchDirectory passes one with a trailing backslash, the
    // recursion one without.
    std::wstring dir = path;
    if (!dir.empty() && dir.back() == L'\\')
        dir.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Following ".." would carry the deletion up into the parent directory.
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &found));
        // The search is closed before the directory is removed, since an open search handle can
        // keep the directory in use.
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

bool writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as a failure.
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string readFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    return bytes;
}

bool copyFile(const char* linuxFrom, const std::wstring& to)
{
    return CopyFileW(hostPath(linuxFrom).c_str(), to.c_str(), FALSE);
}

bool waitForFile(const std::wstring& path)
{
    for (int i = 0; i < 200; ++i) {
        // Only the presence of the name is tested; its writer may still be filling the file.
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(50);
    }
    return false;
}

int run(const std::wstring& commandLine)
{
    // CreateProcessW may write into its command line, so it gets a copy that can be changed.
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    // The wait ends after 60 seconds even if the program has not; the exit code read then is 259
    // (STILL_ACTIVE).
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

namespace {

void collect(HKEY key, const std::string& path, std::set<std::string>& out)
{
    out.insert(path);
    wchar_t name[16384];
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        // Both lengths are set again in every round: the call takes the room in the buffers and
        // overwrites it with the length it found.
        DWORD nameLength = 16384, size = DWORD(data.size()), type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size))
            break;
        // Only strings and DWORDs show their data: a DWORD of 5 gives "dword:5", while binary data
        // (type 3) gives "type:3" whatever its bytes are.
        std::string text;
        if (type == REG_SZ)
            text = utf8(std::wstring(reinterpret_cast<const wchar_t*>(data.data())));
        else if (type == REG_DWORD)
            text = "dword:" + std::to_string(*reinterpret_cast<const DWORD*>(data.data()));
        else
            text = "type:" + std::to_string(type);
        out.insert(path + "|" + utf8(name) + "=" + text);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = 16384;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr))
            break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == 0) {
            collect(child, path + "\\" + utf8(name), out);
            RegCloseKey(child);
        }
    }
}

} // namespace

std::set<std::string> registryTree(HKEY root, const std::wstring& path)
{
    // A key that cannot be opened leaves the set empty, while an existing key without content
    // gives one entry, its own path.
    std::set<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == 0) {
        collect(key, utf8(path), out);
        RegCloseKey(key);
    }
    return out;
}

bool keyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key))
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring stringValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[1024];
    // The size is in bytes, 2048 for 1024 characters. A value of another type, or one too long for
    // the buffer, also ends as "(missing)".
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size))
        return L"(missing)";
    return buffer;
}

void setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    // Creates the key with any missing parents, or opens it when it exists.
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // The length is in bytes and includes the final NUL: "ab" is stored as 6 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void setDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// SHDeleteKeyW removes the subkeys too, which RegDeleteKeyW refuses to do.
void deleteKeyTree(HKEY root, const std::wstring& path) { SHDeleteKeyW(root, path.c_str()); }

void deleteValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == 0) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

namespace {

std::string narrow(const std::wstring& text, UINT codePage)
{
    // The first call only measures, the second converts. With the length passed explicitly no NUL
    // is counted; empty text measures 0 and gives an empty string.
    int n = WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

std::string utf8(const std::wstring& text) { return narrow(text, CP_UTF8); }
std::string cp932(const std::wstring& text) { return narrow(text, 932); }

std::wstring fromCp932(const std::string& text)
{
    // Measures, then converts, as narrow does: "A" and one double-byte character are 3 bytes here
    // and give n = 2.
    int n = MultiByteToWideChar(932, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(932, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

} // namespace Lk::Test
