// CP932 ↔ UTF-8 at the POSIX boundary; the escape rules are in platform/Text.h.
//
// The CP932 table is taken once from the C library's converter, one code at
// a time, so that only codes the converter really maps are used. The reverse
// table is built from the forward one, never from the converter's own
// reverse direction: that one has best-fit mappings (U+00A5 → 0x5C) that
// would turn a yen sign in a Linux name into a path separator.
#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <iconv.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Lk::Platform {
namespace {

constexpr uint8_t kEscapeLow = 0xFD;    // native bytes 0x80..0xBF
constexpr uint8_t kEscapeHigh = 0xFE;   // native bytes 0xC0..0xFF
constexpr uint8_t kEscapeSpecial = 0xFF;
constexpr uint8_t kEscapeBase = 0xA0;   // second byte: 0xA0..0xDF
constexpr uint8_t kBackslashCode = 0xA0; // 0xFF 0xA0 = native '\'
constexpr char32_t kFullwidthSolidus = 0xFF0F;

bool isLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrailByte(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

struct Cp932Tables {
    std::vector<char32_t> doubleByte = std::vector<char32_t>(0x10000, 0); // code → Unicode, 0 = none
    std::unordered_map<char32_t, uint16_t> reverse; // Unicode → code (1 or 2 bytes)

    Cp932Tables()
    {
        iconv_t cd = iconv_open("UTF-32LE", "CP932");
        iconv_t back = iconv_open("CP932", "UTF-32LE");
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (!isLeadByte(static_cast<uint8_t>(lead)))
                continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!isTrailByte(static_cast<uint8_t>(trail)))
                    continue;
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                uint32_t out = 0;
                char* ip = in;
                char* op = reinterpret_cast<char*>(&out);
                size_t il = 2, ol = 4;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 0)
                    continue;
                doubleByte[lead << 8 | trail] = out;
            }
        }
        for (unsigned b = 0; b < 0x80; ++b)
            reverse[b] = static_cast<uint16_t>(b);
        for (unsigned b = 0xA1; b <= 0xDF; ++b)
            reverse[0xFF61 + (b - 0xA1)] = static_cast<uint16_t>(b);
        // Several codes may share one character (the NEC and IBM rows); the
        // converter's own choice among them wins, else the lowest code.
        for (unsigned code = 0x8140; code < 0x10000; ++code) {
            char32_t u = doubleByte[code];
            if (u == 0 || reverse.count(u))
                continue;
            uint16_t chosen = static_cast<uint16_t>(code);
            uint32_t in = u;
            unsigned char out[4] = {};
            char* ip = reinterpret_cast<char*>(&in);
            char* op = reinterpret_cast<char*>(out);
            size_t il = 4, ol = 4;
            iconv(back, nullptr, nullptr, nullptr, nullptr);
            if (iconv(back, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 2) {
                unsigned preferred = out[0] << 8 | out[1];
                if (doubleByte[preferred] == u)
                    chosen = static_cast<uint16_t>(preferred);
            }
            reverse[u] = chosen;
        }
        iconv_close(cd);
        iconv_close(back);
    }
};

const Cp932Tables& tables()
{
    static const Cp932Tables instance;
    return instance;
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

// Decodes one strict UTF-8 character at s[i]; returns its length, 0 when invalid.
size_t decodeUtf8(const std::string& s, size_t i, char32_t& u)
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

void appendEscapedByte(std::string& out, uint8_t b)
{
    out += static_cast<char>(b < 0xC0 ? kEscapeLow : kEscapeHigh);
    out += static_cast<char>(kEscapeBase + (b & 0x3F));
}

std::string toNative(const std::string& core, bool path)
{
    const Cp932Tables& t = tables();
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
            appendUtf8(out, 0xFF61 + (b - 0xA1));
        } else if (isLeadByte(b) && i + 1 < core.size() && t.doubleByte[b << 8 | next] != 0) {
            appendUtf8(out, t.doubleByte[b << 8 | next]);
            ++i;
        } else if (isLeadByte(b) && i + 1 < core.size()) {
            // An unassigned double-byte code: the core reads it as one
            // character, so its second byte (possibly 0x5C) must not become
            // a separator here. Both bytes are kept raw.
            out += static_cast<char>(b);
            out += static_cast<char>(next);
            ++i;
        } else {
            out += static_cast<char>(b); // not CP932: kept as the raw byte
        }
    }
    return out;
}

std::string fromNative(const std::string& native, bool path)
{
    const Cp932Tables& t = tables();
    std::string out;
    out.reserve(native.size());
    for (size_t i = 0; i < native.size();) {
        char32_t u;
        size_t len = decodeUtf8(native, i, u);
        if (len == 0) {
            appendEscapedByte(out, static_cast<uint8_t>(native[i]));
            ++i;
            continue;
        }
        if (path && u == '/') {
            out += '\\';
        } else if (path && u == '\\') {
            out += static_cast<char>(kEscapeSpecial);
            out += static_cast<char>(kBackslashCode);
        } else if (auto it = t.reverse.find(u); it != t.reverse.end()) {
            uint16_t code = it->second;
            if (code > 0xFF)
                out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
        } else {
            for (size_t k = 0; k < len; ++k)
                appendEscapedByte(out, static_cast<uint8_t>(native[i + k]));
        }
        i += len;
    }
    return out;
}

} // namespace

std::string toNativePath(const std::string& corePath) { return toNative(corePath, true); }
std::string fromNativePath(const std::string& nativePath) { return fromNative(nativePath, true); }
std::string toNativeText(const std::string& coreText) { return toNative(coreText, false); }
std::string fromNativeText(const std::string& nativeText) { return fromNative(nativeText, false); }

} // namespace Lk::Platform
