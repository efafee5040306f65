#include "support/System.h"

#include "platform/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace Lk::TestSupport {

void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

void reloadTimeZone()
{
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

bool localTimeFollowsTz()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

bool makeLargeFile(const std::string& corePath, uint64_t size)
{
    std::FILE* file = Platform::openFileForWriting(corePath);
    if (file == nullptr)
        return false;
    bool ok = size == 0 || (Platform::seekFile(file, size - 1) && std::fputc(0, file) == 0);
    return std::fclose(file) == 0 && ok;
}

bool canRunShell()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

int runShell(const std::string& command)
{
#ifdef _WIN32
    (void)command;
    return -1;
#else
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace Lk::TestSupport
