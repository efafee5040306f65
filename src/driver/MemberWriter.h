// Member files finished on a few threads while the walk decodes the next.
//
// A tree of small files spends most of its time in the system: creating,
// writing, stamping and closing each file. The walk keeps everything that
// decides (names, the overwrite rules and questions, creating the file
// exclusively, decoding, checking) on its own thread, in member order; a
// member that fitted in one buffer (its stream deferred the content, see
// DeferredWrite) is then handed here, and a pool thread writes it, sets its
// times, mode and attributes and closes it.
//
// Results come back in member order, on the walk's thread: `settle` waits
// for every member handed on and passes each to the finish callback (which
// logs its warnings, or its failure and removes the partial file). The walk
// settles before it logs anything, before it looks at a file already at a
// name, and before it ends an archive, so the log, the outcome and every
// file on disk read as if each member had been written in turn.
#pragma once

#include "archive/Streams.h"
#include "platform/FileSystem.h"
#include "platform/Threads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lk {

struct ArchiveEntry;

// What is set on a member file once it is written, with the settings of
// the moment it was decoded.
struct MemberMetadata {
    const ArchiveEntry* entry = nullptr;
    bool timeStamp = false;      // set its times
    bool attributes = false;     // apply its read-only bit
    uint32_t remembered = 0;     // attributes of the replaced file to keep (0: none)
};

struct MetadataResult {
    bool timesFailed = false;
    bool attributesFailed = false;
};

// Sets times, mode and attributes through the file's own handle; any thread.
MetadataResult applyMetadata(Platform::OutputFile& file, const MemberMetadata& metadata);

class MemberWriter {
public:
    struct Member {
        std::unique_ptr<Platform::OutputFile> file; // gone once written and closed
        DeferredWrite content;
        MemberMetadata metadata;
        std::string volumePath; // for the log
        std::string name;
        bool written = false;
        bool readFailed = false; // its bytes could not be read from the archive
        bool openFailed = false; // a file made later could not be created
        MetadataResult result;
    };
    using Finish = std::function<void(Member&)>;

    // Up to `threads` threads: one with the first member, another whenever
    // members pile up while none is free; none writes each member in add()
    // itself.
    MemberWriter(Finish finish, unsigned threads);
    // Waits for the members handed on (their results are dropped).
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    void add(std::unique_ptr<Member> member);
    // Every member handed on is done and finished, in order.
    void settle();

    // Members not yet written: each may hold a descriptor (two, with its
    // directory's once the cache has let that go), and the process must stay
    // within the kernel's first descriptor table (see the directory cache of
    // the POSIX layer). Members written but not yet finished (an earlier one
    // is still being written) hold only their buffer, bounded by bytes.
    static constexpr size_t kUnwritten = 12;
    static constexpr size_t kHeld = 256;
    static constexpr size_t kBytesHeld = 32u << 20;
    static constexpr size_t kWakeAfter = 8;

    // The threads a walk uses on this machine.
    static unsigned threadsToUse();

private:
    struct Slot {
        std::unique_ptr<Member> member;
        size_t bytes = 0;
        bool done = false;
    };
    static void complete(Member& member);
    void run();
    bool spinForWork(size_t added);
    static constexpr unsigned kSpinRounds = 300; // some microseconds
    void startThread();
    bool full(size_t bytes) const;
    void finishDone(std::unique_lock<std::mutex>& lock);
    void helpOrWait(std::unique_lock<std::mutex>& lock);
    void completeNext(std::unique_lock<std::mutex>& lock);

    Finish m_finish;
    unsigned m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_work; // a slot to take, or the end
    std::condition_variable m_done; // a slot done
    std::deque<Slot> m_slots;   // in member order
    size_t m_next = 0;          // the first slot nobody has taken
    size_t m_unwritten = 0;     // slots not done
    size_t m_bytes = 0;         // content held by the slots
    unsigned m_idle = 0;        // threads asleep
    unsigned m_spinning = 0;    // threads about to take whatever comes
    bool m_waiting = false;     // the walk waits for a slot to be done
    bool m_stop = false;
    std::atomic<size_t> m_added{0}; // members ever added, read while spinning
    std::atomic<bool> m_stopping{false};
    std::vector<std::unique_ptr<Platform::Thread>> m_threads;
};

} // namespace Lk
