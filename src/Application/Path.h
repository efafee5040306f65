// Path and file-system helpers over CP932 byte strings with '\' separators.
//
// A backslash (0x5C) can be the second byte of a double-byte character
// (表 is 0x95 0x5C), so every scan here walks character by character: a lead
// byte is taken together with the byte after it and never compared.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>

namespace Lk {

constexpr size_t npos = std::string::npos;

inline bool isLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Length of the character starting at s[i] (2 for a lead byte with a byte after it).
inline size_t charLength(const std::string& s, size_t i)
{
    return isLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

enum PathKind : int { PathEmpty = 0, PathRelative = 1, PathDrive = 2, PathRooted = 3, PathUnc = 4 };

int pathKind(const std::string& path);
bool endsWithChar(const std::string& s, char c);
void ensureTrailingBackslash(std::string& path);
std::string fileNamePart(const std::string& path);
std::string directoryPart(const std::string& path, bool withSeparator);
std::string extensionPart(const std::string& name, bool withDot);
std::string removeExtension(const std::string& name);
std::string lastComponentName(const std::string& directory);
std::string replaceChar(const std::string& s, char from, char to);
std::string toLowerAscii(const std::string& s);
std::string toUpperAscii(const std::string& s);
size_t findChar(const std::string& s, char c, size_t start = 0);
// Index of the last single-byte occurrence, or npos.
size_t findLastChar(const std::string& s, char c);
bool numericExtension(const std::string& name, unsigned digits, unsigned& value);
std::string numberedName(const std::string& name, char letter, unsigned number);
std::string expandExtensions(const std::string& name, const std::string& list);
std::string normalizePath(const std::string& path);
std::string combinePath(const std::string& base, const std::string& relative);

// Horspool searches over memory. The position is in/out.
bool searchForward(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                   uint32_t& position);
bool searchForwardNoCase(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                         uint32_t& position);
bool searchBackward(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint32_t patternLength,
                    uint32_t& position);

// File-system operations; failures throw RuntimeError.
bool isDirectory(const std::string& path);
bool isExistingFile(const std::string& path);
bool createDirectoryTree(const std::string& path);
std::string trueName(const std::string& path);
std::string makeAbsolute(const std::string& path);

constexpr FileTime kUnixEpochFileTime = 0x019DB1DED53E8000ull;
FileTime unixTimeToFileTime(uint32_t seconds);
bool dosTimeToFileTime(uint32_t dosDateTime, FileTime& result);

} // namespace Lk
