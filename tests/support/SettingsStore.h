// The settings store of a test read back as text, so that one expectation
// ("\"AutoCreate\"=dword:00000001" in the store) holds on every platform:
// POSIX keeps the store in one REGEDIT4 file, Windows in the registry,
// which is exported here in the same form.
#pragma once

#include <string>

namespace Lk::TestSupport {

// The store as REGEDIT4 text in UTF-8: on POSIX the file's bytes; on
// Windows the keys below HKEY_CURRENT_USER\Software\Larkspire and
// HKEY_CLASSES_ROOT\QuibDecompressor that hold values, each "[key]" line followed by its
// values ("name"=dword:0000002a, "name"="text" with regedit's escapes,
// "name"=hex:01,02, @= for the default value). Empty when nothing is stored.
std::string settingsStoreText(const std::string& posixFile);

} // namespace Lk::TestSupport
