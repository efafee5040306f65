// What a test checks about a file beyond its bytes, on every platform: its
// Unix permission bits (POSIX only), its last-write time in Unix seconds,
// and whether a name is a link, seen without following it.
#pragma once

#include <cstdint>
#include <string>

namespace Lk::TestSupport {

// True where files carry Unix permission bits (POSIX).
bool hasUnixModes();
// The permission bits (07777) of the object itself, a link not followed; 0 when it cannot be read
// or the platform keeps none.
uint32_t unixModeOf(const std::string& corePath);
// Sets the permission bits of a file (POSIX; elsewhere nothing happens and the answer is false).
bool setUnixMode(const std::string& corePath, uint32_t mode);
// Sets the process umask and answers the old one (POSIX; elsewhere 0 and nothing happens).
uint32_t setUmask(uint32_t mask);
// The last-write time of the object itself in seconds since 1970 (UTC); 0 when it cannot be read.
int64_t lastWriteSeconds(const std::string& corePath);
// Sets the last-write (and last-access) time of a file, following links.
bool setLastWriteSeconds(const std::string& corePath, int64_t seconds);

// Links, made and seen as the platform has them: symbolic links on POSIX;
// on Windows symbolic links and hard links. Under Wine a symbolic link is a
// directory link of its Unix file system, which Windows programs see as a
// reparse point; Wine shows no link to a file as a link, so none is made.
// makeSymbolicLink is false where no such link can be made (no privilege,
// no support, a link to a file under Wine).
bool makeSymbolicLink(const std::string& target, const std::string& linkPath, bool directory);
bool makeHardLink(const std::string& existing, const std::string& linkPath);
// True when the name itself is a link (on Windows: any reparse point).
bool isLink(const std::string& corePath);
// The hard-link count of a file; 0 when it cannot be read.
uint32_t hardLinkCount(const std::string& corePath);
// True when anything is at the name, a dangling link included.
bool existsAtName(const std::string& corePath);

// Seconds since 1970 as local calendar fields, by the C library's own rules
// (not the program's conversion).
struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
CalendarTime localCalendar(int64_t seconds);

} // namespace Lk::TestSupport
