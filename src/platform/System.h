// System services of the program beyond plain files: places, clock, drives,
// processes and the command-line text. Paths are core paths (CP932, '\').
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Lk::Platform {

// The system's directory for intermediate files, with a trailing separator.
std::string temporaryDirectory();
// The user's desktop folder (no trailing separator); empty when unknown.
std::string desktopDirectory();
// The running program's file; empty when unknown.
std::string programPath();
// The short (8.3) form of an existing path, the path itself where the file
// system keeps no short names; empty when the path cannot be looked up.
std::string shortPathName(const std::string& path);
// The directory of the program's per-user files (created on demand by the writers).
std::string userDataDirectory();

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool currentLocalTime(LocalTime& out);
// A local time as the log writes it: the date in the user's long date
// format, a space, the time in the user's time format forced to 24 hours
// (where the system keeps no such formats, "2026年12月18日 14:05:09").
// False when it cannot be formatted.
bool formatDateTime(const LocalTime& time, std::string& text);
bool fileTimeToLocalTime(FileTime time, LocalTime& out);

bool changeDirectory(const std::string& path);

enum class DriveType { Unknown, Fixed, Removable, CdRom, Remote };
// The kind of medium the path lies on; Unknown when the query fails.
DriveType driveType(const std::string& path);
// Free bytes for the user on the file system of the path.
bool freeDiskSpace(const std::string& path, uint64_t& bytes);

// Opens a folder in the desktop's file manager. False only when an opener
// was started and failed: where no desktop session or no opener exists
// there is nothing to open, which is no failure.
bool openFolder(const std::string& path);
// Tells the desktop a directory was created (nothing to do where no shell listens).
void notifyDirectoryCreated(const std::string& path);

bool queryLastWriteTime(const std::string& path, FileTime& time);

// A new directory below parent that only this user can enter (for
// intermediate files in a shared temporary directory); empty on failure.
std::string createPrivateDirectory(const std::string& parent);
bool removeDirectory(const std::string& path);

std::FILE* openFileForReading(const std::string& path);
// Appends the bytes to the file (created when missing); true when all was written.
bool appendToFile(const std::string& path, const std::string& bytes);
bool readWholeFile(const std::string& path, std::string& bytes);
// Replaces the file with the bytes, readable by the user only.
bool writePrivateFile(const std::string& path, const std::string& bytes);
// Creates the file, which must not exist yet (a link in its place counts as
// existing, so nothing planted there is followed), readable by the user only,
// and writes the bytes; false on any failure, and no partial file is left.
bool createPrivateFile(const std::string& path, const std::string& bytes);

// Protection of a file's content for the user (the password history): the
// stored form begins with kProtectedSignature. Where the file's own
// permissions already keep other users out (POSIX), the bytes stay as they
// are. protectForUser fails rather than give back unprotected bytes where it
// should protect; unprotectForUser is false for bytes not in the protected
// form (a plain file of the old form) or that cannot be opened by this user.
inline constexpr char kProtectedSignature[] = "\0quib-protected\0";
bool protectForUser(const std::string& bytes, std::string& stored);
bool unprotectForUser(const std::string& stored, std::string& bytes);

// The text of a command-line argument as a core path (a list-file line or
// an argument is command text: '/' separators and native names on POSIX).
std::string commandTextToPath(const std::string& coreText);
// The other way: a core path in the form the user writes it.
std::string pathToCommandText(const std::string& corePath);

// The log text as it is written to the log file (separators and encoding of the platform).
std::string logFileText(const std::string& coreText);

} // namespace Lk::Platform
