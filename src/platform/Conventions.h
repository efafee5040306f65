// The few rules of the core that differ between the systems quib runs on,
// chosen when the program is built.
#pragma once

namespace Lk::Platform {

#ifdef _WIN32
// Characters a member's file name may not hold besides the control bytes
// (the separator '\' is not among them).
inline constexpr char kNameForbiddenCharacters[] = "/:<>?*|\"";
// CON, NUL, COM1 ... name devices in every directory.
inline constexpr bool kDeviceNamesReserved = true;
// A fixed destination left empty is the desktop folder.
inline constexpr bool kEmptyPathIsCurrentDirectory = false;
// The first run shows the wizard and does nothing else.
inline constexpr bool kFirstRunGoesOn = false;
// A command-line path that names no file makes the whole line invalid.
inline constexpr bool kMissingInputIsLogged = false;
#else
// Only '/' and NUL cannot be in a Linux file name; NUL never reaches a name
// and '/' inside a name (not a separator) is replaced.
inline constexpr char kNameForbiddenCharacters[] = "/";
inline constexpr bool kDeviceNamesReserved = false;
// A fixed destination left empty is the current directory of the run.
inline constexpr bool kEmptyPathIsCurrentDirectory = true;
// The first run with archives goes on to extract them after the wizard.
inline constexpr bool kFirstRunGoesOn = true;
// A command-line path that names no file is logged with its name, and the
// other paths still run.
inline constexpr bool kMissingInputIsLogged = true;
#endif

} // namespace Lk::Platform
