/*
 * Returns the settings store as text for tests to search. On Windows exportKey walks two registry
 * trees, valueLine formats what it finds and quoted adds the escapes; on POSIX the file is simply
 * read. The registry is opened for reading and not changed.
 */
#include "support/SettingsStore.h"

#include "support/Scratch.h"

#ifdef _WIN32
#include "platform/win32/Wide.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>
#endif

namespace Lk::TestSupport {

#ifdef _WIN32
namespace {

// The reverse of unquote in Settings.cpp: a\b is written "a\\b".
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string valueLine(const std::wstring& name, DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    std::string line = name.empty() ? "@" : quoted(Platform::Win32::wideToUtf8(name));
    char hex[16];
    // A REG_DWORD of another size falls through to the hex form. The value 42 gives
    // dword:0000002a.
    if (type == REG_DWORD && size == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(v));
        return line + "=dword:" + hex;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The size is in bytes and may include terminating nulls, which the registry keeps as they
        // were stored; they are trimmed so the text compares cleanly.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return line + "=" + quoted(Platform::Win32::wideToUtf8(text));
    }
    line += "=hex:";
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : ",%02x", data[i]);
        line += hex;
    }
    return line;
}

void exportKey(HKEY root, const std::string& rootName, const std::wstring& path, std::string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::string values;
    for (DWORD i = 0;; ++i) {
        // Holds the longest value name Windows allows, 16383 characters, and its null.
        wchar_t name[16384];
        DWORD nameSize = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        // The first call asked for the data size. The two spare bytes keep the buffer non-empty
        // for a value without data.
        std::vector<BYTE> data(size + 2);
        // The first call replaced nameSize with the length of the name, so the capacity must be
        // set again.
        nameSize = 16384;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        values += valueLine(std::wstring(name, nameSize), type, data, size) + "\r\n";
    }
    if (!values.empty()) // a key of keys only, as the POSIX file leaves it out
        out += "\r\n[" + rootName + "\\" + Platform::Win32::wideToUtf8(path) + "]\r\n" + values;
    // Child names are collected and the key closed before the recursion, so one key is open at a
    // time however deep the tree is.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256;
        if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, nameSize);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children)
        exportKey(root, rootName, path + L"\\" + child, out);
}

} // namespace

std::string settingsStoreText(const std::string&)
{
    std::string text;
    exportKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", L"Software\\Larkspire", text);
    exportKey(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", L"QuibDecompressor", text);
    // The header is added just when a key was exported, so an empty store stays an empty string.
    return text.empty() ? text : "REGEDIT4\r\n" + text;
}

#else
std::string settingsStoreText(const std::string& posixFile) { return readCoreFile(posixFile); }
#endif

} // namespace Lk::TestSupport
