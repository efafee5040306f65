// CP932 ⇄ UTF-8, lossless in both directions.
//
// The core keeps every text as CP932 bytes. Text that arrives as UTF-8 (the
// file system and terminal of a POSIX system, member names that an archive
// stores as UTF-8) is converted here; whatever cannot be written in CP932 is
// escaped with two bytes that CP932 never uses as lead bytes:
//
//   0xFD c     the UTF-8 byte 0x80 + (c - 0xA0), c in 0xA0..0xDF
//   0xFE c     the UTF-8 byte 0xC0 + (c - 0xA0), c in 0xA0..0xDF
//   0xFF 0xA0  a '\' inside a UTF-8 path name (it is not a separator there)
//
// Escaped are: bytes of invalid UTF-8 and the UTF-8 bytes of characters that
// CP932 lacks (é, emoji ...), each byte on its own. Neither escape byte is a
// lead byte, so no core scan can swallow a following '\' or '.'.
//
// In the other direction a core text that is not valid CP932 (a lone lead
// byte, an unassigned code) still yields usable UTF-8 bytes: each byte that
// does not convert is written as the raw byte; a lead byte takes the byte
// after it along unchanged, as every core scan does, so the second byte of
// an unassigned code is never read as a separator.
//
// Utf8Form::Path treats '/' as the separator of the UTF-8 side: it becomes
// the core '\', a UTF-8 '\' becomes the escape 0xFF 0xA0, and a core '/'
// (never a separator in the core) becomes the full-width solidus so that it
// cannot climb out of a directory. Utf8Form::Text leaves both as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lk {

enum class Utf8Form { Text, Path };

std::string coreToUtf8(std::string_view core, Utf8Form form = Utf8Form::Text);
std::string utf8ToCore(std::string_view utf8, Utf8Form form = Utf8Form::Text);

// The character of a CP932 code (one byte, or lead << 8 | trail), 0 when the
// code is unassigned.
char32_t cp932ToUnicode(unsigned code);
// The CP932 code of a character (one byte when <= 0xFF), none when CP932
// lacks it. Where several codes hold one character, the one every converter
// writes.
std::optional<uint16_t> unicodeToCp932(char32_t u);

// Decodes one strict UTF-8 character at s[i] (no overlong forms, no
// surrogates); returns its length, 0 when the bytes there are not UTF-8.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& u);
void appendUtf8(std::string& out, char32_t u);

// What a stored name looks like as UTF-8: only ASCII, valid UTF-8 with at
// least one multi-byte character, or not UTF-8 at all.
enum class Utf8Shape { Ascii, MultiByte, Invalid };
Utf8Shape utf8Shape(std::string_view s);

// The encoding of the names an archive stores without saying which: decided
// once for the whole archive, from all its unmarked names. They are UTF-8
// when every one is valid UTF-8 and at least one holds a multi-byte
// character; otherwise they are code-page bytes (CP932, or EUC-JP when the
// driver is told so). A short CP932 name may look like UTF-8 by chance; any
// other name of the archive that is not UTF-8 then keeps it CP932.
class StoredNameGuess {
public:
    void add(std::string_view storedName)
    {
        if (m_invalid)
            return;
        Utf8Shape shape = utf8Shape(storedName);
        m_invalid = shape == Utf8Shape::Invalid;
        m_multiByte = m_multiByte || shape == Utf8Shape::MultiByte;
    }
    bool isUtf8() const { return m_multiByte && !m_invalid; }

private:
    bool m_multiByte = false;
    bool m_invalid = false;
};

} // namespace Lk
