// The progress display's shared rules.
#include "ui/Progress.h"

#include "archive/Archive.h"

namespace Lk::Ui {

unsigned progressPercent(uint64_t done, uint64_t total)
{
    uint64_t divisor = total + 1;
    unsigned percent;
    if (divisor >= 0x2000000 || done >= 0x2000000)
        percent = static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(divisor));
    else
        percent = static_cast<uint32_t>(done) * 100u / static_cast<uint32_t>(divisor);
    return percent > 100 ? 100 : percent;
}

PendingName::Post PendingName::post(const std::string& name)
{
    if (name.size() >= kMaxShownName)
        return Post::Ignored;
    std::lock_guard lock(m_mutex);
    m_name = name;
    if (!m_displayed)
        return Post::Stored;
    m_displayed = false;
    return Post::Notify;
}

std::string PendingName::take()
{
    std::lock_guard lock(m_mutex);
    m_displayed = true;
    return m_name;
}

bool ProgressActivity::isActive() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

bool ProgressActivity::pause()
{
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [this] { return !m_asking; });
    bool changed = m_active;
    m_active = false;
    return changed;
}

bool ProgressActivity::resume()
{
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [this] { return !m_asking; });
    bool changed = !m_active;
    m_active = true;
    return changed;
}

bool ProgressActivity::confirmCancel(const std::function<bool()>& askYes, const std::function<void()>& onPause,
                                     const std::function<void()>& onResume)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_active || m_asking)
            return false; // a question of the worker is open
        m_asking = true;
        m_active = false;
    }
    m_cancel.hold();
    if (onPause)
        onPause();
    bool yes = askYes();
    if (yes)
        m_cancel.set();
    if (onResume)
        onResume();
    {
        std::lock_guard lock(m_mutex);
        m_active = true;
        m_asking = false;
    }
    m_cancel.release();
    m_answered.notify_all();
    return yes;
}

} // namespace Lk::Ui
