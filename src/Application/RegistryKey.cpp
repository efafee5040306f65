// RegistryKey: a key handle that is closed exactly once, and deleteTree.
#include "Application/RegistryKey.h"

#include <cstring>

namespace Lk {

using namespace Platform;

// The new handle goes into a local first and the old key is closed only once the call has
// succeeded. After a failure the object still holds its former key.
long RegistryKey::open(RegHandle parent, const std::string& subkey)
{
    RegHandle opened = 0;
    long rc = regOpenKey(parent, subkey, false, opened);
    if (rc == RegError::Success) {
        close();
        m_hKey = opened;
    }
    return rc;
}

long RegistryKey::create(RegHandle parent, const std::string& subkey)
{
    RegHandle opened = 0;
    long rc = regOpenKey(parent, subkey, true, opened);
    if (rc == RegError::Success) {
        close();
        m_hKey = opened;
    }
    return rc;
}

long RegistryKey::close()
{
    if (m_hKey == 0)
        return RegError::Success;
    long rc = regCloseKey(m_hKey);
    // Cleared even if closing failed, so the destructor does not try the same handle again.
    m_hKey = 0;
    return rc;
}

long RegistryKey::queryDword(uint32_t& value, const std::string& name) const
{
    uint32_t type = 0;
    std::string data;
    long rc = regQueryValue(m_hKey, name, type, data);
    if (rc != RegError::Success)
        return rc;
    // The type is not checked, so any value of four bytes or more is read by its first four. On
    // failure value keeps what it had, which lets a caller preset a default.
    if (data.size() < 4)
        return RegError::NotFound; // four bytes whatever the stored type
    std::memcpy(&value, data.data(), 4);
    return RegError::Success;
}

long RegistryKey::queryValue(std::string& value, const std::string& name, size_t bufferSize) const
{
    uint32_t type = 0;
    std::string data;
    long rc = regQueryValue(m_hKey, name, type, data);
    if (rc != RegError::Success)
        return rc;
    // bufferSize includes the terminating zero: five bytes of text need a size of 6.
    if (data.size() + 1 > bufferSize)
        return 234; // ERROR_MORE_DATA: the value does not fit its buffer
    value = data;
    return RegError::Success;
}

long RegistryKey::setDword(uint32_t value, const std::string& name)
{
    // The bytes are stored in the machine's own order, matching the memcpy in queryDword.
    return regSetValue(m_hKey, name, RegType::Dword, std::string(reinterpret_cast<const char*>(&value), 4));
}

long RegistryKey::setString(const std::string& text, const std::string& name)
{
    return regSetValue(m_hKey, name, RegType::String, text);
}

long RegistryKey::deleteValue(const std::string& name) { return regDeleteValue(m_hKey, name); }

long RegistryKey::enumKey(uint32_t index, std::string& name) const { return regEnumKey(m_hKey, index, name); }

// A key with subkeys is emptied first, depth first. An error returns at once, and what was deleted
// until then stays deleted.
long RegistryKey::deleteTree(const std::string& subkey)
{
    RegistryKey child;
    long rc = child.open(m_hKey, subkey);
    if (rc != RegError::Success)
        return rc;
    std::string name;
    // Index 0 is asked each time because deleting a subkey moves the others up; a rising index
    // would skip some.
    while (child.enumKey(0, name) == RegError::Success) {
        if (name.size() >= 256)
            break;
        rc = child.deleteTree(name);
        if (rc != RegError::Success)
            return rc;
    }
    // Closed before the deletion so that this object holds no handle to the key being removed.
    child.close();
    return regDeleteKey(m_hKey, subkey);
}

} // namespace Lk
