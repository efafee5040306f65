// Names of the volumes that follow one another in a multi-volume set.
//
// Formats derive the next volume's name from the current one (x.arj →
// x.a01, x.rar → x.r00, a.uue → a.u00) or read it from a header (cabinets).
// On a file system that tells letter case apart the derived name must keep
// the case of the current one (SET.ARJ → SET.A01), and a name stored in a
// header may differ in case from the file on disk. The lookup of the file
// is made here, once, on the platform's directory search.
#pragma once

#include <string>

namespace Lk {

// `letter` (an ASCII letter) in the case of the volume's own name: upper
// case when the ASCII letters of its extension are all upper case, or, for
// an extension without letters, those of the whole file name.
char letterInCaseOf(const std::string& fileName, char letter);

// The path of the volume `name` in `directory` (empty, or ending in '\'):
// the exact name when that file exists, otherwise the one directory entry
// whose name matches it without regard to ASCII case. Empty when there is
// no such file, or more than one.
std::string findVolumeFile(const std::string& directory, const std::string& name);

} // namespace Lk
