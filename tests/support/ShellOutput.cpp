/*
 * Runs a command through popen and gathers its output up to end of file before pclose fetches the
 * exit status. On Windows the result keeps its defaults.
 */
#include "support/ShellOutput.h"

#include <cstdio>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace Lk::TestSupport {

ShellOutput runShellCapturing(const std::string& command)
{
    ShellOutput result;
#ifndef _WIN32
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    (void)command;
#endif
    return result;
}

} // namespace Lk::TestSupport
