/*
 * Takes apart, normalises and joins path strings, searches memory for byte patterns, checks and
 * creates directories, and converts time stamps. Functions that look for a character in a path
 * walk it from its first byte with charLength, because a character boundary cannot be told from
 * the middle or the end. Where the root matters, pathKind decides how much of the front to step
 * over before the components are handled. combinePath and makeAbsolute leave dots and doubled
 * separators to normalizePath. File-system trouble is thrown through fail rather than returned.
 */
#include "Application/Path.h"

#include "archive/Error.h"
#include "platform/FileSystem.h"

#include <array>
#include <cstring>
#include <vector>

namespace Lk {

namespace {
bool isAsciiAlpha(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
} // namespace

// Two backslashes with nothing after them count as empty, not as UNC. A drive letter needs only
// its colon, so "C:" and "C:x" are both PathDrive.
int pathKind(const std::string& path)
{
    if (path.empty())
        return PathEmpty;
    if (path.size() == 1)
        return path[0] == '\\' ? PathRooted : PathRelative;
    if (path[0] == '\\' && path[1] == '\\')
        return path.size() == 2 ? PathEmpty : PathUnc;
    if (path[0] == '\\')
        return PathRooted;
    if (isAsciiAlpha(static_cast<uint8_t>(path[0])) && path[1] == ':')
        return PathDrive;
    return PathRelative;
}

size_t findChar(const std::string& s, char c, size_t start)
{
    // The walk begins at 0 even when start is larger. Starting in the middle could land on a trail
    // byte and take the 0x5C of 表 for a separator.
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        if (i >= start && s[i] == c && charLength(s, i) == 1)
            return i;
    return npos;
}

size_t findLastChar(const std::string& s, char c)
{
    size_t found = npos;
    // It runs forward and keeps the latest hit, as a scan from the end could not tell a trail byte
    // from a character of its own.
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        if (s[i] == c && charLength(s, i) == 1)
            found = i;
    return found;
}

bool endsWithChar(const std::string& s, char c)
{
    size_t last = npos;
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        last = i;
    // For a string ending in 表 the last character starts at 0x95 and is two bytes long, so its
    // final 0x5C does not count as a backslash. An empty string ends with nothing.
    return last != npos && charLength(s, last) == 1 && s[last] == c;
}

void ensureTrailingBackslash(std::string& path)
{
    if (!endsWithChar(path, '\\'))
        path += '\\';
}

std::string fileNamePart(const std::string& path)
{
    size_t p = findLastChar(path, '\\');
    return p == npos ? path : path.substr(p + 1);
}

std::string directoryPart(const std::string& path, bool withSeparator)
{
    size_t p = findLastChar(path, '\\');
    // A file directly under the root, such as "\a", gives an empty directory even when the
    // separator is asked for.
    if (p == npos || p == 0)
        return std::string();
    return path.substr(0, withSeparator ? p + 1 : p);
}

std::string extensionPart(const std::string& name, bool withDot)
{
    size_t p = findLastChar(name, '.');
    if (p == npos)
        return std::string();
    return name.substr(withDot ? p : p + 1);
}

std::string removeExtension(const std::string& name)
{
    size_t p = findLastChar(name, '.');
    return p == npos ? std::string() : name.substr(0, p);
}

std::string lastComponentName(const std::string& directory)
{
    // A drive root such as "C:\" has no component to name, so its letter is returned. Other
    // directories are expected with their trailing backslash: "C:\work\" becomes "C:\work" and
    // then "work".
    if (pathKind(directory) == PathDrive && directory.size() <= 4)
        return directory.substr(0, 1);
    return fileNamePart(directoryPart(directory, false));
}

std::string replaceChar(const std::string& s, char from, char to)
{
    std::string out = s;
    for (size_t i = 0; i < out.size(); i += charLength(out, i))
        if (out[i] == from && charLength(out, i) == 1)
            out[i] = to;
    return out;
}

std::string toLowerAscii(const std::string& s)
{
    std::string out = s;
    // Trail bytes can fall in the range of A to Z, as in ア (0x83 0x41), and changing one would
    // turn it into another character. Hence the length test.
    for (size_t i = 0; i < out.size(); i += charLength(out, i))
        if (charLength(out, i) == 1 && out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] + 32);
    return out;
}

std::string toUpperAscii(const std::string& s)
{
    std::string out = s;
    for (size_t i = 0; i < out.size(); i += charLength(out, i))
        if (charLength(out, i) == 1 && out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 32);
    return out;
}

bool numericExtension(const std::string& name, unsigned digits, unsigned& value)
{
    std::string ext = extensionPart(name, false);
    if (digits == 0 || ext.size() < digits)
        return false;
    // The digits are counted from the end, so "a.r05" with two digits has start 1 and gives 5. On
    // failure value is left as it was.
    size_t start = ext.size() - digits;
    bool boundary = false;
    // The last character start at or before start must be start itself. Otherwise the first wanted
    // byte is the second half of a double-byte character, which could never be a digit of its own.
    for (size_t i = 0; i <= start && i < ext.size(); i += charLength(ext, i))
        boundary = (i == start);
    if (!boundary)
        return false;
    unsigned v = 0;
    for (size_t i = start; i < ext.size(); ++i) {
        if (!isDigit(static_cast<uint8_t>(ext[i])))
            return false;
        v = v * 10 + static_cast<unsigned>(ext[i] - '0');
    }
    value = v;
    return true;
}

std::string numberedName(const std::string& name, char letter, unsigned number)
{
    // Just the last two decimal digits are kept: 7 gives "07" and 123 gives "23".
    char digits[3] = {static_cast<char>('0' + number / 10 % 10), static_cast<char>('0' + number % 10), 0};
    return removeExtension(name) + "." + letter + digits;
}

std::string expandExtensions(const std::string& name, const std::string& list)
{
    std::string stem = removeExtension(name);
    std::string out;
    size_t start = 1; // the list begins with a dot
    // Each extension is closed by the next dot, so the list has to end with one too. With the stem
    // "a", ".lzh.zip." gives "a.lzh;a.zip", and text after the final dot is dropped. A plain byte
    // search will do here because a dot is below the trail byte range.
    while (start < list.size()) {
        size_t dot = list.find('.', start);
        if (dot == std::string::npos)
            break;
        if (!out.empty())
            out += ';';
        out += stem + "." + list.substr(start, dot - start);
        start = dot + 1;
    }
    return out;
}

// Resolves "." and ".." by keeping the components on a stack, without asking the file system.
// "C:\a\.\b\..\c\" leaves a, c and an empty last component, and so becomes "C:\a\c\".
std::string normalizePath(const std::string& input)
{
    // Characters are taken from the input itself, so the separator appended
    // here always ends the last component (a lone lead byte at the end of a
    // name does not swallow it).
    const std::string& path = input;
    int kind = pathKind(input);
    std::string root;
    size_t restStart = 0;
    if (kind == PathDrive || kind == PathRooted || kind == PathUnc) {
        // For UNC the search starts behind the two leading backslashes, so the root is
        // "\\server\". A bare "C:" has no separator and gets one, becoming "C:\".
        size_t p = findChar(path, '\\', kind == PathUnc ? 2 : 0);
        if (p == npos)
            p = path.size();
        root = path.substr(0, p) + '\\';
        restStart = p + 1;
    }
    std::vector<std::string> stack;
    size_t start = restStart;
    // The index runs one step past the last byte so that the final component is pushed as well.
    // After a trailing backslash that component is empty.
    for (size_t i = restStart; i <= path.size(); i += i < path.size() ? charLength(path, i) : 1) {
        if (i < path.size() && (path[i] != '\\' || charLength(path, i) != 1))
            continue;
        std::string component = path.substr(start, i - start);
        start = i + 1;
        if (component == ".")
            continue;
        if (component == "..") {
            // A ".." with nothing left to remove is dropped, so "C:\..\x" becomes "C:\x" and a
            // relative path cannot climb above its start.
            if (!stack.empty())
                stack.pop_back();
            continue;
        }
        stack.push_back(component);
    }
    std::string out = root;
    // Empty components in the middle come from doubled separators and are skipped. An empty last
    // one still lets the separator before it stand, which keeps a trailing backslash.
    for (size_t k = 0; k + 1 < stack.size(); ++k)
        if (!stack[k].empty())
            out += stack[k] + '\\';
    if (!stack.empty())
        out += stack.back();
    return out;
}

// Puts relative under base even if it carries a root of its own: "C:\x" under "D:\out" becomes
// "D:\out\C\x". base itself is used as given and is not normalised.
std::string combinePath(const std::string& base, const std::string& relative)
{
    if (base.empty())
        return relative;
    if (relative.empty())
        return base;
    std::string rel = normalizePath(relative);
    switch (pathKind(rel)) {
    case PathDrive:
        // Only the colon goes, so the drive letter stays as a directory name.
        rel.erase(1, 1);
        break;
    case PathRooted:
        rel.erase(0, 1);
        break;
    case PathUnc:
        rel.erase(0, 2);
        break;
    default:
        break;
    }
    // A root made relative may start with further separators; they collapse
    // so that the result stays below base.
    rel = normalizePath(rel);
    while (!rel.empty() && rel[0] == '\\')
        rel.erase(0, 1);
    std::string out = base;
    ensureTrailingBackslash(out);
    return out + rel;
}

// ---- Horspool searches -----------------------------------------------------

bool searchForward(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                   uint32_t& position)
{
    // The length is tested before the subtraction, which would otherwise wrap around. position is
    // changed only on success.
    if (patternLength == 0 || length < patternLength || position > length - patternLength)
        return false;
    std::array<uint32_t, 256> skip;
    skip.fill(patternLength);
    // Each byte holds its distance from the pattern's end; for "abcd" that is a 3, b 2, c 1 and
    // everything else 4. The last byte is left out because its distance of 0 would stop the search
    // from advancing.
    for (uint32_t i = 0; i + 1 < patternLength; ++i)
        skip[pattern[i]] = patternLength - 1 - i;
    // 64 bits keep p plus the pattern length from wrapping near the top of the 32-bit range.
    for (uint64_t p = position; p + patternLength <= length;) {
        uint8_t last = data[p + patternLength - 1];
        if (last == pattern[patternLength - 1] && std::memcmp(data + p, pattern, patternLength - 1) == 0) {
            position = static_cast<uint32_t>(p);
            return true;
        }
        p += skip[last];
    }
    return false;
}

// Letters in the pattern must already be lower case, as only the data is folded before comparing.
bool searchForwardNoCase(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                         uint32_t& position)
{
    if (patternLength == 0 || length < patternLength || position > length - patternLength)
        return false;
    const auto lower = [](uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; };
    std::array<uint32_t, 256> skip;
    skip.fill(patternLength);
    for (uint32_t i = 0; i + 1 < patternLength; ++i) {
        skip[pattern[i]] = patternLength - 1 - i;
        // The shift is looked up with the unfolded data byte, so the upper-case form needs the
        // same distance. Without it a match could be jumped over.
        if (pattern[i] >= 'a' && pattern[i] <= 'z')
            skip[pattern[i] - 32] = patternLength - 1 - i;
    }
    for (uint64_t p = position; p + patternLength <= length;) {
        uint32_t k = patternLength;
        while (k > 0 && lower(data[p + k - 1]) == pattern[k - 1])
            --k;
        if (k == 0) {
            position = static_cast<uint32_t>(p);
            return true;
        }
        p += skip[data[p + patternLength - 1]];
    }
    return false;
}

// On entry position is the last byte a match may cover; on success it is the first byte of the
// match. A position beyond the data is pulled back to the last byte.
bool searchBackward(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                    uint32_t& position)
{
    if (patternLength == 0 || length < patternLength)
        return false;
    uint32_t end = std::min(position, length - 1); // last byte the match may cover
    if (end + 1 < patternLength)
        return false;
    std::array<uint32_t, 256> skip;
    skip.fill(patternLength);
    // Going down makes the smallest index win, which is the shortest shift and so misses no match.
    // For "abcab" this gives a 3, b 1 and c 2; index 0 is left out because it would not move the
    // window.
    for (uint32_t i = patternLength - 1; i >= 1; --i)
        skip[pattern[i]] = i;
    // p is signed so that stepping past the beginning makes it negative and ends the loop.
    for (int64_t p = static_cast<int64_t>(end) + 1 - patternLength; p >= 0;) {
        if (data[p] == pattern[0] && std::memcmp(data + p + 1, pattern + 1, patternLength - 1) == 0) {
            position = static_cast<uint32_t>(p);
            return true;
        }
        p -= skip[data[p]];
    }
    return false;
}

// ---- file system -----------------------------------------------------------

namespace {
// False means absent or of the other kind. Any other failure to read the attributes throws, so it
// is not mistaken for absence.
bool existsAs(const std::string& path, bool wantDirectory)
{
    uint32_t attributes = 0;
    switch (Platform::queryAttributes(path, attributes)) {
    case Platform::Query::Ok:
        return ((attributes & Attr::Directory) != 0) == wantDirectory;
    case Platform::Query::NotFound:
        return false;
    default:
        fail(Msg::CannotGetAttributes);
    }
}
} // namespace

bool isDirectory(const std::string& path) { return existsAs(path, true); }
bool isExistingFile(const std::string& path) { return existsAs(path, false); }

// Creates the directory before each separator, so the last component is made only if a backslash
// follows it: "C:\a\b" makes "C:\a", while "C:\a\b\" makes both. When a step throws, directories
// already made remain.
bool createDirectoryTree(const std::string& path)
{
    if (path.empty())
        return false;
    int kind = pathKind(path);
    size_t start = 0;
    if (kind == PathDrive) {
        start = path.size() > 2 && path[2] == '\\' ? 3 : 2;
    } else if (kind == PathRooted) {
        start = 1;
    } else if (kind == PathUnc) {
        // The server and share are not directories that can be created, so work starts behind
        // them. A path that ends there needs nothing.
        size_t server = findChar(path, '\\', 2);
        size_t share = server == npos ? npos : findChar(path, '\\', server + 1);
        if (share == npos)
            return true;
        start = share + 1;
    }
    for (size_t i = start; i < path.size(); i += charLength(path, i)) {
        if (path[i] != '\\' || charLength(path, i) != 1 || i == start)
            continue;
        std::string prefix = path.substr(0, i);
        if (isDirectory(prefix))
            continue;
        if (!Platform::createDirectory(prefix))
            fail(Msg::CannotCreateDirectory);
    }
    return true;
}

// Rebuilds the path with each component's name as the directory search reports it. The root, empty
// components and dots are copied unchanged, and a component that is not found throws.
std::string trueName(const std::string& path)
{
    int kind = pathKind(path);
    std::string out;
    size_t start = 0;
    if (kind == PathDrive) {
        start = std::min<size_t>(3, path.size());
    } else if (kind == PathRooted) {
        start = 1;
    } else if (kind == PathUnc) {
        size_t server = findChar(path, '\\', 2);
        size_t share = server == npos ? npos : findChar(path, '\\', server + 1);
        if (share == npos)
            return path;
        start = share + 1;
    }
    out = path.substr(0, start);
    size_t componentStart = start;
    for (size_t i = start; i <= path.size(); i += (i < path.size() ? charLength(path, i) : 1)) {
        bool separator = i < path.size() && path[i] == '\\' && charLength(path, i) == 1;
        if (!separator && i < path.size())
            continue;
        std::string component = path.substr(componentStart, i - componentStart);
        componentStart = i + 1;
        if (component.empty() || component == "." || component == "..") {
            out += component;
        } else {
            // The search uses the part already rebuilt, so components must be resolved from left
            // to right.
            auto search = Platform::findFiles(out + component);
            Platform::FindData found;
            if (!search || !search->next(found))
                fail(Msg::CannotSearchFile);
            out += found.name;
        }
        if (separator)
            out += '\\';
    }
    return out;
}

std::string makeAbsolute(const std::string& path)
{
    int kind = pathKind(path);
    if (kind == PathRelative) {
        std::string current = Platform::currentDirectory();
        // Without a current directory the result stays relative.
        if (current.empty())
            return normalizePath(path);
        ensureTrailingBackslash(current);
        return normalizePath(current + path);
    }
    if (kind == PathRooted)
        return normalizePath(Platform::currentDrive() + path);
    return normalizePath(path);
}

FileTime unixTimeToFileTime(uint32_t seconds)
{
    // Zero stands for no time and stays zero instead of becoming 1970. Other values are scaled to
    // units of 100 ns, ten million to the second, and moved to the 1601 epoch.
    return seconds == 0 ? 0 : static_cast<FileTime>(seconds) * 10000000ull + kUnixEpochFileTime;
}

bool dosTimeToFileTime(uint32_t dosDateTime, FileTime& result)
{
    result = 0;
    // The date is in the upper half and the time in the lower. 0x5A2163C5 is 2025-01-01 12:30:10:
    // year 1980 + 45, and seconds 5 * 2.
    unsigned date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    int year = 1980 + static_cast<int>(date >> 9);
    int month = static_cast<int>((date >> 5) & 0x0F);
    int day = static_cast<int>(date & 0x1F);
    int hour = static_cast<int>(time >> 11);
    int minute = static_cast<int>((time >> 5) & 0x3F);
    int second = static_cast<int>(time & 0x1F) * 2;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes kDays below. A stored seconds field of 30 or
    // 31 means 60 or 62 and is refused. Every refusal leaves result at 0.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    FileTime utc = 0;
    if (!Platform::localTimeToFileTime(year, month, day, hour, minute, second, utc))
        return false;
    result = utc;
    return true;
}

} // namespace Lk
