// Reading and writing the password history file.
#include "ui/PasswordHistory.h"

#include "platform/System.h"

#include <algorithm>

namespace Lk::Ui {

std::vector<std::string> parsePasswordHistory(const std::string& bytes)
{
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t zero = bytes.find('\0', start);
        size_t end = zero == std::string::npos ? bytes.size() : zero;
        if (end > start)
            entries.push_back(bytes.substr(start, end - start));
        if (zero == std::string::npos)
            break;
        start = zero + 1;
    }
    return entries;
}

std::string serializePasswordHistory(const std::vector<std::string>& entries)
{
    std::string bytes;
    for (const std::string& entry : entries) {
        bytes += entry;
        bytes += '\0';
    }
    return bytes;
}

void addToPasswordHistory(std::vector<std::string>& entries, const std::string& password)
{
    if (std::find(entries.begin(), entries.end(), password) == entries.end())
        entries.push_back(password);
}

std::string passwordHistoryPath() { return Platform::userDataDirectory() + "\\pwd_hist.bin"; }

std::vector<std::string> loadPasswordHistory()
{
    std::string bytes;
    if (!Platform::readWholeFile(passwordHistoryPath(), bytes))
        return {}; // missing or unreadable: no history for this dialog
    std::string plain;
    if (Platform::unprotectForUser(bytes, plain))
        return parsePasswordHistory(plain);
    if (bytes.compare(0, sizeof Platform::kProtectedSignature - 1, Platform::kProtectedSignature,
                      sizeof Platform::kProtectedSignature - 1) == 0)
        return {}; // protected for someone else, or damaged: nothing to offer
    return parsePasswordHistory(bytes); // a plain file of the old form
}

bool savePasswordHistory(const std::vector<std::string>& entries)
{
    std::string stored;
    return Platform::protectForUser(serializePasswordHistory(entries), stored) &&
           Platform::writePrivateFile(passwordHistoryPath(), stored);
}

} // namespace Lk::Ui
