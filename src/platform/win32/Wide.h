// The edge of the Win32 layer: core text (CP932 with the lossless escapes of
// Application/TextCodec.h) ⇄ UTF-16 for the wide (W) functions.
//
// The way is core → UTF-8 → UTF-16. A core text that is not valid CP932
// yields bytes that are not UTF-8; each such byte b travels as the
// private-use character U+F700 + b (CP932 has none of them, and unlike a
// lone surrogate every file system takes it, Wine's included) and comes
// back as the same byte. A lone surrogate that Windows hands
// in (a name no UTF-16 text could make) is carried as its three-byte
// generalized UTF-8 form, which the codec escapes byte by byte. Every name
// Windows hands in survives the trip into the core and back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace Lk::Platform::Win32 {

std::wstring utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::wstring_view wide);

// A core path as UTF-16 for the file system. '\' is the separator on both
// sides. What the core reads as part of a name never becomes a separator
// here, although Windows takes '/' for one too: a core '/' becomes the
// full-width solidus (as on POSIX), the escape of a foreign '\' the
// full-width reverse solidus, and both bytes of a double-byte code that
// CP932 does not assign (its second byte may be 0x5C or '/') travel as
// escaped bytes.
std::wstring toWide(std::string_view corePath);
// Core text as UTF-16 for messages, the registry and the clipboard: the same
// conversion with '/' and the escaped '\' kept as they are.
std::wstring toWideText(std::string_view coreText);
// UTF-16 from the system → core text or path.
std::string fromWide(std::wstring_view wide);

} // namespace Lk::Platform::Win32
