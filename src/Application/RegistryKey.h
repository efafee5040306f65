// The owner of one open registry key: every registry access goes through it.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>

namespace Lk {

// Holds at most one handle, and the destructor closes it. Copying is deleted because two owners
// would close the same handle twice. The operations report registry error codes instead of
// throwing.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { close(); }

    long open(Platform::RegHandle parent, const std::string& subkey);
    long create(Platform::RegHandle parent, const std::string& subkey);
    long close();

    long queryDword(uint32_t& value, const std::string& name) const;
    long queryValue(std::string& value, const std::string& name, size_t bufferSize) const;
    long setDword(uint32_t value, const std::string& name);
    long setString(const std::string& text, const std::string& name);
    long deleteValue(const std::string& name);
    long deleteTree(const std::string& subkey);
    long enumKey(uint32_t index, std::string& name) const;

    // The handle is lent, not handed over: it ends with close, destruction or the next successful
    // open or create.
    Platform::RegHandle handle() const { return m_hKey; }
    bool isOpen() const { return m_hKey != 0; }

private:
    // Zero means no key is open.
    Platform::RegHandle m_hKey = 0;
};

} // namespace Lk
