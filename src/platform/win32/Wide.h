// The edge of the Win32 layer: core text (CP932 with the lossless escapes of
// Application/TextCodec.h) ⇄ UTF-16 for the wide (W) functions.
//
// The way is core → UTF-8 → UTF-16. A core text that is not valid CP932
// yields bytes that are not UTF-8; each such byte b travels as the lone low
// surrogate U+DC00 + b, which Windows keeps in a file name like any other
// unit, and comes back as the same byte. A lone surrogate that Windows hands
// in (a name no UTF-16 text could make) is carried as its three-byte
// generalized UTF-8 form, which the codec escapes byte by byte. Both
// directions are lossless, so every name survives the round trip.
#pragma once

#include <string>
#include <string_view>

namespace Lk::Platform::Win32 {

std::wstring utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::wstring_view wide);

// Core text ⇄ UTF-16. Separators are left alone: '\' is the separator on both sides.
std::wstring toWide(std::string_view core);
std::string fromWide(std::wstring_view wide);

} // namespace Lk::Platform::Win32
