// The few system calls of the tests that differ by platform, in one place:
// the environment, time-zone rules, sparse files and running a peer tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lk::TestSupport {

// Sets (or, with null, removes) a variable of the process environment.
void setEnvironment(const char* name, const char* value);
// Rereads the time-zone rules after TZ changed (POSIX; Windows keeps the system's).
void reloadTimeZone();
// True where the local time follows TZ (POSIX); Windows follows the system's time zone.
bool localTimeFollowsTz();

// A device every write to fails on for lack of space, as a core path; null where there is none.
#ifdef _WIN32
inline constexpr const char* kFullDevice = nullptr;
#else
inline constexpr const char* kFullDevice = "\\dev\\full";
#endif

// A file of the given size that costs no disk where the file system allows it.
bool makeLargeFile(const std::string& corePath, uint64_t size);

// Peer tools are Linux programs run through /bin/sh; under Wine they cannot run.
bool canRunShell();
// Runs a shell command; its exit status, -1 when it did not exit normally or cannot run.
int runShell(const std::string& command);

// Skips the running test (gtest) where the Linux peer tools cannot run.
#define QUIB_SKIP_WITHOUT_SHELL()                                                                                   \
    do {                                                                                                           \
        if (!::Lk::TestSupport::canRunShell())                                                                     \
            GTEST_SKIP() << "the peer tools need a Linux shell";                                                   \
    } while (0)

#ifdef _WIN32
// Runs a Windows program with core-text arguments (quoted where they hold blanks) in a
// directory, standard input empty; its exit code and what it wrote to
// standard output and standard error (UTF-8), or status -1 when it did not start.
struct ProgramOutput {
    int status = -1;
    std::string output;
};
ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory);
#endif

} // namespace Lk::TestSupport
