// What the POSIX text boundary offers beyond the portable conversions of
// platform/Text.h: native text made safe to show on a terminal or to write
// into the log file.
#pragma once

#include <string>

namespace Lk::Platform {

// Native text with the control bytes of names (C0, C1, DEL) shown as \xHH;
// line feeds stay, and CR LF too when `lineEnds` is set.
std::string visibleControls(const std::string& native, bool lineEnds);

} // namespace Lk::Platform
