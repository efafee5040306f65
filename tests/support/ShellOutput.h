// Running a shell command and keeping what it wrote (POSIX): the tests
// that start build/quib read its messages this way.
#pragma once

#include <string>

namespace Lk::TestSupport {

struct ShellOutput {
    int status = -1; // the exit status; -1 when it did not exit normally or cannot run here
    std::string output;
};
// Runs the command with /bin/sh; standard output only (add 2>&1 for both).
ShellOutput runShellCapturing(const std::string& command);

} // namespace Lk::TestSupport
