// Drive kinds on Windows, with a seam for tests: Wine reports every drive as
// fixed, so the mapping from the system's answer is tested by replacing the
// query.
#pragma once

#include "platform/System.h"

#include <string>

namespace Lk::Platform::Win32 {

// The root GetDriveType is asked about for a core path: "C:\" for a drive
// path, "\\server\share\" for a UNC path, empty for a relative one (the
// current drive is asked then).
std::string driveRoot(const std::string& corePath);

// Answers a DRIVE_* value for a root given as UTF-16 (null: the current drive).
using DriveTypeQuery = unsigned (*)(const wchar_t* root);
// Replaces the query; null restores GetDriveTypeW. Returns the previous one.
DriveTypeQuery setDriveTypeQuery(DriveTypeQuery query);

} // namespace Lk::Platform::Win32
