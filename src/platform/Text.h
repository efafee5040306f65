// The text boundary between the core (CP932, '\' separators) and the
// platform (UTF-8 with '/' on POSIX).
//
// The conversion is lossless. Whatever the platform hands in survives the
// trip into the core and back byte for byte; what cannot be written in
// CP932 is escaped with two bytes that CP932 never uses as lead bytes:
//
//   0xFD c   the native byte 0x80 + (c - 0xA0), c in 0xA0..0xDF
//   0xFE c   the native byte 0xC0 + (c - 0xA0), c in 0xA0..0xDF
//   0xFF 0xA0  a native '\' inside a name (it is not a separator there)
//
// Escaped are: bytes of invalid UTF-8 and the UTF-8 bytes of characters that
// CP932 lacks (é, emoji ...), each byte on its own. Neither escape byte is a
// lead byte, so no core scan can swallow a following '\' or '.'.
//
// In the other direction a core name that is not valid CP932 (a lone lead
// byte, an unassigned code) still yields a usable native name: each byte that
// does not convert is written as the raw byte; a lead byte takes the byte
// after it along unchanged, as every core scan does, so the second byte of
// an unassigned code is never read as a separator. A core '/' (never a separator
// in the core) becomes the full-width solidus so that it cannot climb out of
// a directory on the native side.
#pragma once

#include <string>

namespace Lk::Platform {

// Core path ↔ native path: text conversion plus '\' ↔ '/'.
std::string toNativePath(const std::string& corePath);
std::string fromNativePath(const std::string& nativePath);

// Core text ↔ native text (messages, list-file lines, the log): the same
// conversion without touching separators.
std::string toNativeText(const std::string& coreText);
std::string fromNativeText(const std::string& nativeText);

} // namespace Lk::Platform
