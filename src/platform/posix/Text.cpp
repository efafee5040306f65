// The POSIX boundary: UTF-8 with '/' separators outside, the core's CP932
// inside; the conversion and its escapes are the core's own text codec.
#include "platform/Text.h"

#include "Application/TextCodec.h"
#include "platform/posix/NativeText.h"

#include <cstdio>

namespace Lk::Platform {

std::string toNativePath(const std::string& corePath) { return coreToUtf8(corePath, Utf8Form::Path); }
std::string fromNativePath(const std::string& nativePath) { return utf8ToCore(nativePath, Utf8Form::Path); }
std::string toNativeText(const std::string& coreText) { return coreToUtf8(coreText); }
std::string fromNativeText(const std::string& nativeText) { return utf8ToCore(nativeText); }

// Control bytes of names (ESC, BEL, the C0 and C1 sets, DEL) shown as \xHH,
// so no name can move the cursor, retitle the window or ring the bell. Line
// feeds of the program's own texts stay, and CR LF where `lineEnds` says.
std::string visibleControls(const std::string& native, bool lineEnds)
{
    std::string out;
    out.reserve(native.size());
    auto escape = [&out](unsigned char b) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
    };
    for (size_t i = 0; i < native.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(native[i]);
        if (b == '\n' || (lineEnds && b == '\r' && i + 1 < native.size() && native[i + 1] == '\n')) {
            out += native[i];
        } else if (b < 0x20 || b == 0x7F) {
            escape(b);
        } else if (b == 0xC2 && i + 1 < native.size() && static_cast<unsigned char>(native[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(native[i + 1]) <= 0x9F) {
            escape(static_cast<unsigned char>(native[++i])); // a C1 control in UTF-8
        } else {
            out += native[i];
        }
    }
    return out;
}

} // namespace Lk::Platform
