// The settings store of a test, on every platform: POSIX keeps it in
// $XDG_CONFIG_HOME/quib/settings.reg, Windows in the registry, where a
// REGEDIT4 text is imported value by value.
#pragma once

#include <string>

namespace Lk::TestSupport {

// Empties the program's settings key (and what lies below it), then writes
// the values of a REGEDIT4 text into the registry (dword, string and hex
// values); false when a line cannot be read or written.
bool importRegistryText(const std::string& regedit4Utf8);
// Removes the program's settings key with everything below it.
void clearProgramSettings();
// Whether the program's file class key exists (HKEY_CLASSES_ROOT\QuibDecompressor),
// and its removal with everything below it.
bool fileClassExists();
void removeFileClass();

} // namespace Lk::TestSupport
