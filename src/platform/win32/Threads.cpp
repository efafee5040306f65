// Win32 threads: created suspended and then resumed, as the run expects;
// suspend() and resume() are the system's own. Every thread started here
// has its structured exceptions turned into C++ exceptions (Faults.h).
#include "platform/Threads.h"

#include "platform/win32/Faults.h"

#include <windows.h>

namespace Lk::Platform {
namespace {

class Win32Thread : public Thread {
public:
    explicit Win32Thread(std::function<void()> body) : m_body(std::move(body)) {}
    ~Win32Thread() override
    {
        join();
        if (m_handle != nullptr)
            CloseHandle(m_handle);
    }
    bool start()
    {
        m_handle = CreateThread(nullptr, 0, &Win32Thread::entry, this, CREATE_SUSPENDED, nullptr);
        if (m_handle == nullptr)
            return false;
        if (ResumeThread(m_handle) == static_cast<DWORD>(-1)) {
            TerminateThread(m_handle, 1); // never ran a line of the body
            CloseHandle(m_handle);
            m_handle = nullptr;
            return false;
        }
        return true;
    }
    void join() override
    {
        if (m_handle != nullptr && !m_joined) {
            WaitForSingleObject(m_handle, INFINITE);
            m_joined = true;
        }
    }
    void suspend() override { SuspendThread(m_handle); }
    void resume() override { ResumeThread(m_handle); }

private:
    static DWORD WINAPI entry(void* self)
    {
        Win32::FaultTranslation translation;
        static_cast<Win32Thread*>(self)->m_body();
        return 0;
    }

    std::function<void()> m_body;
    HANDLE m_handle = nullptr;
    bool m_joined = false;
};

} // namespace

std::unique_ptr<Thread> startThread(std::function<void()> body)
{
    auto thread = std::make_unique<Win32Thread>(std::move(body));
    if (!thread->start())
        return nullptr;
    return thread;
}

} // namespace Lk::Platform
