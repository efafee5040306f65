// POSIX archive reading: a read-only mapping of the whole file that survives
// the file shrinking under it.
//
// Touching a page of a mapping that lies past the end of the (now shorter)
// file, or whose read fails, raises SIGBUS. Every live mapping is listed in
// a small lock-free table; the SIGBUS handler looks the address up there,
// maps anonymous zero pages over the rest of that mapping (so the faulting
// load, and every later one, reads zeros), notes the offset and returns.
// The reader's checks then see zeros, and the extractor asks failedFrom()
// whether the member reached the failed part. A SIGBUS outside every
// listed mapping is a real fault and ends the process as it would have.
//
// Bulk reads bypass the mapping: readAt is a pread, and copyTo asks the
// kernel to copy file to file (copy_file_range) before falling back to a
// pread/write loop. Neither leaves pages resident in the process.
#include "platform/FileSystem.h"

#include "archive/Error.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lk::Platform {
namespace {

struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<uint32_t> failedFrom{0};
};

// More archives than this are never open at once (one per volume of the
// archive at hand and one for detection); a mapping that finds no free slot
// is still made, it only loses the protection.
constexpr int kSlots = 64;
constexpr uintptr_t kClaimed = 1; // a slot being filled in
Slot g_slots[kSlots];
struct sigaction g_previous;

uintptr_t pageSize()
{
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void onSigbus(int signal, siginfo_t* info, void* context)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : g_slots) {
        uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin <= kClaimed || address < begin || address >= end)
            continue;
        uintptr_t page = address & ~(pageSize() - 1);
        void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED)
            break;
        uint32_t offset = static_cast<uint32_t>(page - begin);
        uint32_t known = slot.failedFrom.load(std::memory_order_relaxed);
        while (offset < known && !slot.failedFrom.compare_exchange_weak(known, offset)) {
        }
        return;
    }
    // Not ours: hand it on, or die of it as the process would have.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    std::signal(SIGBUS, SIG_DFL);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize(); // its first call must not be in the handler
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onSigbus;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

Slot* claimSlot(const void* view, size_t length)
{
    uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    for (Slot& slot : g_slots) {
        uintptr_t expected = 0;
        if (!slot.begin.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
            continue;
        slot.failedFrom.store(static_cast<uint32_t>(length), std::memory_order_relaxed);
        slot.end.store(begin + length, std::memory_order_relaxed);
        slot.begin.store(begin, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

bool isWriteError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EBADF || error == EPIPE ||
           error == EROFS;
}

class PosixMappedFile : public MappedFile {
public:
    PosixMappedFile(int fd, void* view, size_t length) : m_fd(fd), m_view(view), m_length(length)
    {
        m_data = static_cast<const uint8_t*>(view);
        m_size = static_cast<uint32_t>(length);
        m_readFailedFrom = m_size;
        if (view != nullptr)
            m_slot = claimSlot(view, length);
    }
    ~PosixMappedFile() override
    {
        if (m_view != nullptr)
            munmap(m_view, m_length);
        if (m_slot != nullptr)
            m_slot->begin.store(0, std::memory_order_release);
        close(m_fd);
    }

    uint32_t readAt(uint32_t offset, void* buffer, uint32_t count) override
    {
        uint32_t done = 0;
        while (done < count) {
            ssize_t n = pread(m_fd, static_cast<uint8_t*>(buffer) + done, count - done, off_t(offset) + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<uint32_t>(n);
        }
        if (done < count)
            noteReadFailure(offset + done);
        return done;
    }

    CopyResult copyTo(uint32_t offset, uint32_t count, std::FILE* to) override
    {
        if (std::fflush(to) != 0)
            return CopyResult::WriteFailed;
        int out = fileno(to);
        off_t from = offset;
        uint32_t left = count;
        while (left != 0) {
            ssize_t n = copy_file_range(m_fd, &from, out, nullptr, left, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && isWriteError(errno))
                return CopyResult::WriteFailed;
            if (n <= 0)
                break; // not supported here, the file ended, or a read failed: the loop below tells
            left -= static_cast<uint32_t>(n);
        }
        return left == 0 ? CopyResult::Ok : copyByHand(static_cast<uint32_t>(from), left, out);
    }

    void release(uint32_t offset, uint32_t length) override
    {
        uintptr_t page = pageSize();
        uintptr_t begin = (uintptr_t(offset) + page - 1) & ~(page - 1);
        uintptr_t end = std::min<uintptr_t>(uintptr_t(offset) + length, m_length) & ~(page - 1);
        if (m_view != nullptr && begin < end)
            madvise(static_cast<uint8_t*>(m_view) + begin, end - begin, MADV_DONTNEED);
    }

    uint32_t failedFrom() const override
    {
        uint32_t mapped = m_slot != nullptr ? m_slot->failedFrom.load(std::memory_order_acquire) : m_size;
        // A cut inside a page reads zeros without a fault: the size tells.
        struct stat st;
        uint32_t now = fstat(m_fd, &st) == 0 && uint64_t(st.st_size) < m_size ? uint32_t(st.st_size) : m_size;
        return std::min({mapped, m_readFailedFrom.load(), now});
    }

private:
    CopyResult copyByHand(uint32_t offset, uint32_t count, int out)
    {
        constexpr uint32_t kPiece = 1 << 20;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min(count, kPiece)]);
        while (count != 0) {
            uint32_t piece = std::min(count, kPiece);
            uint32_t got = readAt(offset, buffer.get(), piece);
            for (uint32_t put = 0; put < got;) {
                ssize_t n = write(out, buffer.get() + put, got - put);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return CopyResult::WriteFailed;
                put += static_cast<uint32_t>(n);
            }
            if (got < piece)
                return CopyResult::ReadFailed;
            offset += piece;
            count -= piece;
        }
        return CopyResult::Ok;
    }

    // Reads at an offset may come from the threads that finish members.
    void noteReadFailure(uint32_t offset)
    {
        uint32_t known = m_readFailedFrom.load(std::memory_order_relaxed);
        while (offset < known && !m_readFailedFrom.compare_exchange_weak(known, offset)) {
        }
    }

    int m_fd;
    void* m_view;
    size_t m_length;
    Slot* m_slot = nullptr;
    std::atomic<uint32_t> m_readFailedFrom;
};

} // namespace

std::unique_ptr<MappedFile> mapFile(const std::string& path)
{
    std::string native = toNativePath(path);
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(Msg::CannotOpenFile);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        fail(Msg::MappingFailed);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(S_ISDIR(st.st_mode) ? Msg::CannotOpenFile : Msg::MappingFailed);
    }
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        close(fd);
        fail(Msg::MappingFailed); // sizes are 32-bit: never read a big file through its low half
    }
    size_t length = static_cast<size_t>(st.st_size);
    void* view = nullptr;
    if (length != 0) {
        installHandler();
        view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            close(fd);
            fail(Msg::MappingFailed);
        }
        madvise(view, length, MADV_SEQUENTIAL);
    }
    return std::make_unique<PosixMappedFile>(fd, view, length);
}

} // namespace Lk::Platform
