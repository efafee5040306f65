// Shortening a file under a reader's feet, where the platform allows it.
#pragma once

#include <cstdint>
#include <string>

namespace Lk::TestSupport {

// True where a file can be cut while a program has it mapped (POSIX);
// Windows refuses to shorten a mapped file.
bool mappedFilesCanShrink();
// Cuts the file (a core path) to `size` bytes; false when the system refuses.
bool truncateFile(const std::string& corePath, uint64_t size);

} // namespace Lk::TestSupport
