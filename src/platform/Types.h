// Plain types shared by the core and the platform layers.
#pragma once

#include <cstdint>

namespace Lk {

// A Windows FILETIME: 100 ns intervals since 1601-01-01 UTC. 0 means "none".
using FileTime = uint64_t;

// Win32 file attribute bits, the program's attribute vocabulary on every platform.
namespace Attr {
constexpr uint32_t ReadOnly = 0x01;
constexpr uint32_t Hidden = 0x02;
constexpr uint32_t System = 0x04;
constexpr uint32_t Directory = 0x10;
constexpr uint32_t Archive = 0x20;
}

} // namespace Lk
