// Member-name repair, in the order the driver applies it.
//
// Names come from mail gateways and Unix archivers as encoded words, EUC-JP
// or ISO-2022-JP; each is turned into Shift-JIS so that the name is readable
// and the separators inside double-byte characters stay where they belong.
#include "driver/NameRepair.h"

#include "Application/Path.h"
#include "platform/Conventions.h"

#include <cstdint>
#include <string_view>

namespace Lk {
namespace {

constexpr size_t kConvertLimit = 260;

uint8_t byteAt(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

std::string decodeBase64Text(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k)
            group = group << 6 | static_cast<uint32_t>(base64Value(text[i + k]));
        for (int shift = 16; shift >= 0; shift -= 8) {
            char byte = static_cast<char>(group >> shift & 0xFF);
            if (byte == 0)
                break; // the padding of the last group decodes to zeros
            out += byte;
        }
    }
    return out;
}

int upperHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decodeQuotedText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && upperHexValue(text[i + 1]) >= 0 &&
            upperHexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(upperHexValue(text[i + 1]) << 4 | upperHexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The encoded word starting at `start`; false when it is not one. `end` is
// the index after its closing "?=".
bool readEncodedWord(const std::string& name, size_t start, std::string& decoded, size_t& end)
{
    if (name.size() - (start + 1) < 11 || name[start + 1] != '?')
        return false;
    size_t charsetEnd = name.find('?', start + 2);
    if (charsetEnd == std::string::npos || charsetEnd == start + 2)
        return false;
    if (name.size() - (charsetEnd + 1) < 8)
        return false;
    char encoding = name[charsetEnd + 1];
    if (std::string("BbQq").find(encoding) == std::string::npos || name[charsetEnd + 2] != '?')
        return false;
    size_t textStart = charsetEnd + 3;
    size_t close = name.find("?=", textStart);
    if (close == std::string::npos)
        return false;
    std::string text = name.substr(textStart, close - textStart);
    decoded = (encoding == 'B' || encoding == 'b') ? decodeBase64Text(text) : decodeQuotedText(text);
    end = close + 2;
    return true;
}

// JIS X 0208 row and cell (0x21..0x7E each) to the Shift-JIS pair.
bool jisToShiftJis(uint8_t j1, uint8_t j2, std::string& out)
{
    if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E)
        return false;
    unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81u;
    if (s1 > 0x9F)
        s1 += 0x40;
    unsigned s2 = (j1 & 1) ? j2 + 0x1Fu + (j2 >= 0x60 ? 1u : 0u) : j2 + 0x7Eu;
    out += static_cast<char>(s1);
    out += static_cast<char>(s2);
    return true;
}

} // namespace

std::string decodeEncodedWords(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        std::string decoded;
        size_t end = 0;
        if (name[i] == '=' && readEncodedWord(name, i, decoded, end)) {
            out += decoded;
            i = end;
        } else {
            out += name[i++];
        }
    }
    return out;
}

bool convertEucJp(std::string& name)
{
    if (name.size() >= kConvertLimit)
        return false;
    bool high = false;
    for (char c : name) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b >= 0x80 && b <= 0xA0)
            return false; // a Shift-JIS name, or no EUC-JP at all
        high = high || b >= 0xA1;
    }
    if (!high)
        return false;
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t b = byteAt(name, i);
        if (b >= 0xA1 && i + 1 < name.size() && byteAt(name, i + 1) >= 0xA1) {
            if (!jisToShiftJis(b & 0x7F, byteAt(name, i + 1) & 0x7F, out))
                out.append(name, i, 2);
            ++i;
        } else {
            out += name[i];
        }
    }
    name = out;
    return true;
}

bool convertIso2022Jp(std::string& name)
{
    if (name.size() >= kConvertLimit ||
        (name.find("\x1B$@") == std::string::npos && name.find("\x1B$B") == std::string::npos))
        return false;
    std::string out;
    bool doubleByte = false;
    for (size_t i = 0; i < name.size();) {
        if (name[i] == '\x1B' && i + 1 < name.size() && (name[i + 1] == '(' || name[i + 1] == '$')) {
            doubleByte = name[i + 1] == '$';
            i += 3;
            continue;
        }
        if (doubleByte && i + 1 < name.size()) {
            if (!jisToShiftJis(byteAt(name, i), byteAt(name, i + 1), out))
                out.append(name, i, 2);
            i += 2;
            continue;
        }
        out += name[i++];
    }
    name = out;
    return true;
}

namespace {

// The colon of a drive letter ("C:"): the one colon a name may keep, since
// the destination takes the letter as a directory of its own.
bool isDriveColon(const std::string& name, size_t i)
{
    if (i != 1 || name[1] != ':')
        return false;
    uint8_t first = byteAt(name, 0);
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

// A drive-relative name ("C:name", no separator after the colon) would keep
// its colon inside a component: on Windows a colon there names an alternate
// data stream or another drive. The letter becomes a directory, as in
// "C:\name".
void separateDriveLetter(std::string& name)
{
    if (name.size() > 2 && isDriveColon(name, 1) && name[2] != '\\')
        name.insert(2, 1, '\\');
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, also with an extension or
// blanks after them ("nul.txt", "COM1 .tar"): Windows opens the device for
// such a name in any directory.
bool isDeviceName(std::string_view component)
{
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char c : stem)
        upper += upperAscii(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// A component that names a device gets a '_' in front, so the member is a
// file in the destination and never the device.
bool guardDeviceNames(std::string& name)
{
    if (!Platform::kDeviceNamesReserved)
        return false;
    bool changed = false;
    size_t start = 0;
    for (size_t i = 0;; i += charLength(name, i)) {
        bool end = i >= name.size();
        if (!end && !(name[i] == '\\' && charLength(name, i) == 1))
            continue;
        if (isDeviceName(std::string_view(name).substr(start, i - start))) {
            name.insert(start, 1, '_');
            ++i;
            changed = true;
        }
        if (end)
            return changed;
        start = i + 1;
    }
}

} // namespace

bool replaceInvalidCharacters(std::string& name)
{
    bool replaced = false;
    for (size_t i = 0; i < name.size(); i += charLength(name, i)) {
        if (charLength(name, i) != 1)
            continue;
        uint8_t b = byteAt(name, i);
        bool invalid = (b >= 0x01 && b <= 0x1F) || std::string(Platform::kNameForbiddenCharacters).find(name[i]) != std::string::npos;
        if (!invalid || isDriveColon(name, i))
            continue;
        name[i] = '_';
        replaced = true;
    }
    return replaced;
}

RepairedName repairName(const std::string& name, bool eucAware)
{
    RepairedName result;
    std::string repaired = decodeEncodedWords(name);
    if (eucAware)
        convertEucJp(repaired);
    convertIso2022Jp(repaired);
    result.beforeReplacement = repaired;
    result.replaced = replaceInvalidCharacters(repaired);
    separateDriveLetter(repaired);
    result.replaced = guardDeviceNames(repaired) || result.replaced;
    result.name = repaired;
    return result;
}

} // namespace Lk
