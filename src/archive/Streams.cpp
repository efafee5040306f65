#include "archive/Streams.h"

#include "archive/Checksum.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"
#include "platform/Threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace Lk {

// ---- contiguous block ------------------------------------------------------

void BlockInputStream::setBlock(const uint8_t* base, uint32_t length)
{
    // The block is not copied, so it must outlive the stream.
    m_base = base;
    m_size = m_remaining = length;
    m_position = 0;
}

uint32_t BlockInputStream::read(void* buffer, uint32_t count)
{
    uint32_t n = std::min(count, m_remaining);
    // An unset block has a null base, and memcpy is not defined for a null pointer even with a
    // count of 0.
    if (n != 0)
        std::memcpy(buffer, m_base + m_position, n);
    m_position += n;
    m_remaining -= n;
    return n;
}

uint32_t BlockInputStream::readUntilAny(void* buffer, uint32_t count, const uint8_t* stopBytes, uint32_t stopCount)
{
    uint32_t limit = std::min(count, m_remaining);
    if (limit == 0)
        return 0;
    const uint8_t* src = m_base + m_position;
    uint32_t n = 0;
    while (n < limit) {
        uint8_t b = src[n++];
        if (std::memchr(stopBytes, b, stopCount) != nullptr)
            break;
    }
    std::memcpy(buffer, src, n);
    m_position += n;
    m_remaining -= n;
    return n;
}

uint32_t BlockInputStream::readUntil(void* buffer, uint32_t count, uint8_t stopByte)
{
    uint32_t limit = std::min(count, m_remaining);
    if (limit == 0)
        return 0;
    const uint8_t* src = m_base + m_position;
    const void* hit = std::memchr(src, stopByte, limit);
    // The + 1 takes the stop byte too: a hit at src + 4 gives n = 5. Without a hit the whole limit
    // is taken.
    uint32_t n = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - src) + 1 : limit;
    std::memcpy(buffer, src, n);
    m_position += n;
    m_remaining -= n;
    return n;
}

uint8_t BlockInputStream::readByte()
{
    // This 0 looks the same as a stored zero byte; remaining() before the call tells them apart.
    if (m_remaining == 0)
        return 0;
    --m_remaining;
    return m_base[m_position++];
}

uint16_t BlockInputStream::readU16()
{
    if (m_remaining < 2)
        return 0;
    const uint8_t* p = m_base + m_position;
    m_position += 2;
    m_remaining -= 2;
    // Low byte first, whatever the host's order: the bytes 34 12 (hex) give 0x1234.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t BlockInputStream::readU32()
{
    if (m_remaining < 4)
        return 0;
    const uint8_t* p = m_base + m_position;
    m_position += 4;
    m_remaining -= 4;
    // Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would
    // overflow a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void positionAt(InputStream& in, uint32_t offset)
{
    // seek() throws for a target equal to the size, so the end is reached by skipping what
    // remains. An offset past the end lands there too.
    if (offset < in.size())
        in.seek(offset, SeekSet);
    else
        in.skip(in.remaining());
}

uint32_t BlockInputStream::skip(uint32_t count)
{
    uint32_t n = std::min(count, m_remaining);
    m_position += n;
    m_remaining -= n;
    return n;
}

uint32_t BlockInputStream::seek(int64_t offset, int origin)
{
    // The sum is made in 64 bits so that a negative offset cannot wrap. With a size of 100,
    // SeekEnd and -1 give position 99 with 1 byte remaining, while SeekEnd and 0 throw. A failed
    // seek leaves the position as it was.
    int64_t target = offset;
    if (origin == SeekCur)
        target += m_position;
    else if (origin == SeekEnd)
        target += m_size;
    if (target < 0 || target >= static_cast<int64_t>(m_size))
        fail(Msg::SeekFailed);
    m_position = static_cast<uint32_t>(target);
    m_remaining = m_size - m_position;
    return m_remaining;
}

namespace {
// count bytes at offset by a system read; what cannot be read is zeros, as
// the mapping would read.
void readOrZeros(Platform::MappedFile& file, uint32_t offset, void* buffer, uint32_t count)
{
    uint32_t got = file.readAt(offset, buffer, count);
    if (got < count)
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
}
} // namespace

// Two buffers: the one the caller holds, and the one the thread fills with
// the piece asked for next.
class FileInputStream::ReadAhead {
public:
    explicit ReadAhead(Platform::MappedFile& file) : m_file(file)
    {
        m_thread = Platform::startThread([this] { run(); });
    }
    ~ReadAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread)
            m_thread->join();
    }

    // The bytes of [offset, offset + count): the piece read ahead when it is
    // that one, else read here.
    const uint8_t* take(uint32_t offset, uint32_t count)
    {
        std::unique_lock lock(m_mutex);
        for (int k = 0; k < 2; ++k) {
            Piece& p = m_pieces[k];
            if (k != m_given && (p.inFlight || p.valid) && p.offset == offset && p.count == count) {
                m_changed.wait(lock, [&] { return !p.inFlight; });
                m_given = k;
                return p.data.get();
            }
        }
        const int k = m_given == 0 ? 1 : 0;
        Piece& p = m_pieces[k];
        if (m_request == &p) { // not started: read here instead
            m_request = nullptr;
            p.inFlight = false;
        }
        m_changed.wait(lock, [&] { return !p.inFlight; });
        reserve(p, count);
        p.offset = offset;
        p.count = count;
        p.valid = true; // the thread never sees it: it is not asked for
        m_given = k;
        lock.unlock();
        readOrZeros(m_file, offset, p.data.get(), count);
        return p.data.get();
    }

    // Reads [offset, offset + count) into the buffer the caller does not hold.
    void prefetch(uint32_t offset, uint32_t count)
    {
        if (!m_thread)
            return;
        std::unique_lock lock(m_mutex);
        Piece& p = m_pieces[m_given == 0 ? 1 : 0];
        m_changed.wait(lock, [&] { return !p.inFlight; });
        reserve(p, count);
        p.valid = false;
        p.inFlight = true;
        p.offset = offset;
        p.count = count;
        m_request = &p;
        lock.unlock();
        m_changed.notify_all();
    }

private:
    struct Piece {
        std::unique_ptr<uint8_t[]> data;
        uint32_t capacity = 0;
        uint32_t offset = 0;
        uint32_t count = 0;
        bool inFlight = false; // the thread reads into it
        bool valid = false;    // holds [offset, offset + count)
    };

    static void reserve(Piece& p, uint32_t count)
    {
        if (p.capacity < count) {
            p.data.reset(new uint8_t[count]);
            p.capacity = count;
        }
    }
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_request != nullptr; });
            if (m_stop)
                return;
            Piece& p = *m_request; // the caller leaves it alone while it is in flight
            m_request = nullptr;
            lock.unlock();
            readOrZeros(m_file, p.offset, p.data.get(), p.count);
            lock.lock();
            p.inFlight = false;
            p.valid = true;
            m_changed.notify_all();
        }
    }

    Platform::MappedFile& m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Piece m_pieces[2];
    int m_given = -1;            // the piece the caller holds
    Piece* m_request = nullptr;  // asked for, not yet started
    bool m_stop = false;
    std::unique_ptr<Platform::Thread> m_thread;
};

FileInputStream::FileInputStream(const std::string& path) : m_file(Platform::mapFile(path))
{
    setBlock(m_file->data(), m_file->size());
}

FileInputStream::~FileInputStream() = default;

const uint8_t* FileInputStream::readAhead(uint32_t count, uint32_t next)
{
    count = std::min(count, m_remaining);
    if (!m_ahead)
        m_ahead = std::make_unique<ReadAhead>(*m_file);
    const uint8_t* bytes = m_ahead->take(m_position, count);
    m_position += count;
    m_remaining -= count;
    releasePassed();
    next = std::min(next, m_remaining);
    if (next != 0)
        m_ahead->prefetch(m_position, next);
    return bytes;
}

uint32_t FileInputStream::read(void* buffer, uint32_t count)
{
    if (count < kBulkRead || m_remaining < kBulkRead) {
        uint32_t n = BlockInputStream::read(buffer, count);
        releasePassed();
        return n;
    }
    uint32_t n = std::min(count, m_remaining);
    readOrZeros(*m_file, m_position, buffer, n);
    m_position += n;
    m_remaining -= n;
    releasePassed();
    return n;
}

uint32_t FileInputStream::readUntilAny(void* buffer, uint32_t count, const uint8_t* stopBytes, uint32_t stopCount)
{
    uint32_t n = BlockInputStream::readUntilAny(buffer, count, stopBytes, stopCount);
    releasePassed();
    return n;
}

uint32_t FileInputStream::readUntil(void* buffer, uint32_t count, uint8_t stopByte)
{
    uint32_t n = BlockInputStream::readUntil(buffer, count, stopByte);
    releasePassed();
    return n;
}

uint32_t FileInputStream::skip(uint32_t count)
{
    uint32_t n = BlockInputStream::skip(count);
    releasePassed();
    return n;
}

uint32_t FileInputStream::seek(int64_t offset, int origin)
{
    uint32_t left = BlockInputStream::seek(offset, origin);
    releasePassed();
    return left;
}

void FileInputStream::copyTo(uint32_t count, std::FILE* to)
{
    uint32_t n = std::min(count, m_remaining);
    // The position moves past the range before the result is looked at, so a failed copy also
    // leaves the stream behind those bytes.
    Platform::CopyResult result = m_file->copyTo(m_position, n, to);
    m_position += n;
    m_remaining -= n;
    releasePassed();
    if (result == Platform::CopyResult::ReadFailed)
        fail(Msg::CannotReadFile);
    if (result == Platform::CopyResult::WriteFailed)
        fail(Msg::CannotWriteFile);
}

// Keeps the resident part of the mapping to the few MiB behind the position
// (in-place readers skip a piece and then read it). A jump back before that
// part lets all of it go; such jumps are rare (to the first member after a
// directory at the end).
void FileInputStream::releaseBefore(uint32_t reached)
{
    // A jump back that stays at or after m_touchedFrom releases nothing, as those pages were kept.
    if (reached < m_touchedFrom) {
        m_file->release(m_touchedFrom, m_touchedTo - m_touchedFrom + kKeptBehind);
        m_touchedFrom = m_touchedTo = reached;
        return;
    }
    m_touchedTo = std::max(m_touchedTo, reached);
    // Releasing waits until more than 12 MiB lie behind the position, so the calls come in large
    // steps. From m_touchedFrom = 0, reaching 13 MiB releases the first 9 MiB, and the next
    // release comes after 21 MiB. The subtraction cannot wrap, since the branch above took every
    // smaller reached.
    if (reached - m_touchedFrom > kKeptBehind + kReleaseStep) {
        uint32_t until = reached - kKeptBehind;
        m_file->release(m_touchedFrom, until - m_touchedFrom);
        m_touchedFrom = until;
    }
}

// ---- spanning --------------------------------------------------------------

void SpanningInputStream::addSegment(InputStream* stream, uint32_t offset, uint32_t length)
{
    // The stream is borrowed and must outlive this one. It is positioned when its segment becomes
    // current, not here, and must not be moved by others while that segment is being read.
    m_segments.push_back({stream, offset, length});
    m_size += length;
    m_remaining += length;
}

bool SpanningInputStream::advanceSegment()
{
    // m_current starts at -1, so that test must come before the index. The loop passes over empty
    // segments and segments read to their end.
    while (m_current < 0 || m_readInSegment >= m_segments[m_current].length) {
        if (m_current + 1 >= static_cast<int>(m_segments.size()))
            return false;
        ++m_current;
        m_readInSegment = 0;
        const Segment& s = m_segments[m_current];
        // An empty segment may have its offset at the end of its stream, where seek() would throw.
        if (s.length != 0)
            s.stream->seek(s.offset, SeekSet);
    }
    return true;
}

uint8_t SpanningInputStream::readByte()
{
    if (!advanceSegment())
        return 0;
    ++m_readInSegment;
    ++m_delivered;
    ++m_position;
    if (m_remaining)
        --m_remaining;
    return m_segments[m_current].stream->readByte();
}

uint32_t SpanningInputStream::read(void* buffer, uint32_t count)
{
    // Whole runs inside one segment are copied in one call; the result is the
    // same as count single-byte reads.
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Unlike the block readers, this returns count even past the end. Segments of 3 and 5 bytes
    // read with count 10 give runs of 3 and 5, then 2 zeros, and m_position stops at 8.
    while (done < count) {
        if (!advanceSegment()) {
            std::memset(out + done, 0, count - done);
            break;
        }
        const Segment& s = m_segments[m_current];
        uint32_t n = std::min(count - done, s.length - m_readInSegment);
        uint32_t got = s.stream->read(out + done, n);
        if (got < n)
            std::memset(out + done + got, 0, n - got);
        // The counters move by n even when the source gave less, so the next segment's bytes still
        // land at their proper place in the output.
        m_readInSegment += n;
        m_delivered += n;
        m_position += n;
        m_remaining -= std::min(m_remaining, n);
        done += n;
    }
    return count;
}

// ---- output ----------------------------------------------------------------

void OutputStream::advance(uint32_t count)
{
    m_position += count;
    // Overwriting after a seek back does not grow the size: at size 100, writing 20 bytes at
    // position 10 leaves position 30 and size 100.
    m_size = std::max(m_size, m_position);
}

uint32_t OutputStream::writeChecked(const void* buffer, uint32_t count, Checksum& checksum)
{
    uint32_t written = write(buffer, count);
    checksum.update(buffer, count);
    return written;
}

void OutputStream::writeU16(uint16_t value)
{
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    write(b, 2);
}

void OutputStream::writeU32(uint32_t value)
{
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    write(b, 4);
}

// ---- file output through a writer thread ----------------------------------

class FileOutputStream::Writer {
public:
    // Null when no thread can be started: the caller then writes itself.
    static std::unique_ptr<Writer> start(std::FILE* file)
    {
        auto writer = std::unique_ptr<Writer>(new Writer(file));
        // The thread holds the raw pointer, which stays valid when the unique_ptr is moved, as the
        // Writer itself stays on the heap. It starts after construction, so run() finds the fields
        // it uses set up.
        writer->m_thread = Platform::startThread([w = writer.get()] { w->run(); });
        if (!writer->m_thread)
            return nullptr;
        return writer;
    }

    ~Writer()
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_checking; });
            m_stop = true;
            m_queue.clear();
        }
        m_changed.notify_all();
        if (m_thread) // none when start() could not make one
            m_thread->join();
    }

    // Queues count bytes of buffer, the bytes from checkFrom on to be fed
    // to check (when not null) before they are written, and hands back an
    // empty buffer, waiting while kBuffersInFlight are queued or being
    // written. False once a write has failed.
    bool exchange(std::unique_ptr<uint8_t[]>& buffer, size_t count, Checksum* check, size_t checkFrom)
    {
        std::unique_lock lock(m_mutex);
        // When writing is what holds the two threads up (no room twice in a
        // row), the checks still to do are done here while room is awaited.
        const bool full = m_queue.size() + m_writing >= kBuffersInFlight;
        const bool share = full && m_fullBefore;
        m_fullBefore = full;
        for (;;) {
            if (m_failed)
                return false;
            if (m_queue.size() + m_writing < kBuffersInFlight)
                break;
            if (Piece* next = share ? nextToCheck() : nullptr)
                runCheck(lock, *next);
            else
                m_changed.wait(lock);
        }
        m_queue.push_back({std::move(buffer), count, checkFrom < count ? check : nullptr, checkFrom});
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        lock.unlock();
        m_changed.notify_all();
        if (!buffer)
            buffer.reset(new uint8_t[kBufferSize]);
        return true;
    }

    // Waits until everything queued is written; false if a write failed.
    bool drain()
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough: the last piece has left it while still being written.
        m_changed.wait(lock, [this] { return m_failed || (m_queue.empty() && m_writing == 0); });
        return !m_failed;
    }

    // Every check of the pieces handed over is done when this returns: the
    // ones the thread has not started are done here, in order, while it
    // writes. False if a write failed (the checks are then let go).
    bool settleChecks()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_checking; });
            Piece* next = nextToCheck();
            if (m_failed || next == nullptr)
                return !m_failed;
            runCheck(lock, *next);
        }
    }

    // No check is running or left to run when this returns.
    void releaseChecks()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_checking; });
        for (Piece& piece : m_queue)
            piece.check = nullptr;
    }

private:
    struct Piece {
        std::unique_ptr<uint8_t[]> data;
        size_t count;
        Checksum* check; // the bytes from checkFrom on are still to be fed to it
        size_t checkFrom;
    };

    explicit Writer(std::FILE* file) : m_file(file) {}

    // The first queued piece whose check is still to do, when no check runs
    // (the pieces before it, and the one being written, are checked).
    Piece* nextToCheck()
    {
        if (m_checking)
            return nullptr;
        auto next = std::find_if(m_queue.begin(), m_queue.end(), [](const Piece& p) { return p.check; });
        return next != m_queue.end() ? &*next : nullptr;
    }

    // One check at a time, on whichever thread reaches the piece first; the
    // pieces before it are checked already, so the order holds.
    void runCheck(std::unique_lock<std::mutex>& lock, Piece& piece)
    {
        Checksum* check = piece.check;
        piece.check = nullptr;
        m_checking = true;
        lock.unlock();
        check->update(piece.data.get() + piece.checkFrom, piece.count - piece.checkFrom);
        lock.lock();
        m_checking = false;
        m_changed.notify_all();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // A check the caller runs may be on the front piece: wait for it.
            m_changed.wait(lock, [this] { return m_stop || (!m_queue.empty() && !m_checking); });
            if (m_queue.empty())
                return; // stopped
            if (m_queue.front().check)
                runCheck(lock, m_queue.front());
            Piece piece = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = 1;
            lock.unlock();
            bool written = std::fwrite(piece.data.get(), 1, piece.count, m_file) == piece.count;
            lock.lock();
            m_writing = 0;
            if (!written) {
                m_changed.wait(lock, [this] { return !m_checking; }); // the caller may be on a queued piece
                m_failed = true;
                m_queue.clear();
            }
            m_free.push_back(std::move(piece.data));
            m_changed.notify_all();
        }
    }

    std::FILE* m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;
    std::vector<std::unique_ptr<uint8_t[]>> m_free;
    size_t m_writing = 0;
    bool m_checking = false; // a check runs, on either thread
    bool m_fullBefore = false; // the last exchange found no room
    bool m_stop = false;
    bool m_failed = false;
    std::unique_ptr<Platform::Thread> m_thread;
};

FileOutputStream::FileOutputStream(const std::string& path)
{
    m_file = Platform::openFileForWriting(path);
    setBuffer();
}

FileOutputStream::FileOutputStream(std::FILE* adopted)
{
    m_file = adopted;
    setBuffer();
}

FileOutputStream::FileOutputStream(Platform::OutputFile& file, DeferredWrite* defer) : m_target(&file), m_defer(defer)
{
    // Taking the spare saves an allocation per member. No stream is opened yet, so a failure to
    // open shows up at a later call.
    if (defer != nullptr && defer->spare)
        m_fill = std::move(defer->spare);
    else
        m_fill.reset(new uint8_t[kBufferSize]);
}

void FileOutputStream::setBuffer()
{
    if (m_file == nullptr)
        fail(Msg::CannotOpenFile);
    // Only whole buffers reach the C stream: it needs none of its own.
    if (std::setvbuf(m_file, nullptr, _IONBF, 0) != 0) {
        // A throw from a constructor skips the destructor, so the file must be closed here. The
        // null keeps the destructor from closing it again when openTarget() was the caller.
        std::fclose(m_file);
        m_file = nullptr;
        fail(Msg::CannotOpenFile);
    }
    // openTarget() arrives with a buffer that may already hold bytes, which must survive.
    if (!m_fill)
        m_fill.reset(new uint8_t[kBufferSize]);
}

// A noted copy becomes the buffer's content when anything else is to be
// done with the stream than closing it.
void FileOutputStream::readNotedCopy()
{
    if (m_copySource == nullptr)
        return;
    Platform::MappedFile* source = m_copySource;
    // Cleared before the read, so that after a failed read the destructor does not try it again.
    m_copySource = nullptr;
    // Copies are noted only at size 0 and resolved before anything is added, so size() is the
    // noted length; copiesLater() has kept it within one buffer.
    uint32_t count = size();
    if (source->readAt(m_copyOffset, m_fill.get(), count) != count)
        fail(Msg::CannotReadFile);
    m_filled = count;
}

// The member file's stream, opened when the first buffer must reach it.
void FileOutputStream::openTarget()
{
    if (m_target == nullptr)
        return;
    Platform::OutputFile* target = m_target;
    // Once this is null, close() can no longer defer the content. If opening fails, the stream
    // counts as not open.
    m_target = nullptr;
    m_file = target->openStream();
    setBuffer();
}

// Unwinding (an error, a cancel): what was handed over still reaches the
// file, at most a few buffers, so a partial file holds what was decoded.
FileOutputStream::~FileOutputStream()
{
    releaseChecksum();
    if (m_target != nullptr && (m_filled != 0 || m_copySource != nullptr)) {
        try {
            readNotedCopy();
            openTarget();
        } catch (const Exception::RuntimeError&) {
            return;
        }
    }
    if (m_file == nullptr)
        return;
    if (!m_writer || m_writer->drain())
        std::fwrite(m_fill.get(), 1, m_filled, m_file);
    m_writer.reset();
    std::fclose(m_file);
}

uint32_t FileOutputStream::write(const void* buffer, uint32_t count)
{
    settleChecksum(); // these bytes are not the checksum's
    return put(buffer, count);
}

uint32_t FileOutputStream::writeChecked(const void* buffer, uint32_t count, Checksum& checksum)
{
    if (checksum.isNull())
        return write(buffer, count);
    if (!m_writer) {
        // Nothing handed on yet (a small member is never): checksummed here,
        // while the bytes are at hand.
        uint32_t written = write(buffer, count);
        checksum.update(buffer, count);
        return written;
    }
    // The writer runs, so the stream is open and holds no noted copy.
    if (&checksum != m_check) {
        settleChecksum();
        m_check = &checksum;
        m_checkFrom = m_filled;
    }
    return put(buffer, count);
}

void FileOutputStream::settleChecksum()
{
    Checksum* check = m_check;
    if (check == nullptr)
        return;
    m_check = nullptr;
    if (m_writer && !m_writer->settleChecks())
        fail(Msg::CannotWriteFile);
    check->update(m_fill.get() + m_checkFrom, m_filled - m_checkFrom);
    m_checkFrom = m_filled;
}

void FileOutputStream::releaseChecksum()
{
    m_check = nullptr;
    if (m_writer)
        m_writer->releaseChecks();
}

uint32_t FileOutputStream::put(const void* buffer, uint32_t count)
{
    if (!isOpen())
        fail(Msg::CannotWriteFile);
    readNotedCopy();
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (uint32_t left = count; left != 0;) {
        size_t n = std::min<size_t>(left, kBufferSize - m_filled);
        std::memcpy(m_fill.get() + m_filled, in, n);
        m_filled += n;
        in += n;
        left -= static_cast<uint32_t>(n);
        if (m_filled == kBufferSize)
            handOn();
    }
    advance(count);
    return count;
}

// A full buffer goes to the writer thread, started with the first one.
void FileOutputStream::handOn()
{
    openTarget();
    if (!m_writer)
        m_writer = Writer::start(m_file);
    if (!m_writer) {
        writeHere(); // no checksum is attached without the writer thread
    } else if (!m_writer->exchange(m_fill, m_filled, m_check, m_checkFrom)) {
        fail(Msg::CannotWriteFile);
    }
    m_filled = 0;
    m_checkFrom = 0;
}

void FileOutputStream::writeHere()
{
    // Runs without a writer or after a drain, so two threads never write to the file at once and
    // the bytes keep their order.
    if (m_filled != 0 && std::fwrite(m_fill.get(), 1, m_filled, m_file) != m_filled)
        fail(Msg::CannotWriteFile);
    m_filled = 0;
}

// Everything handed on is written and the rest written here: the file is
// as long as what was given to write.
void FileOutputStream::settle()
{
    if (!isOpen())
        fail(Msg::CannotWriteFile);
    settleChecksum();
    readNotedCopy();
    openTarget();
    if (m_writer && !m_writer->drain())
        fail(Msg::CannotWriteFile);
    writeHere();
}

void FileOutputStream::close()
{
    if (!isOpen())
        return;
    if (m_target != nullptr && m_defer != nullptr) {
        // Nothing reached the file yet: the whole member is this buffer, or
        // the noted range of an archive file.
        settleChecksum();
        m_defer->data = std::move(m_fill);
        m_defer->count = m_copySource != nullptr ? size() : m_filled;
        m_defer->source = m_copySource;
        m_defer->sourceOffset = m_copyOffset;
        m_defer->present = true;
        m_filled = 0;
        m_copySource = nullptr;
        m_target = nullptr;
        return;
    }
    settle();
    m_writer.reset();
    int result = std::fclose(m_file);
    m_file = nullptr;
    if (result != 0)
        fail(Msg::CannotWriteFile);
}

void FileOutputStream::seek(int64_t offset, int origin)
{
    // Unlike input streams, a target at or past the end is accepted up to 0xFFFFFFFF. m_size stays
    // as it is until something is written there.
    int64_t target = origin == SeekSet ? offset : origin == SeekCur ? m_position + offset : m_size + offset;
    settle();
    if (target < 0 || target > 0xFFFFFFFFll || !Platform::seekFile(m_file, static_cast<uint64_t>(target)))
        fail(Msg::SeekFailed);
    m_position = static_cast<uint32_t>(target);
}

void FileOutputStream::copyFrom(FileInputStream& from, uint32_t count)
{
    // A noted copy of 0 bytes leaves size() at 0, so the second test is what stops another note
    // from replacing it.
    if (copiesLater(count) && m_copySource == nullptr) {
        uint32_t n = std::min(count, from.remaining());
        // The mapped file is borrowed: it must stay alive until the bytes are read, by this stream
        // or by whoever takes the DeferredWrite.
        m_copySource = &from.file();
        m_copyOffset = from.position();
        from.skip(n);
        advance(n);
        return;
    }
    settle();
    // copyTo() may stop short of count at the end of the source, so the distance it moved is what
    // gets added.
    uint32_t before = from.position();
    from.copyTo(count, m_file);
    advance(from.position() - before);
}

MemoryOutputStream::MemoryOutputStream(void* base, uint32_t capacity)
    : m_base(static_cast<uint8_t*>(base)), m_capacity(capacity)
{
    // size() gives the capacity from the start, not the bytes written; write() moves the position
    // alone.
    m_size = capacity;
}

uint32_t MemoryOutputStream::write(const void* buffer, uint32_t count)
{
    uint32_t room = m_position < m_capacity ? m_capacity - m_position : 0;
    uint32_t n = std::min(count, room);
    if (n != 0)
        std::memcpy(m_base + m_position, buffer, n);
    m_position += n;
    return n;
}

void MemoryOutputStream::seek(int64_t offset, int origin)
{
    int64_t target = origin == SeekSet ? offset : origin == SeekCur ? m_position + offset : m_capacity + offset;
    // The capacity itself is a valid target, and a write there stores nothing and returns 0.
    if (target < 0 || target > m_capacity)
        fail(Msg::SeekFailed);
    m_position = static_cast<uint32_t>(target);
}

void NullOutputStream::seek(int64_t offset, int origin)
{
    int64_t target = origin == SeekSet ? offset : origin == SeekCur ? m_position + offset : m_size + offset;
    if (target < 0 || target > 0xFFFFFFFFll)
        fail(Msg::SeekFailed);
    m_position = static_cast<uint32_t>(target);
}

namespace {
// One of each per thread. The scopes reset them to null instead of restoring an earlier value, so
// scopes of the same kind must not be nested.
thread_local Platform::OutputFile* t_outputFile = nullptr;
thread_local DeferredWrite* t_deferred = nullptr;
}

OutputFileScope::OutputFileScope(Platform::OutputFile& file) { t_outputFile = &file; }
OutputFileScope::~OutputFileScope() { t_outputFile = nullptr; }

DeferredWriteScope::DeferredWriteScope(DeferredWrite& into) { t_deferred = &into; }
DeferredWriteScope::~DeferredWriteScope() { t_deferred = nullptr; }

std::unique_ptr<OutputStream> createOutputStream(const std::string* destPath)
{
    // The path's text is not used here. The stream keeps the t_deferred pointer, so the
    // DeferredWrite must live until the stream is closed or destroyed; null means no deferring.
    if (destPath != nullptr && t_outputFile != nullptr)
        return std::make_unique<FileOutputStream>(*t_outputFile, t_deferred);
    if (destPath != nullptr)
        return std::make_unique<FileOutputStream>(*destPath);
    return std::make_unique<NullOutputStream>();
}

} // namespace Lk
