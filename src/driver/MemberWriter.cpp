#include "driver/MemberWriter.h"

#include "archive/Archive.h"

#include <algorithm>

namespace Lk {

MetadataResult applyMetadata(Platform::OutputFile& file, const MemberMetadata& metadata)
{
    MetadataResult result;
    const ArchiveEntry& entry = *metadata.entry;
    if (metadata.timeStamp && (entry.validFields & EntryField::LastWriteTime)) {
        FileTime creation =
            (entry.validFields & EntryField::CreationTime) ? entry.creationTime : entry.lastWriteTime;
        FileTime access =
            (entry.validFields & EntryField::LastAccessTime) ? entry.lastAccessTime : entry.lastWriteTime;
        result.timesFailed = !file.setFileTimes(creation, access, entry.lastWriteTime);
    }
    if (entry.validFields & EntryField::UnixMode)
        file.setUnixMode(entry.unixMode);
    if (metadata.remembered != 0)
        file.setAttributes(metadata.remembered);
    if (metadata.attributes && entry.attributes != 0)
        result.attributesFailed = !file.setAttributes(entry.attributes);
    return result;
}

MemberWriter::MemberWriter(Finish finish, unsigned threads) : m_finish(std::move(finish)), m_maxThreads(threads) {}

MemberWriter::~MemberWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping.store(true);
    }
    m_work.notify_all();
    for (auto& thread : m_threads)
        thread->join(); // each takes what is left first
}

unsigned MemberWriter::threadsToUse()
{
    unsigned processors = Platform::availableProcessors();
    // Three keep up with one walk; more only wait on the same directories.
    return processors <= 1 ? 0 : std::min(3u, processors - 1);
}

// The system's part of one member: write, stamp, close. A failed write
// keeps the file open for the walk to remove.
void MemberWriter::complete(Member& member)
{
    DeferredWrite& content = member.content;
    if (!member.file->writeAll(nullptr, 0)) { // creates a file made later
        member.openFailed = true;
        return;
    }
    if (!content.readSource()) {
        member.readFailed = true;
        return;
    }
    if (!member.file->writeAll(content.data.get(), content.count))
        return;
    member.written = true;
    member.result = applyMetadata(*member.file, member.metadata);
    member.file.reset(); // the buffer goes back on the walk's thread, for the next member
}

void MemberWriter::add(std::unique_ptr<Member> member)
{
    std::unique_lock lock(m_mutex);
    finishDone(lock);
    size_t bytes = member->content.count;
    while (!m_slots.empty() && full(bytes)) {
        helpOrWait(lock);
        finishDone(lock);
    }
    if (m_threads.empty())
        startThread();
    if (m_threads.empty()) {
        // No thread to hand it to: the member is written here, in turn.
        lock.unlock();
        complete(*member);
        m_finish(*member);
        return;
    }
    m_bytes += bytes;
    ++m_unwritten;
    m_slots.push_back({std::move(member), bytes, false});
    m_added.fetch_add(1, std::memory_order_release);
    // Waking a thread costs more than writing a small file: sleeping threads
    // are woken for a few members at a time, and an awake one takes them all.
    // Only when the members pile up anyway does another thread start.
    bool wake = false;
    if (m_slots.size() - m_next >= kWakeAfter) {
        if (m_idle != 0)
            wake = true;
        else if (m_spinning == 0 && m_threads.size() < m_maxThreads)
            startThread();
    }
    lock.unlock();
    if (wake)
        m_work.notify_one();
}

void MemberWriter::startThread()
{
    auto thread = Platform::startThread([this] { run(); });
    if (thread)
        m_threads.push_back(std::move(thread));
    else
        m_maxThreads = static_cast<unsigned>(m_threads.size());
}

void MemberWriter::settle()
{
    std::unique_lock lock(m_mutex);
    for (finishDone(lock); !m_slots.empty(); finishDone(lock))
        helpOrWait(lock);
}

bool MemberWriter::full(size_t bytes) const
{
    return m_unwritten >= kUnwritten || m_slots.size() >= kHeld || m_bytes + bytes > kBytesHeld;
}

// Passes the members done at the front to the finish callback, in order.
void MemberWriter::finishDone(std::unique_lock<std::mutex>& lock)
{
    while (!m_slots.empty() && m_slots.front().done) {
        std::unique_ptr<Member> member = std::move(m_slots.front().member);
        m_bytes -= m_slots.front().bytes;
        m_slots.pop_front();
        --m_next;
        lock.unlock();
        m_finish(*member);
        member.reset();
        lock.lock();
    }
}

// The walk needs a slot done: it writes the next member itself rather than
// wait for a thread the system has not run for a while, and waits only when
// every member is already taken.
void MemberWriter::helpOrWait(std::unique_lock<std::mutex>& lock)
{
    if (m_next < m_slots.size()) {
        completeNext(lock);
        return;
    }
    m_waiting = true;
    size_t unwritten = m_unwritten;
    m_done.wait(lock, [&] { return m_unwritten != unwritten || m_next < m_slots.size(); });
    m_waiting = false;
}

// Takes the next slot and writes its member, the lock released meanwhile.
// Slots stay where they are while someone holds them: a deque's other
// elements keep their place when one is added or removed at its ends.
void MemberWriter::completeNext(std::unique_lock<std::mutex>& lock)
{
    Slot& slot = m_slots[m_next++];
    lock.unlock();
    complete(*slot.member);
    lock.lock();
    slot.done = true;
    --m_unwritten;
    if (m_waiting)
        m_done.notify_one();
}

// Waits a little for the next member without sleeping: the walk hands one
// on every few microseconds, and waking a sleeping thread costs it as much.
bool MemberWriter::spinForWork(size_t added)
{
    for (unsigned round = 0; round < kSpinRounds; ++round) {
        if (m_added.load(std::memory_order_acquire) != added || m_stopping.load(std::memory_order_acquire))
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause(); // some 30-150 cycles
#endif
    }
    return false;
}

void MemberWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_next < m_slots.size()) {
            completeNext(lock);
            continue;
        }
        if (m_stop)
            return; // and nothing is left
        size_t added = m_added.load(std::memory_order_relaxed);
        ++m_spinning;
        lock.unlock();
        bool more = spinForWork(added);
        lock.lock();
        --m_spinning;
        if (!more) {
            ++m_idle;
            m_work.wait(lock, [this] { return m_stop || m_next < m_slots.size(); });
            --m_idle;
        }
    }
}

} // namespace Lk
