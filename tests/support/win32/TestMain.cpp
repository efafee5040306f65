// The entry of the test programs on Windows.
//
// GoogleTest keeps its per-thread state on Windows in a registry with one
// watcher thread per thread that used it: the watcher waits for that thread
// to end. A test that skips or fails starts one for the thread running the
// tests. When that thread is the main thread, the watcher is still waiting
// when main returns and the system has to kill it; under Wine on i686 a
// process exiting over a live thread dies of SIGSEGV once in a few hundred
// runs (a killed thread, or TerminateThread, does the same, more often).
//
// So the tests run on a thread of their own. When it has ended, its
// watcher ends too, and main returns once the process is down to itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <thread>

namespace {

// The threads of this process, the calling one included; 0 when unknown.
int threadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Waits a while for the other threads to end by themselves; says so when some do not.
void waitForTheOtherThreads()
{
    constexpr int kPolls = 500, kPollMilliseconds = 10;
    int count = threadsOfThisProcess();
    for (int poll = 0; count > 1 && poll < kPolls; ++poll) {
        Sleep(kPollMilliseconds);
        count = threadsOfThisProcess();
    }
    if (count > 1)
        std::fprintf(stderr, "%d threads still running when the tests ended\n", count - 1);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = 1;
    std::thread tests([&result] { result = RUN_ALL_TESTS(); });
    tests.join();
    std::fflush(stdout);
    waitForTheOtherThreads();
    return result;
}
