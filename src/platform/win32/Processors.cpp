// The processors the process may run on: the bits of its affinity mask.
#include "platform/Threads.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace Lk::Platform {

unsigned availableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
}

} // namespace Lk::Platform
