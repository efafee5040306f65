// The registry operations the settings store and the shell integration need.
//
// Keys are addressed through opaque handles; the two predefined roots are
// fixed handles. Error codes are the system's: 0 success, 2 not found,
// 259 no more items, anything else a failure. On POSIX the registry is one
// REGEDIT4 text file (posix/Registry.cpp); writes reach it when a key that
// changed something is closed.
#pragma once

#include <cstdint>
#include <string>

namespace Lk::Platform {

using RegHandle = uintptr_t;
constexpr RegHandle kClassesRoot = 0x80000000u;
constexpr RegHandle kCurrentUser = 0x80000001u;

namespace RegError {
constexpr long Success = 0, NotFound = 2, AccessDenied = 5, WriteFault = 29, NoMoreItems = 259;
}

namespace RegType {
constexpr uint32_t String = 1, Binary = 3, Dword = 4;
}

long regOpenKey(RegHandle parent, const std::string& subkey, bool create, RegHandle& out);
long regCloseKey(RegHandle key);
long regQueryValue(RegHandle key, const std::string& name, uint32_t& type, std::string& data);
long regSetValue(RegHandle key, const std::string& name, uint32_t type, const std::string& data);
long regDeleteValue(RegHandle key, const std::string& name);
// Deletes a key that has no subkeys.
long regDeleteKey(RegHandle parent, const std::string& subkey);
long regEnumKey(RegHandle key, uint32_t index, std::string& name);

// True when the store could not be read completely (a damaged file).
bool registryLoadFailed();
// Forgets the store in memory so that the next access reads it again.
void registryReload();

} // namespace Lk::Platform
