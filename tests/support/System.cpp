/*
 * Gathers the calls that tests make differently on POSIX and Windows. A test that changes TZ calls
 * setEnvironment first and reloadTimeZone after it, since tzset reads the variable. runShell gives
 * a real status where canRunShell is true; on Windows runProgram starts a process directly and
 * collects its output through a file in a ScratchDir.
 */
#include "support/System.h"

#include "platform/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include "platform/win32/Wide.h"
#include "support/Scratch.h"

#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace Lk::TestSupport {

void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    // An empty value removes the variable here, so null and "" act alike, while on POSIX "" sets
    // it to empty.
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
    // Writing one zero at the last offset sets the length: for size 1000 the byte goes to offset
    // 999. Size 0 is handled apart because size - 1 would wrap around. fputc returns the byte
    // written, so 0 means success.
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

#ifdef _WIN32
ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory)
{
    // Declared first and so destroyed last, after the handles are closed and the output has been
    // read.
    ScratchDir scratch;
    std::wstring outputFile = Platform::Win32::toWide(scratch / "output.txt");
    // TRUE makes both handles inheritable; without it the child could not use them as its standard
    // streams.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring command = L"\"" + Platform::Win32::toWide(program) + L"\"";
    for (const std::string& a : args) {
        // A quoted word is always a path to the program: switches stay bare.
        bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos;
        // The arguments -sd and C:\my dir become -sd "C:\my dir"; an empty argument becomes "" so
        // that it is not lost.
        command += quote ? L" \"" + Platform::Win32::toWideText(a) + L"\"" : L" " + Platform::Win32::toWideText(a);
    }
    std::wstring where = Platform::Win32::toWide(directory);
    PROCESS_INFORMATION process = {};
    ProgramOutput result;
    // CreateProcessW may write into the command line, hence the mutable buffer. With no separate
    // program name, the quotes around the program keep a path with blanks in one piece.
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, where.c_str(),
                                  &startup, &process);
    // The child has its own copies, so these are closed whether or not it started.
    CloseHandle(output);
    CloseHandle(input);
    if (!started)
        return result;
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.status = static_cast<int>(code);
    result.output = readCoreFile(scratch / "output.txt");
    return result;
}
#endif

} // namespace Lk::TestSupport
