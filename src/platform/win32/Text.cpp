// The Win32 boundary of platform/Text.h. The native form of a text here is
// UTF-8, the step between the core's CP932 and the UTF-16 of the W functions
// (Wide.h); '\' is the separator on both sides, and a '/' in a path the user
// wrote is one too.
//
// Text that a user or another program hands in as bytes (a list file) is
// UTF-8 when it reads as UTF-8 with at least one multi-byte character, and
// otherwise the system's own Shift-JIS, which is core text as it stands.
#include "platform/Text.h"

#include "Application/TextCodec.h"

namespace Lk::Platform {

std::string toNativePath(const std::string& corePath) { return coreToUtf8(corePath); }
std::string fromNativePath(const std::string& nativePath)
{
    // Both are separators in a Windows path; '/' is never the second byte of a character.
    std::string path = utf8ToCore(nativePath);
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
std::string toNativeText(const std::string& coreText) { return coreToUtf8(coreText); }

std::string fromNativeText(const std::string& nativeText)
{
    return utf8Shape(nativeText) == Utf8Shape::MultiByte ? utf8ToCore(nativeText) : nativeText;
}

} // namespace Lk::Platform
