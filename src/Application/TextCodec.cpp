// CP932 ⇄ UTF-8 with the lossless escapes described in TextCodec.h.
//
// The forward table is compiled in (Cp932Table.cpp). The reverse table is
// built from it once, never from a converter's own reverse direction: that
// one has best-fit mappings (U+00A5 → 0x5C) that would turn a yen sign in a
// name into a path separator.
#include "Application/TextCodec.h"

#include "Application/Cp932Table.h"

#include <vector>

namespace Lk {
namespace {

constexpr uint8_t kEscapeLow = 0xFD;     // UTF-8 bytes 0x80..0xBF
constexpr uint8_t kEscapeHigh = 0xFE;    // UTF-8 bytes 0xC0..0xFF
constexpr uint8_t kEscapeSpecial = 0xFF;
constexpr uint8_t kEscapeBase = 0xA0;    // second byte: 0xA0..0xDF
constexpr uint8_t kBackslashCode = 0xA0; // 0xFF 0xA0 = UTF-8 '\'
constexpr char32_t kFullwidthSolidus = 0xFF0F;
constexpr char32_t kHalfwidthBase = 0xFF61; // 0xA1..0xDF: half-width katakana

bool isLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

int leadIndex(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F; }

char32_t doubleByte(uint8_t lead, uint8_t trail)
{
    if (!isLead(lead) || trail < 0x40 || trail > 0xFC)
        return 0;
    return Cp932::kDoubleByte[leadIndex(lead)][trail - 0x40];
}

// Unicode (BMP only: CP932 holds nothing beyond it) → code, kNoCode = none.
constexpr uint16_t kNoCode = 0xFFFF; // never a code: 0xFF is no lead byte

const std::vector<uint16_t>& reverseTable()
{
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(0x10000, kNoCode);
        for (unsigned b = 0; b < 0x80; ++b)
            t[b] = static_cast<uint16_t>(b);
        for (unsigned b = 0xA1; b <= 0xDF; ++b)
            t[kHalfwidthBase + (b - 0xA1)] = static_cast<uint16_t>(b);
        // Several codes may share one character (the NEC and IBM rows): the
        // lowest code, unless the table of preferred codes says otherwise.
        for (unsigned code = 0x8140; code < 0x10000; ++code) {
            char32_t u = doubleByte(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
            if (u != 0 && t[u] == kNoCode)
                t[u] = static_cast<uint16_t>(code);
        }
        for (const Cp932::PreferredCode& p : Cp932::kPreferred)
            t[p.unicode] = p.code;
        return t;
    }();
    return table;
}

uint16_t lookUpCode(const std::vector<uint16_t>& table, char32_t u) { return u < table.size() ? table[u] : kNoCode; }

void appendEscapedByte(std::string& out, uint8_t b)
{
    out += static_cast<char>(b < 0xC0 ? kEscapeLow : kEscapeHigh);
    out += static_cast<char>(kEscapeBase + (b & 0x3F));
}

} // namespace

char32_t cp932ToUnicode(unsigned code)
{
    if (code < 0x80)
        return code;
    if (code >= 0xA1 && code <= 0xDF)
        return kHalfwidthBase + (code - 0xA1);
    if (code <= 0xFF)
        return 0;
    return doubleByte(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
}

std::optional<uint16_t> unicodeToCp932(char32_t u)
{
    uint16_t code = lookUpCode(reverseTable(), u);
    if (code == kNoCode)
        return std::nullopt;
    return code;
}

void appendUtf8(std::string& out, char32_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

size_t decodeUtf8(std::string_view s, size_t i, char32_t& u)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i);
    size_t len;
    char32_t min;
    if (b < 0x80) {
        u = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, u = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, u = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, u = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t c = byte(i + k);
        if ((c & 0xC0) != 0x80)
            return 0;
        u = u << 6 | (c & 0x3F);
    }
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return 0;
    return len;
}

Utf8Shape utf8Shape(std::string_view s)
{
    Utf8Shape shape = Utf8Shape::Ascii;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t u;
        size_t len = decodeUtf8(s, i, u);
        if (len == 0)
            return Utf8Shape::Invalid;
        shape = Utf8Shape::MultiByte;
        i += len;
    }
    return shape;
}

std::string coreToUtf8(std::string_view core, Utf8Form form)
{
    const bool path = form == Utf8Form::Path;
    std::string out;
    out.reserve(core.size() * 3 / 2);
    for (size_t i = 0; i < core.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(core[i]);
        uint8_t next = i + 1 < core.size() ? static_cast<uint8_t>(core[i + 1]) : 0;
        bool escapeCode = next >= kEscapeBase && next < kEscapeBase + 0x40;
        if (b < 0x80) {
            if (path && b == '\\')
                out += '/';
            else if (path && b == '/')
                appendUtf8(out, kFullwidthSolidus);
            else
                out += static_cast<char>(b);
        } else if ((b == kEscapeLow || b == kEscapeHigh) && escapeCode) {
            out += static_cast<char>((b == kEscapeLow ? 0x80 : 0xC0) + (next - kEscapeBase));
            ++i;
        } else if (b == kEscapeSpecial && next == kBackslashCode) {
            out += '\\';
            ++i;
        } else if (b >= 0xA1 && b <= 0xDF) {
            appendUtf8(out, kHalfwidthBase + (b - 0xA1));
        } else if (isLead(b) && i + 1 < core.size()) {
            // An unassigned double-byte code is still one character to the
            // core, so its second byte (possibly 0x5C) must not become a
            // separator here: both bytes are kept raw.
            if (char32_t u = doubleByte(b, next)) {
                appendUtf8(out, u);
            } else {
                out += static_cast<char>(b);
                out += static_cast<char>(next);
            }
            ++i;
        } else {
            out += static_cast<char>(b); // not CP932: kept as the raw byte
        }
    }
    return out;
}

std::string utf8ToCore(std::string_view utf8, Utf8Form form)
{
    const bool path = form == Utf8Form::Path;
    const auto& reverse = reverseTable();
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t u;
        size_t len = decodeUtf8(utf8, i, u);
        if (len == 0) {
            appendEscapedByte(out, static_cast<uint8_t>(utf8[i]));
            ++i;
            continue;
        }
        if (path && u == '/') {
            out += '\\';
        } else if (path && u == '\\') {
            out += static_cast<char>(kEscapeSpecial);
            out += static_cast<char>(kBackslashCode);
        } else if (uint16_t code = lookUpCode(reverse, u); code != kNoCode) {
            if (code > 0xFF)
                out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
        } else {
            for (size_t k = 0; k < len; ++k)
                appendEscapedByte(out, static_cast<uint8_t>(utf8[i + k]));
        }
        i += len;
    }
    return out;
}

} // namespace Lk
