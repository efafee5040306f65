// Member-name repair: encoded words, EUC-JP and ISO-2022-JP to Shift-JIS,
// and the characters a file name may not hold.
#pragma once

#include <string>

namespace Lk {

std::string decodeEncodedWords(const std::string& name);
bool convertEucJp(std::string& name);      // true when the name was converted
bool convertIso2022Jp(std::string& name);  // true when the name was converted
// Replaces the characters not allowed in a file name; true when any was.
bool replaceInvalidCharacters(std::string& name);

struct RepairedName {
    std::string name;
    bool replaced = false;         // the last step changed something
    std::string beforeReplacement; // the name as it was before that step
};
RepairedName repairName(const std::string& name, bool eucAware);

} // namespace Lk
