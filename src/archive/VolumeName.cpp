#include "archive/VolumeName.h"

#include "Application/Path.h"
#include "platform/FileSystem.h"

namespace Lk {
namespace {

// +1 when the ASCII letters of `text` are all upper case, -1 when one is
// lower case, 0 when it has none; double-byte characters are stepped over.
int caseOfLetters(const std::string& text)
{
    int found = 0;
    for (size_t i = 0; i < text.size(); i += charLength(text, i)) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            return -1;
        if (c >= 'A' && c <= 'Z')
            found = 1;
    }
    return found;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

char letterInCaseOf(const std::string& fileName, char letter)
{
    if (!isAsciiLetter(letter))
        return letter;
    int found = caseOfLetters(extensionPart(fileName, false));
    if (found == 0)
        found = caseOfLetters(fileName);
    char lower = static_cast<char>(letter | 0x20);
    return found > 0 ? static_cast<char>(lower - 'a' + 'A') : lower;
}

std::string findVolumeFile(const std::string& directory, const std::string& name)
{
    std::string exact = directory + name;
    if (isExistingFile(exact))
        return exact;
    // The search pattern is the name itself: it must hold no wildcard.
    if (name.empty() || name.find_first_of("*?") != std::string::npos)
        return {};
    std::unique_ptr<Platform::DirectorySearch> search = Platform::findFiles(exact);
    if (!search)
        return {};
    std::string match;
    int matches = 0;
    Platform::FindData data;
    while (search->next(data)) {
        if (data.attributes & Attr::Directory)
            continue;
        if (toLowerAscii(data.name) != toLowerAscii(name))
            continue; // a platform whose search folds more than ASCII letters
        match = data.name;
        ++matches;
    }
    return matches == 1 ? directory + match : std::string();
}

} // namespace Lk
