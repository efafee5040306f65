// The POSIX boundary: UTF-8 with '/' separators outside, the core's CP932
// inside; the conversion and its escapes are the core's own text codec.
#include "platform/Text.h"

#include "Application/TextCodec.h"

namespace Lk::Platform {

std::string toNativePath(const std::string& corePath) { return coreToUtf8(corePath, Utf8Form::Path); }
std::string fromNativePath(const std::string& nativePath) { return utf8ToCore(nativePath, Utf8Form::Path); }
std::string toNativeText(const std::string& coreText) { return coreToUtf8(coreText); }
std::string fromNativeText(const std::string& nativeText) { return utf8ToCore(nativeText); }

} // namespace Lk::Platform
