// UTF-8 ⇄ UTF-16 with the escapes described in Wide.h.
#include "platform/win32/Wide.h"

#include "Application/TextCodec.h"

#include <cstdint>

namespace Lk::Platform::Win32 {
namespace {

// Converts between UTF-8 and UTF-16 by hand and, on top of that, between core text and UTF-16.
// Outbound, coreToWide cuts the core text into runs that go through coreToUtf8 and utf8ToWide, and
// puts escape or full-width characters between them; toWide and toWideText differ just in the form
// they pass. Inbound, fromWide runs wideToUtf8 and then utf8ToCore. No state is kept between
// calls, and a byte that does not decode is escaped, not reported.
constexpr char32_t kByteEscape = 0xF700; // + a byte that is not UTF-8 (a private-use character)

bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// One generalized UTF-8 character (strict UTF-8, plus surrogates in three
// bytes); its length, 0 when the bytes there are none.
size_t decodeGeneralized(std::string_view s, size_t i, char32_t& u)
{
    if (size_t n = decodeUtf8(s, i, u))
        return n;
    // Strict UTF-8 leaves out ED followed by A0..BF, which is where the surrogates fall. ED A0 80
    // gives 0xD000 | 0x20 << 6 | 0 = 0xD800.
    if (i + 3 <= s.size() && static_cast<uint8_t>(s[i]) == 0xED) {
        uint8_t b1 = static_cast<uint8_t>(s[i + 1]), b2 = static_cast<uint8_t>(s[i + 2]);
        if (b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
            u = 0xD000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
            return 3;
        }
    }
    return 0;
}

void appendGeneralized(std::string& out, char32_t u)
{
    if (!isSurrogate(u)) {
        appendUtf8(out, u);
        return;
    }
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
}

} // namespace

std::wstring utf8ToWide(std::string_view utf8)
{
    std::wstring out;
    // A UTF-8 byte yields at most one UTF-16 unit (four bytes make a pair), so this is enough.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t u = 0;
        size_t n = decodeGeneralized(utf8, i, u);
        if (n == 0) {
            // Steps over a single byte, so that decoding can pick up again at the next one; a
            // stray 0x83 becomes U+F783.
            out += static_cast<wchar_t>(kByteEscape + static_cast<uint8_t>(utf8[i]));
            ++i;
            continue;
        }
        i += n;
        // U+1F600 less 0x10000 is 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200.
        if (u >= 0x10000) {
            u -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (u >> 10));
            out += static_cast<wchar_t>(0xDC00 + (u & 0x3FF));
        } else {
            out += static_cast<wchar_t>(u);
        }
    }
    return out;
}

std::string wideToUtf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t u = static_cast<uint16_t>(wide[i]);
        // A high surrogate without a low one right after it falls through alone, and the next unit
        // is looked at afresh. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<uint16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= kByteEscape + 0x80 && u <= kByteEscape + 0xFF)
            out += static_cast<char>(u - kByteEscape);
        else
            appendGeneralized(out, u);
    }
    return out;
}

namespace {

enum class WideForm { Text, Path };

bool isLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::wstring coreToWide(std::string_view core, WideForm form)
{
    const bool path = form == WideForm::Path;
    std::wstring out;
    std::string plain; // a run of core text the codec converts as it stands
    // Has to run before out takes a character directly, or that character would overtake the text
    // still waiting in plain.
    auto flush = [&] {
        out += utf8ToWide(coreToUtf8(plain));
        plain.clear();
    };
    for (size_t i = 0; i < core.size();) {
        uint8_t b = static_cast<uint8_t>(core[i]);
        uint8_t next = i + 1 < core.size() ? static_cast<uint8_t>(core[i + 1]) : 0;
        // Tested first and two bytes wide, so that a second byte equal to '/' is not taken for a
        // separator. A lead byte at the very end has no partner and goes to the codec as it
        // stands.
        if (isLeadByte(b) && i + 1 < core.size()) {
            if (cp932ToUnicode(static_cast<unsigned>(b) << 8 | next) != 0) {
                plain.append(core.substr(i, 2));
            } else {
                flush();
                out += static_cast<wchar_t>(kByteEscape + b);
                out += static_cast<wchar_t>(kByteEscape + next);
            }
            i += 2;
        } else if (path && b == '/') {
            flush();
            out += L'\xFF0F';
            ++i;
        } else if (path && b == 0xFF && next == 0xA0) {
            flush();
            out += L'\xFF3C';
            i += 2;
        } else {
            plain += static_cast<char>(b);
            ++i;
        }
    }
    flush();
    return out;
}

} // namespace

std::wstring toWide(std::string_view corePath) { return coreToWide(corePath, WideForm::Path); }
std::wstring toWideText(std::string_view coreText) { return coreToWide(coreText, WideForm::Text); }

std::string fromWide(std::wstring_view wide) { return utf8ToCore(wideToUtf8(wide)); }

} // namespace Lk::Platform::Win32
