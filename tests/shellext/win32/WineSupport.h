// Helpers of the Windows tests: scratch directories, files, the registry and
// processes, with texts in UTF-16 or CP932 as the system functions use them.
#pragma once

#include <windows.h>

#include <set>
#include <string>

namespace Lk::Test {

// A Linux path of the build as the prefix sees it (the Z: drive).
std::wstring hostPath(const char* linuxPath);

// A new empty directory under the temporary directory, whose name holds a
// space, removed with its content when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::wstring& path() const { return m_path; } // with a trailing backslash

private:
    std::wstring m_path;
};

void removeTree(const std::wstring& path);
bool writeFile(const std::wstring& path, const std::string& bytes);
std::string readFile(const std::wstring& path);
bool copyFile(const char* linuxFrom, const std::wstring& to);
// Waits up to ten seconds for a file to appear.
bool waitForFile(const std::wstring& path);

// Runs a command line and waits; the exit code, or -1 when it did not start.
int run(const std::wstring& commandLine);

// Every key below root\path as "path" and every value as "path|name=data"
// (strings as UTF-8, paths relative to root, the key itself included).
std::set<std::string> registryTree(HKEY root, const std::wstring& path);
bool keyExists(HKEY root, const std::wstring& path);
// The string value, or "(missing)".
std::wstring stringValue(HKEY root, const std::wstring& path, const wchar_t* name);
void setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text);
void setDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value);
void deleteKeyTree(HKEY root, const std::wstring& path);
void deleteValue(HKEY root, const std::wstring& path, const wchar_t* name);

std::string utf8(const std::wstring& text);
std::string cp932(const std::wstring& text);
std::wstring fromCp932(const std::string& text);

} // namespace Lk::Test
