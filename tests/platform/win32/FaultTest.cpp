// Faults on the program's threads become SeException with the system's
// code, unwinding through the destructors on the way; the program reports
// them in its log, and a fault that cannot be unwound still leaves the log.
#include "archive/Error.h"
#include "platform/Threads.h"
#include "platform/win32/Faults.h"
#include "platform/win32/Wide.h"
#include "support/Scratch.h"
#include "support/Settings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>

namespace Lk::Platform::Win32 {
namespace {

// Holds a reference, not a flag of its own, so the result can still be read after the object is
// gone. The flag turns true only if the destructor runs, which is how the tests see that unwinding
// passed through the frame.
struct Cleanup {
    bool& ran;
    ~Cleanup() { ran = true; }
};

// Kept out of line so the fault arises in a called function and has to unwind into the caller's
// frame, where the Cleanup object lives. The volatile read cannot be dropped although its result
// is ignored.
__attribute__((noinline)) int readThrough(volatile int* p) { return *p; }
__attribute__((noinline)) int divide(int a, int b)
{
    // Volatile keeps the compiler from working out 1 / 0 in advance or discarding the unused
    // quotient, so the processor really executes the division.
    volatile int divisor = b;
    volatile int quotient = a / divisor;
    return quotient;
}

// Runs body on a thread started by the platform; the code of the SeException
// that left it, or none.
std::optional<uint32_t> faultCodeOn(const std::function<void(bool&)>& body, bool& cleaned)
{
    std::optional<uint32_t> code;
    auto thread = startThread([&] {
        try {
            body(cleaned);
        } catch (const SeException& e) {
            code = e.code;
        }
    });
    // The body writes code and cleaned through references from the other thread; joining first
    // makes both complete before anyone reads them.
    thread->join();
    return code;
}

TEST(Win32Faults, AFaultOnAWorkerBecomesAnExceptionThatRunsTheDestructors)
{
    installFaultHandling(nullptr);
    struct Case {
        const char* what;
        std::function<void(bool&)> body;
        uint32_t code;
    } cases[] = {
        {"null read", [](bool& ran) { Cleanup c{ran}; readThrough(nullptr); }, EXCEPTION_ACCESS_VIOLATION},
        {"division", [](bool& ran) { Cleanup c{ran}; divide(1, 0); }, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"hook", [](bool& ran) {
             Cleanup c{ran};
             SetEnvironmentVariableA("QUIB_TEST_FAULT", "code");
             // SetEnvironmentVariableA leaves the C runtime's own copy of the environment
             // unchanged; _putenv updates the copy that getenv reads.
             _putenv("QUIB_TEST_FAULT=code");
             testFaultHook();
         }, EXCEPTION_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a destructor that ran in an earlier case cannot pass for this
        // one.
        bool cleaned = false;
        EXPECT_EQ(faultCodeOn(c.body, cleaned), c.code) << c.what;
        EXPECT_TRUE(cleaned) << c.what;
    }
    // An empty value removes the variable, so the hook's setting does not outlast the cases above.
    _putenv("QUIB_TEST_FAULT=");
    // The same thread goes on normally after a translated fault.
    bool cleaned = false;
    EXPECT_EQ(faultCodeOn([](bool& ran) { Cleanup c{ran}; }, cleaned), std::nullopt);
    EXPECT_TRUE(cleaned);
}

// quib.exe itself, with the fault hook: the run's log names the fault.
struct ProgramRun {
    // Stays 0 with an empty errorText when the process could not be started, so an exit code of 0
    // proves a run only together with the logged text.
    DWORD exitCode = 0;
    std::string errorText;
};

ProgramRun runQuib(const std::string& faultMode, const std::string& archive)
{
    TestSupport::importRegistryText("[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n"
                                    "\"FirstRun\"=dword:00000000\n\"Version\"=dword:01040000\n"
                                    "\"AutoOpen\"=dword:00000000\n\"ErrorLog\"=dword:00000000\n");
    TestSupport::ScratchDir dir;
    std::wstring errorFile = toWide(dir / "stderr.txt");
    // The TRUE makes the file handle inheritable; together with the TRUE passed to CreateProcessW
    // it lets the child write its stderr there.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE error = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    std::wstring command = L"\"" + toWide(TestSupport::buildTreePath(QUIB_BINARY)) + L"\" -i- -sd \"" +
                           toWide(dir.core()) + L"\" \"" + toWide(archive) + L"\"";
    // The child gets a copy of this process's environment at creation, so the mode is set just
    // before and removed right after, whether or not the start succeeded.
    SetEnvironmentVariableA("QUIB_TEST_FAULT", faultMode.c_str());
    PROCESS_INFORMATION process = {};
    ProgramRun run;
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA("QUIB_TEST_FAULT", nullptr);
    CloseHandle(error);
    if (!started)
        return run;
    // After a minute without an exit the code read next is STILL_ACTIVE (259), which matches
    // neither expected exit code.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.errorText = TestSupport::readCoreFile(dir / "stderr.txt");
    return run;
}

TEST(Win32Faults, TheProgramLogsAFaultAndOneItCannotUnwindStillLeavesTheLog)
{
    std::string archive = TestSupport::testData("lzh/level0-sjis.lzh");
    const std::string entry = reinterpret_cast<const char*>(u8"OS のエラー 0xC0000005 が発生しました");

    ProgramRun translated = runQuib("code", archive);
    EXPECT_EQ(translated.exitCode, 0u); // the run ends normally
    EXPECT_NE(translated.errorText.find(entry), std::string::npos) << translated.errorText;
    EXPECT_NE(translated.errorText.find("level0-sjis.lzh"), std::string::npos) << translated.errorText;

    ProgramRun fatal = runQuib("system", archive);
    EXPECT_EQ(fatal.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_NE(fatal.errorText.find(entry), std::string::npos) << fatal.errorText;
}

} // namespace
} // namespace Lk::Platform::Win32
