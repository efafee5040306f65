// The registry operations on the real Windows registry, through the wide
// functions. Strings are stored as UTF-16 (REG_SZ) and come back as core
// text; names CP932 cannot hold survive through the escapes of Wide.h.
//
// The core's two root constants are the 32-bit values of the predefined
// keys. On x64 a predefined HKEY is that value sign-extended to 64 bits, so
// the roots are mapped to the system's own constants explicitly rather than
// cast.
#include "platform/Registry.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <cstring>

namespace Lk::Platform {
namespace {

using Win32::fromWide;
using Win32::toWideText;

HKEY toHkey(RegHandle key)
{
    switch (key) {
    case kClassesRoot: return HKEY_CLASSES_ROOT;
    case kCurrentUser: return HKEY_CURRENT_USER;
    default: return reinterpret_cast<HKEY>(key);
    }
}

bool isRoot(RegHandle key) { return key == kClassesRoot || key == kCurrentUser; }

// A string value's bytes as UTF-16 with its terminator.
std::string wideStringBytes(const std::string& core)
{
    std::wstring wide = toWideText(core);
    return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
}

std::string coreFromStringBytes(const std::string& bytes)
{
    std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    return fromWide(wide);
}

} // namespace

long regOpenKey(RegHandle parent, const std::string& subkey, bool create, RegHandle& out)
{
    HKEY key = nullptr;
    std::wstring name = toWideText(subkey);
    LONG rc = create ? RegCreateKeyExW(toHkey(parent), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                     : RegOpenKeyExW(toHkey(parent), name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_ACCESS_DENIED && !create)
        rc = RegOpenKeyExW(toHkey(parent), name.c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS)
        out = reinterpret_cast<RegHandle>(key);
    return rc;
}

long regCloseKey(RegHandle key) { return isRoot(key) ? ERROR_SUCCESS : RegCloseKey(toHkey(key)); }

long regQueryValue(RegHandle key, const std::string& name, uint32_t& type, std::string& data)
{
    std::wstring wide = toWideText(name);
    DWORD valueType = 0, size = 0;
    LONG rc = RegQueryValueExW(toHkey(key), wide.c_str(), nullptr, &valueType, nullptr, &size);
    for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
        std::string bytes(size, '\0');
        rc = RegQueryValueExW(toHkey(key), wide.c_str(), nullptr, &valueType,
                              reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (rc == ERROR_MORE_DATA && attempt < 4)
            continue; // it grew meanwhile
        if (rc != ERROR_SUCCESS)
            break;
        bytes.resize(size);
        type = valueType == REG_EXPAND_SZ ? RegType::String : valueType;
        data = (valueType == REG_SZ || valueType == REG_EXPAND_SZ) ? coreFromStringBytes(bytes) : bytes;
        return ERROR_SUCCESS;
    }
    return rc;
}

long regSetValue(RegHandle key, const std::string& name, uint32_t type, const std::string& data)
{
    std::string bytes = type == RegType::String ? wideStringBytes(data) : data;
    return RegSetValueExW(toHkey(key), toWideText(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

long regDeleteValue(RegHandle key, const std::string& name)
{
    return RegDeleteValueW(toHkey(key), toWideText(name).c_str());
}

long regDeleteKey(RegHandle parent, const std::string& subkey)
{
    return RegDeleteKeyW(toHkey(parent), toWideText(subkey).c_str());
}

long regEnumKey(RegHandle key, uint32_t index, std::string& name)
{
    wchar_t buffer[256];
    DWORD length = 256;
    LONG rc = RegEnumKeyExW(toHkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS)
        name = fromWide(std::wstring_view(buffer, length));
    return rc;
}

// The system's registry is never half read.
bool registryLoadFailed() { return false; }
void registryReload() {}

} // namespace Lk::Platform
