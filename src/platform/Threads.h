// Threads and auto-reset events of a run.
//
// Events are portable (a mutex and a condition variable). A Thread can be
// suspended and resumed from another thread, as the progress display does
// while its cancel question is open; on POSIX that is a signal whose handler
// sleeps until it is told to go on (posix/Threads.cpp).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Lk::Platform {

class Event {
public:
    void set()
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
        m_condition.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

class Thread {
public:
    virtual ~Thread() = default;
    virtual void join() = 0;
    // Holds the thread wherever it is until resume(); returns once it is held.
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

// Starts a thread running body; null when it cannot be created.
std::unique_ptr<Thread> startThread(std::function<void()> body);

// The processors this process may run on (its affinity), at least 1.
unsigned availableProcessors();

} // namespace Lk::Platform
