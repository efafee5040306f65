// The text boundary between the core (CP932, '\' separators) and the
// platform (UTF-8 with '/' on POSIX).
//
// The conversion is lossless in both directions; its escapes for what CP932
// cannot hold are described in Application/TextCodec.h.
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
