// std::filesystem paths for the tests that join and walk paths with it: made
// from core paths through the wide form on Windows (the narrow one is the
// code page's there, which cannot hold every name), the native form elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace Lk::TestSupport {

std::filesystem::path fsPath(const std::string& corePath);
std::string corePathOf(const std::filesystem::path& path);

} // namespace Lk::TestSupport
