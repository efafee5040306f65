/*
 * Converts between core path strings and std::filesystem::path in both directions; the platform
 * chosen at compile time decides whether the text passes through wide strings or the native narrow
 * form.
 */
#include "support/FsPath.h"

#include "platform/Text.h"

#ifdef _WIN32
#include "platform/win32/Wide.h"
#endif

namespace Lk::TestSupport {

#ifdef _WIN32
std::filesystem::path fsPath(const std::string& corePath) { return Platform::Win32::toWide(corePath); }
std::string corePathOf(const std::filesystem::path& path) { return Platform::Win32::fromWide(path.wstring()); }
#else
std::filesystem::path fsPath(const std::string& corePath) { return Platform::toNativePath(corePath); }
std::string corePathOf(const std::filesystem::path& path) { return Platform::fromNativePath(path.string()); }
#endif

} // namespace Lk::TestSupport
