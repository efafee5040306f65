// The password history: remembered passwords, oldest first, each followed
// by a zero byte in the file. On POSIX the file lives under the user's data
// directory and is readable by the user only.
#pragma once

#include <string>
#include <vector>

namespace Lk::Ui {

std::vector<std::string> parsePasswordHistory(const std::string& bytes);
std::string serializePasswordHistory(const std::vector<std::string>& entries);
// Appends the password unless it is already there (exact bytes).
void addToPasswordHistory(std::vector<std::string>& entries, const std::string& password);

std::string passwordHistoryPath();
std::vector<std::string> loadPasswordHistory();
bool savePasswordHistory(const std::vector<std::string>& entries);

} // namespace Lk::Ui
