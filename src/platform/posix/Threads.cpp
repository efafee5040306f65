// POSIX threads that can be held from outside.
//
// suspend() sends SIGUSR1 to the thread; its handler marks the thread held
// and sleeps in sigsuspend until resume() sets the go-on flag and sends
// SIGUSR2. Both signals are blocked everywhere else in the thread, so a
// SIGUSR2 can only end the sleep. The handler uses nothing but atomics and
// sigsuspend, both safe inside a signal handler; SA_RESTART keeps the held
// thread's system calls going when it is released.
#include "platform/Threads.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace Lk::Platform {
namespace {

std::atomic<int> g_held{0};
std::atomic<int> g_release{0};

void onSuspend(int)
{
    int saved = errno;
    g_held.store(1);
    sigset_t wait;
    pthread_sigmask(SIG_SETMASK, nullptr, &wait);
    sigdelset(&wait, SIGUSR2);
    while (g_release.load() == 0)
        sigsuspend(&wait);
    g_release.store(0);
    g_held.store(0);
    errno = saved;
}

void onResume(int) {}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = onSuspend;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGUSR2);
        sigaction(SIGUSR1, &action, nullptr);
        action.sa_handler = onResume;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, nullptr);
    });
}

class PosixThread : public Thread {
public:
    explicit PosixThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~PosixThread() override { join(); }

    bool start()
    {
        installHandlers();
        // The new thread takes SIGUSR1 (suspension) and keeps SIGUSR2 blocked
        // for the handler's sigsuspend.
        sigset_t mask, old;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &mask, &old);
        m_started = pthread_create(&m_thread, nullptr, &PosixThread::entry, this) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return m_started;
    }
    void join() override
    {
        if (m_started && !m_joined) {
            pthread_join(m_thread, nullptr);
            m_joined = true;
        }
    }
    void suspend() override
    {
        if (!m_started || m_joined || m_finished.load())
            return;
        g_release.store(0);
        if (pthread_kill(m_thread, SIGUSR1) != 0)
            return;
        while (g_held.load() == 0 && !m_finished.load())
            sched_yield();
        m_suspended = g_held.load() != 0;
    }
    void resume() override
    {
        if (!m_suspended)
            return;
        m_suspended = false;
        g_release.store(1);
        pthread_kill(m_thread, SIGUSR2);
        while (g_held.load() != 0)
            sched_yield();
    }

private:
    static void* entry(void* self)
    {
        auto* thread = static_cast<PosixThread*>(self);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        thread->m_body();
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &mask, nullptr); // no suspension after the body
        thread->m_finished.store(true);
        return nullptr;
    }

    std::function<void()> m_body;
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
    bool m_suspended = false;
    std::atomic<bool> m_finished{false};
};

} // namespace

std::unique_ptr<Thread> startThread(std::function<void()> body)
{
    auto thread = std::make_unique<PosixThread>(std::move(body));
    if (!thread->start())
        return nullptr;
    return thread;
}

unsigned availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned count = std::thread::hardware_concurrency();
    return count != 0 ? count : 1;
}

} // namespace Lk::Platform
