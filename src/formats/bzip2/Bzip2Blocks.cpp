// Bzip2 streams decoded a block at a time on every core (see Bzip2Blocks.h).
//
// Why it is fast: libbz2 spends nearly all its time inside a block (the
// Huffman stage and the inverse Burrows-Wheeler transform), and blocks share
// no state, so n threads decode n blocks at once while the calling thread
// keeps them fed. What stays on the calling thread is cheap: reading the
// input, scanning it for the magics (one look-up in a 64 KiB table per byte
// rules out all but a handful of positions per megabyte), re-aligning each
// piece with one shifted copy of 64-bit words, and handing the blocks to the
// output in order. Twice as many blocks as threads are in flight, so a block
// that takes long (or a thread the system put aside) does not leave the
// others idle; the decoded blocks' buffers are reused, and the memory of a
// run is a fixed number of blocks whatever the size of the file.
//
// Why it is exact: a block is only written once its start is known to be
// real (the first block follows the stream header; every later one follows
// a block that decoded to exactly the end of its piece), and libbz2 checks
// its CRC before a byte of it is written. A false magic inside a block cuts
// that block short: its decoding runs past the piece into the appended end
// magic and fails there, and the block is decoded again with the next piece
// joined on. Decoding that fails before the end of the piece is damage,
// reported at once.
#include "formats/bzip2/Bzip2Blocks.h"

#include "archive/Error.h"
#include "platform/Threads.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace Lk::Bzip2 {
namespace {

constexpr uint32_t kReadSize = 0x100000;       // input read at a time
constexpr uint32_t kOutputSize = 0x80000;      // output written in buffers of this size
constexpr uint64_t kMaxPieceBits = 8ull << 23; // 8 MiB: more than any block can take
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
constexpr uint32_t kHeaderBits = 32;           // "BZh" and the level digit
constexpr uint32_t kEndBits = 80;              // end magic and combined CRC
// Blocks in flight (being decoded, queued, or decoded and waiting their
// turn) per decoding thread, and the input read ahead per block in flight.
constexpr unsigned kBlocksPerThread = 2;
constexpr uint64_t kAheadBytesPerBlock = 1u << 20;

// ---- bits ---------------------------------------------------------------

// For each value of the two bytes after a candidate's first byte, the shifts
// s (the magic starting s bits into that first byte) for which both bytes can
// belong to one of the magics. Those two bytes lie inside the magic for every
// shift, so one look-up rules out all but one position in four thousand.
struct PrefilterTable {
    uint8_t shifts[65536] = {};
    constexpr PrefilterTable()
    {
        for (unsigned s = 0; s < 8; ++s) {
            shifts[(kBlockMagic >> (24 + s)) & 0xFFFF] |= uint8_t(1u << s);
            shifts[(kEndMagic >> (24 + s)) & 0xFFFF] |= uint8_t(1u << s);
        }
    }
};
constexpr PrefilterTable kPrefilter;

// n bits (at most 32) at bit `at` of an MSB-first bit string.
uint32_t bitsAt(const uint8_t* data, uint64_t at, unsigned n)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i, ++at)
        value = value << 1 | ((data[at / 8] >> (7 - at % 8)) & 1);
    return value;
}

uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

void storeBigEndian64(uint8_t* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// dst[i] = the byte that starts s bits into src[i], for i < count; src is
// readable 8 bytes past count.
void shiftedCopy(uint8_t* dst, const uint8_t* src, size_t count, unsigned s)
{
    if (s == 0) {
        std::memcpy(dst, src, count);
        return;
    }
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        storeBigEndian64(dst + i, loadBigEndian64(src + i) << s | src[i + 8] >> (8 - s));
    for (; i < count; ++i)
        dst[i] = static_cast<uint8_t>(src[i] << s | src[i + 1] >> (8 - s));
}

// A bit string starting at bit 0 of its bytes; the bits past `bits` are 0,
// and one zero byte more is always there, so shifted reads may look ahead.
struct BitString {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;

    // Copies `n` bits from bit `from` of `src` (readable 8 bytes past them).
    void assign(const uint8_t* src, uint64_t from, uint64_t n)
    {
        bits = 0;
        bytes.assign(1, 0);
        appendShifted(src, from, n);
    }
    // Appends the same, when `bits` is a whole number of bytes.
    void appendShifted(const uint8_t* src, uint64_t from, uint64_t n)
    {
        const size_t at = static_cast<size_t>(bits / 8);
        const size_t count = static_cast<size_t>((n + 7) / 8);
        bytes.resize(at + count + 1);
        shiftedCopy(bytes.data() + at, src + from / 8, count, from % 8);
        bits += n;
        clearTail();
    }
    // Appends `n` bits from bit 0 of `src` (readable one byte past them),
    // at any bit position.
    void append(const uint8_t* src, uint64_t n)
    {
        unsigned s = bits % 8;
        if (s == 0) {
            appendShifted(src, 0, n);
            return;
        }
        size_t at = static_cast<size_t>(bits / 8);
        bytes.resize(static_cast<size_t>((bits + n + 7) / 8) + 2, 0);
        const size_t count = static_cast<size_t>((n + 7) / 8);
        for (size_t i = 0; i < count; ++i) {
            bytes[at + i] |= static_cast<uint8_t>(src[i] >> s);
            bytes[at + i + 1] |= static_cast<uint8_t>(src[i] << (8 - s));
        }
        bits += n;
        clearTail();
    }
    void appendValue(uint64_t value, unsigned n)
    {
        uint8_t buffer[9] = {};
        for (unsigned i = 0; i < n; ++i)
            if ((value >> (n - 1 - i)) & 1)
                buffer[i / 8] |= uint8_t(0x80 >> (i % 8));
        append(buffer, n);
    }
    uint32_t at(uint64_t bit, unsigned n) const { return bitsAt(bytes.data(), bit, n); }

private:
    // Clears what lies past `bits`, the bytes after it included.
    void clearTail()
    {
        if (bits % 8 != 0)
            bytes[bits / 8] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
        std::fill(bytes.begin() + static_cast<ptrdiff_t>((bits + 7) / 8), bytes.end(), 0);
    }
};

// ---- one block ----------------------------------------------------------

void* allocate(void*, int count, int size)
{
    return std::malloc(static_cast<size_t>(count) * static_cast<size_t>(size));
}

void release(void*, void* block) { std::free(block); }

enum class Outcome { Pending, Ok, RanOut, Damaged, NoMemory, TooLarge };

// One block (or a block joined with the pieces after it) as a stream of its
// own. The stream does not change once the job is submitted, so the pool's
// threads and the calling thread read it without a lock; the results are
// published under the pool's lock.
struct Job;

// A block's output: the usual buffer (reused from block to block), then, for
// a block of long runs, pieces of kMorePiece bytes each, filled in place
// without copying. A piece is large enough for the heap to take it from the
// system and give it back when freed (glibc does so from 32 MiB whatever it
// has learnt): kept in a decoding thread's arena, such buffers would stay
// with the process.
struct BlockOutput {
    std::vector<uint8_t> usual;
    std::vector<std::unique_ptr<uint8_t[]>> more;
    size_t produced = 0; // bytes of the block, in `usual` then in `more`
    size_t grown = 0;    // bytes of `more`, taken from the pool's budget
    static constexpr size_t kMorePiece = size_t(32) << 20;

    template <class Write>
    void eachPart(Write write) const
    {
        size_t left = produced;
        size_t n = std::min(left, usual.size());
        write(usual.data(), n);
        left -= n;
        for (size_t i = 0; left != 0; ++i, left -= n) {
            n = std::min(left, kMorePiece);
            write(more[i].get(), n);
        }
    }
    void drop()
    {
        more.clear();
        produced = 0;
    }
};

struct Job {
    size_t pieces = 1;     // pieces of the input it covers
    char level = '9';      // the level digit its stream header carries
    BitString stream;      // "BZh" level, the block, end magic, CRC
    uint64_t dataBits = 0; // header and block bits, without the appended end
    bool taken = false;    // a thread decodes it or has decoded it
    bool dropped = false;  // given back while a thread decoded it: that thread gives back its output
    Outcome outcome = Outcome::Pending;
    BlockOutput output;
    uint64_t sequence = 0; // its place in the order of submission, which is the order of writing
};

size_t usualOutputSize(char level) { return static_cast<size_t>(level - '0') * 100000 + 4096; }

// Ends the stream after the block's `blockBits` bits: the block's CRC (the
// 32 bits after its magic) is the stream's combined CRC.
void endStream(Job& job, uint64_t blockBits)
{
    job.dataBits = job.stream.bits;
    uint32_t crc = blockBits >= 80 ? job.stream.at(kHeaderBits + 48, 32) : 0;
    job.stream.appendValue(kEndMagic, 48);
    job.stream.appendValue(crc, 32);
}

// The stream header, with room for `blockBits` bits of block and the end.
void startStream(Job& job, uint64_t blockBits)
{
    job.stream = BitString();
    job.stream.bytes.reserve(static_cast<size_t>((kHeaderBits + blockBits + kEndBits) / 8) + 4);
    job.stream.bytes = {'B', 'Z', 'h', static_cast<uint8_t>(job.level), 0};
    job.stream.bits = kHeaderBits;
}

// Where a decoding may find more room for its output: true when `extra`
// bytes more may be taken (it may wait for them).
using Growth = bool (*)(void* context, size_t extra);

// Starts libbz2 on the job's stream: BZ_OK, or why it could not start.
int startDecoding(bz_stream& s, const Job& job)
{
    s = bz_stream{};
    s.bzalloc = allocate;
    s.bzfree = release;
    int init = BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(job.stream.bytes.data()));
    s.avail_in = static_cast<unsigned>((job.stream.bits + 7) / 8);
    return init;
}

Outcome failedStart(int init) { return init == BZ_MEM_ERROR ? Outcome::NoMemory : Outcome::Damaged; }

Outcome decodeStream(const Job& job, BlockOutput& out, Growth growth, void* context)
{
    bz_stream s;
    if (int init = startDecoding(s, job); init != BZ_OK)
        return failedStart(init);
    const size_t size = s.avail_in;
    if (out.usual.size() < usualOutputSize(job.level))
        out.usual.resize(usualOutputSize(job.level));
    out.drop();
    // The part being filled and where it starts and ends, in bytes of the block.
    uint8_t* part = out.usual.data();
    size_t partStart = 0, partEnd = out.usual.size();
    Outcome outcome = Outcome::Ok;
    for (;;) {
        if (out.produced == partEnd) {
            if (growth != nullptr) {
                if (!growth(context, BlockOutput::kMorePiece)) {
                    outcome = Outcome::TooLarge;
                    break;
                }
                out.grown += BlockOutput::kMorePiece;
            }
            out.more.emplace_back(new uint8_t[BlockOutput::kMorePiece]);
            part = out.more.back().get();
            partStart = partEnd;
            partEnd += BlockOutput::kMorePiece;
        }
        s.next_out = reinterpret_cast<char*>(part + (out.produced - partStart));
        s.avail_out = static_cast<unsigned>(partEnd - out.produced);
        int result = BZ2_bzDecompress(&s);
        out.produced = partEnd - s.avail_out;
        if (result == BZ_OK && (s.avail_in != 0 || s.avail_out == 0))
            continue;
        if (result == BZ_STREAM_END)
            outcome = s.avail_in == 0 ? Outcome::Ok : Outcome::Damaged;
        else if (result == BZ_MEM_ERROR)
            outcome = Outcome::NoMemory;
        else if (result == BZ_OK) // wants more than the piece holds
            outcome = Outcome::RanOut;
        else // failed before it had read the whole piece: damage, not a cut
            outcome = uint64_t(size - s.avail_in) * 8 < job.dataBits ? Outcome::Damaged : Outcome::RanOut;
        break;
    }
    BZ2_bzDecompressEnd(&s);
    if (outcome != Outcome::Ok)
        out.drop();
    return outcome;
}

// Decodes the job's stream until its first byte of output; `read` is then
// the number of bits libbz2 has read, a whole number of bytes.
Outcome readUpToOutput(const Job& job, uint64_t& read)
{
    bz_stream s;
    if (int init = startDecoding(s, job); init != BZ_OK)
        return failedStart(init);
    const unsigned size = s.avail_in;
    char first = 0;
    s.next_out = &first;
    s.avail_out = 1;
    int result = BZ_OK;
    while (result == BZ_OK && s.avail_out != 0 && s.avail_in != 0)
        result = BZ2_bzDecompress(&s);
    read = uint64_t(size - s.avail_in) * 8;
    BZ2_bzDecompressEnd(&s);
    if (s.avail_out == 0)
        return Outcome::Ok;
    if (result == BZ_OK) // all read, and the block goes on
        return Outcome::RanOut;
    return result == BZ_MEM_ERROR ? Outcome::NoMemory : Outcome::Damaged;
}

// On the calling thread, with no limit: a failed allocation is the job's outcome.
void decodeHere(Job& job)
{
    try {
        job.outcome = decodeStream(job, job.output, nullptr, nullptr);
    } catch (const std::bad_alloc&) {
        job.output.usual = std::vector<uint8_t>();
        job.output.drop();
        job.outcome = Outcome::NoMemory;
    }
}

// ---- the pool -----------------------------------------------------------

class Pool {
public:
    // `workers` threads at most (none: the caller decodes every block), and
    // as many output buffers kept for reuse as blocks may be in flight.
    Pool(unsigned workers, size_t buffers, size_t largeOutputBudget)
        : m_workers(workers), m_buffersKept(buffers), m_largeBudget(largeOutputBudget)
    {
    }
    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        m_room.notify_all();
        for (auto& thread : m_threads)
            thread->join();
    }

    void submit(const std::shared_ptr<Job>& job)
    {
        bool share = false;
        {
            std::lock_guard lock(m_mutex);
            job->sequence = m_submitted++;
            if (m_workers == 0) {
                job->output.usual = takeBuffer();
                return; // decoded by the caller when its turn comes
            }
            m_queue.push_back(job);
            share = m_queue.size() > 1;
        }
        // A thread more for each block waiting beside another, up to the
        // number wanted: a small file starts few. When a thread cannot be
        // started, the caller decodes what none takes.
        if (share && m_threads.size() < m_workers)
            if (auto thread = Platform::startThread([this] { work(); }))
                m_threads.push_back(std::move(thread));
        m_work.notify_one();
    }

    // The job decoded: by the caller when no thread has taken it yet (a
    // block the pool stopped on is decoded again here). The job is the
    // next to be written: a thread that decodes it may now grow past the
    // budget.
    void finish(Job& job, CancelFlag* cancel)
    {
        std::unique_lock lock(m_mutex);
        m_writing = job.sequence;
        m_room.notify_all();
        if (!job.taken) {
            job.taken = true;
            // Nobody else will take it: the queue lets go of it now, or
            // (without threads) it would hold every block to the end.
            std::erase_if(m_queue, [&job](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
            lock.unlock();
            decodeHere(job);
            return;
        }
        while (job.outcome == Outcome::Pending) {
            m_done.wait_for(lock, std::chrono::milliseconds(20));
            if (cancel != nullptr) {
                lock.unlock(); // a held cancel poll waits, and never inside the lock
                bool cancelled = cancel->isSet();
                lock.lock();
                if (cancelled)
                    fail(Msg::Cancelled);
            }
        }
        if (job.outcome == Outcome::TooLarge) {
            lock.unlock();
            decodeHere(job);
        }
    }

    // Takes back a job's output buffer once the job is written or dropped.
    void recycle(Job& job)
    {
        std::lock_guard lock(m_mutex);
        if (job.outcome == Outcome::Pending && job.taken) {
            job.dropped = true; // a thread decodes it, and lets its output go
            m_room.notify_all(); // and stops if it waits for room
            return;
        }
        job.taken = true; // no thread takes it now
        if (job.output.grown != 0)
            m_room.notify_all();
        m_largeBytes -= job.output.grown;
        job.output.grown = 0;
        job.output.drop();
        if (m_spare.size() < m_buffersKept && job.output.usual.size() == usualOutputSize(job.level))
            m_spare.push_back(std::move(job.output.usual));
        job.output.usual = std::vector<uint8_t>();
    }

    // A buffer for a new job (reused or empty), given at submission.
    std::vector<uint8_t> takeBuffer()
    {
        if (m_spare.empty())
            return {};
        std::vector<uint8_t> buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }

private:
    struct Growing {
        Pool* pool;
        const Job* job;
    };
    // A block that outgrows the budget waits until written blocks give
    // room back, or until it is the next to be written: that one always
    // goes on, so the blocks before it never wait for the ones after.
    static bool grow(void* context, size_t extra)
    {
        const Growing& growing = *static_cast<Growing*>(context);
        Pool* pool = growing.pool;
        const Job* job = growing.job;
        std::unique_lock lock(pool->m_mutex);
        pool->m_room.wait(lock, [&] {
            return pool->m_stop || job->dropped || pool->m_largeBytes + extra <= pool->m_largeBudget ||
                   job->sequence == pool->m_writing;
        });
        if (pool->m_stop || job->dropped)
            return false; // nobody will write it
        pool->m_largeBytes += extra;
        return true;
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            std::shared_ptr<Job> job = std::move(m_queue.front());
            m_queue.pop_front();
            if (job->taken)
                continue;
            job->taken = true;
            BlockOutput output;
            output.usual = takeBuffer();
            lock.unlock();
            // Decoded outside the lock into what only this thread touches,
            // published under it.
            Outcome outcome;
            Growing growing{this, job.get()};
            try {
                outcome = decodeStream(*job, output, grow, &growing);
            } catch (const std::bad_alloc&) {
                output.usual = std::vector<uint8_t>();
                output.drop();
                outcome = Outcome::NoMemory;
            }
            lock.lock();
            if (job->dropped) { // nobody writes it: its room goes back now
                m_largeBytes -= output.grown;
                if (output.grown != 0)
                    m_room.notify_all();
                continue;
            }
            job->output = std::move(output);
            job->outcome = outcome;
            m_done.notify_all();
        }
    }

    const unsigned m_workers;
    const size_t m_buffersKept;
    const size_t m_largeBudget;
    std::mutex m_mutex;
    std::condition_variable m_work, m_done, m_room;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::vector<std::unique_ptr<Platform::Thread>> m_threads;
    std::vector<std::vector<uint8_t>> m_spare; // output buffers of written blocks
    size_t m_largeBytes = 0;                    // output taken beyond the usual buffers
    uint64_t m_submitted = 0;                   // jobs submitted
    uint64_t m_writing = 0;                     // the sequence of the job the caller waits for
    bool m_stop = false;
};

// ---- the input, cut into pieces ------------------------------------------

// The bits from one magic to the next. A block piece's bits sit in its job's
// stream (after the stream header); the others keep their own.
struct Piece {
    uint64_t bit = 0; // where its magic starts
    bool end = false;
    bool cut = false; // no magic: a piece longer than any block was cut here
    BitString bits;   // end and cut pieces
    std::shared_ptr<Job> job;

    const uint8_t* data() const { return job ? job->stream.bytes.data() + kHeaderBits / 8 : bits.bytes.data(); }
    uint64_t size() const { return job ? job->dataBits - kHeaderBits : bits.bits; }
    uint32_t at(uint64_t offset, unsigned n) const { return bitsAt(data(), offset, n); }
};

// The stream header that follows an end magic at `bit` (its padding up to
// the next byte skipped), read from the end piece: the level digit, or 0.
char nextStreamLevel(const Piece& piece)
{
    uint64_t header = (piece.bit + kEndBits + 7) / 8 * 8 - piece.bit;
    if (piece.size() < header + kHeaderBits)
        return 0;
    if (piece.at(header, 24) != (uint32_t('B') << 16 | uint32_t('Z') << 8 | 'h'))
        return 0;
    char digit = static_cast<char>(piece.at(header + 24, 8));
    return digit >= '1' && digit <= '9' ? digit : 0;
}

class Scanner {
public:
    Scanner(InputStream& in, Pool& pool, char level) : m_in(in), m_pool(pool), m_level(level) {}

    bool atEnd() const { return m_eof && m_open.empty(); }
    std::deque<Piece>& pieces() { return m_pieces; }
    uint64_t pendingBits() const { return m_pendingBits; }
    void popFront()
    {
        Piece& front = m_pieces.front();
        m_pendingBits -= front.size();
        if (front.job)
            m_pool.recycle(*front.job);
        m_pieces.pop_front();
    }

    // Reads and scans one more stretch of input.
    void readMore()
    {
        if (m_eof) {
            closeLast();
            return;
        }
        size_t keep = m_buffer.size() - kPad;
        m_buffer.resize(keep + kReadSize + kPad);
        uint32_t n = m_in.read(m_buffer.data() + keep, kReadSize);
        m_eof = n == 0;
        m_buffer.resize(keep + n);
        m_buffer.insert(m_buffer.end(), kPad, 0);
        scan();
        if (m_eof)
            closeLast();
    }

private:
    static constexpr size_t kPad = 16;

    uint64_t bufferBits() const { return uint64_t(m_buffer.size() - kPad) * 8; }

    void scan()
    {
        // A position needs the 7 bytes from it; at the end of the input the
        // padding stands in and scanRange keeps to the real bits.
        size_t real = m_buffer.size() - kPad;
        size_t limit = m_eof ? real : (real >= 7 ? real - 6 : 0);
        m_found.clear();
        if (limit > m_scanned)
            scanRange(m_buffer.data(), bufferBits(), m_scanned, limit, m_bufferBit, m_found);
        m_scanned = std::max(m_scanned, limit);
        for (const Magic& magic : m_found) {
            closeOpen(magic.bit);
            m_open.push_back({magic.bit, magic.end, false});
        }
        // A piece longer than any block is cut: what follows is damage or
        // trailing bytes, and a block that reaches the cut fails there.
        while (!m_open.empty() && m_bufferBit + bufferBits() - m_open.back().bit > kMaxPieceBits) {
            uint64_t cutAt = m_open.back().bit + kMaxPieceBits;
            closeOpen(cutAt);
            m_open.push_back({cutAt, false, true});
        }
        drop();
    }

    // Ends the open piece at `bit`.
    void closeOpen(uint64_t bit)
    {
        if (m_open.empty())
            return;
        Open magic = m_open.back();
        m_open.pop_back();
        Piece piece;
        piece.bit = magic.bit;
        piece.end = magic.end;
        piece.cut = magic.cut;
        const uint64_t from = magic.bit - m_bufferBit, n = bit - magic.bit;
        if (piece.cut || piece.end) {
            piece.bits.assign(m_buffer.data(), from, n);
            if (piece.end)
                if (char level = nextStreamLevel(piece))
                    m_level = level;
        } else {
            piece.job = std::make_shared<Job>();
            piece.job->level = m_level;
            startStream(*piece.job, n);
            piece.job->stream.appendShifted(m_buffer.data(), from, n);
            endStream(*piece.job, n);
            m_pool.submit(piece.job);
        }
        m_pendingBits += n;
        m_pieces.push_back(std::move(piece));
    }

    void closeLast() { closeOpen(m_bufferBit + bufferBits()); }

    // Forgets the input before the open piece (or all of it scanned).
    void drop()
    {
        uint64_t keepBit = m_open.empty() ? m_bufferBit + uint64_t(m_scanned) * 8 : m_open.back().bit;
        size_t bytes = static_cast<size_t>(keepBit / 8 - m_bufferBit / 8);
        if (bytes < kReadSize)
            return;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(bytes));
        m_bufferBit += uint64_t(bytes) * 8;
        m_scanned -= bytes;
    }

    struct Open {
        uint64_t bit;
        bool end, cut;
    };

    InputStream& m_in;
    Pool& m_pool;
    char m_level;
    uint64_t m_pendingBits = 0;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kPad, 0); // real bytes, then kPad zeros
    uint64_t m_bufferBit = 0; // input bit of m_buffer[0], counted from the start of the streams
    size_t m_scanned = 0;     // byte positions of m_buffer already scanned
    bool m_eof = false;
    std::vector<Open> m_open; // the magic whose piece has no end yet (at most one)
    std::vector<Magic> m_found;
    std::deque<Piece> m_pieces;
};

// Output in whole buffers; a partial buffer is written only at the end.
// Only what does not fill a buffer is copied: the rest goes to the output
// straight from the block.
class BufferedOutput {
public:
    explicit BufferedOutput(OutputStream& output) : m_output(output) { m_pending.reserve(kOutputSize); }
    void write(const uint8_t* data, size_t n)
    {
        if (m_pending.size() + n < kOutputSize) {
            m_pending.insert(m_pending.end(), data, data + n);
            return;
        }
        if (!m_pending.empty()) { // a whole buffer: what is pending, then the start of this
            size_t take = kOutputSize - m_pending.size();
            m_output.write(m_pending.data(), static_cast<uint32_t>(m_pending.size()));
            m_output.write(data, static_cast<uint32_t>(take));
            m_pending.clear();
            data += take;
            n -= take;
        }
        size_t whole = n / kOutputSize * kOutputSize;
        for (size_t done = 0; done < whole;) {
            uint32_t count = static_cast<uint32_t>(std::min<size_t>(whole - done, size_t(1) << 30));
            m_output.write(data + done, count);
            done += count;
        }
        m_pending.assign(data + whole, data + n);
    }
    void finish()
    {
        if (!m_pending.empty())
            m_output.write(m_pending.data(), static_cast<uint32_t>(m_pending.size()));
        m_pending.clear();
    }

private:
    OutputStream& m_output;
    std::vector<uint8_t> m_pending;
};

[[noreturn]] void failWith(Outcome outcome)
{
    if (outcome == Outcome::NoMemory)
        throw std::bad_alloc(); // reported like every other failed allocation
    fail(Msg::DataBroken);
}

class StreamDecoder {
public:
    StreamDecoder(InputStream& in, OutputStream& output, ProgressCounter* progress, CancelFlag* cancel,
                  unsigned threads, size_t largeOutputBudget)
        : m_start(in.position()), m_level(readLevel(in)), m_inFlight(size_t(threads) * kBlocksPerThread),
          m_pool(threads > 1 ? threads : 0, m_inFlight, largeOutputBudget), m_output(output), m_progress(progress),
          m_cancel(cancel), m_scanner(in, m_pool, m_level)
    {
    }

    void run()
    {
        uint64_t expected = kHeaderBits; // where the next confirmed magic must be
        uint32_t combined = 0;
        for (;;) {
            if (m_cancel != nullptr && m_cancel->isSet())
                fail(Msg::Cancelled);
            Piece* piece = front();
            if (piece == nullptr || piece->bit != expected || piece->cut)
                fail(Msg::DataBroken); // a stream ends without its end magic, or a header without a block
            if (piece->end) {
                if (piece->size() < kEndBits || piece->at(48, 32) != combined)
                    fail(Msg::DataBroken);
                m_level = nextStreamLevel(*piece);
                expected = (piece->bit + kEndBits + 7) / 8 * 8 + kHeaderBits;
                commit(1);
                if (m_level == 0)
                    break; // no stream follows: what is left is not read
                combined = 0;
                continue;
            }
            uint32_t crc = piece->at(48, 32);
            size_t count = decodeBlock();
            combined = (combined << 1 | combined >> 31) ^ crc;
            const Piece& last = m_scanner.pieces()[count - 1];
            expected = last.bit + last.size();
            commit(count);
        }
        m_output.finish();
    }

private:
    static char readLevel(InputStream& in)
    {
        uint8_t header[4] = {};
        in.read(header, 4);
        if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' || header[3] > '9')
            fail(Msg::HeaderBroken);
        in.seek(-4, SeekCur);
        return static_cast<char>(header[3]);
    }

    // The piece at `index` of those not yet committed, reading as needed.
    Piece* pieceAt(size_t index)
    {
        std::deque<Piece>& pieces = m_scanner.pieces();
        while (pieces.size() <= index && !m_scanner.atEnd())
            m_scanner.readMore();
        return index < pieces.size() ? &pieces[index] : nullptr;
    }
    // The next piece, with the pieces after it read ahead for the pool, up
    // to a number and a size.
    Piece* front()
    {
        while (m_scanner.pieces().size() < m_inFlight &&
               m_scanner.pendingBits() < m_inFlight * kAheadBytesPerBlock * 8 && !m_scanner.atEnd())
            m_scanner.readMore();
        return pieceAt(0);
    }

    // Decodes the front block, joined with the pieces after it while it runs
    // past its end; writes it and returns the number of pieces it took.
    size_t decodeBlock()
    {
        std::deque<Piece>& pieces = m_scanner.pieces();
        std::shared_ptr<Job> job = pieces[0].job;
        m_pool.finish(*job, m_cancel);
        if (job->level != m_level) { // a stream level the scan could not know: decode again with it
            job = joined(1);
            decodeHere(*job);
        }
        if (job->outcome == Outcome::RanOut) {
            job = joined(piecesOfFrontBlock());
            decodeHere(*job);
        }
        if (job->outcome != Outcome::Ok)
            failWith(job->outcome);
        job->output.eachPart([this](const uint8_t* data, size_t n) { m_output.write(data, n); });
        return job->pieces;
    }

    // The number of pieces the front block takes when false magics cut it
    // short. libbz2 reads a block's bits no further than its Huffman data
    // goes and outputs nothing before that, so one decoding of the pieces
    // joined, up to the block's first byte of output, shows where it ends:
    // at the magic that begins within the last byte read. (Joining one more
    // piece at a time would decode the block again for each false magic.)
    size_t piecesOfFrontBlock()
    {
        for (size_t count = 2;; count *= 2) {
            if (pieceAt(count - 1) == nullptr)
                count = m_scanner.pieces().size();
            auto probe = joined(count, false);
            uint64_t read = 0;
            Outcome outcome = readUpToOutput(*probe, read);
            const bool all = count == m_scanner.pieces().size() && m_scanner.atEnd();
            if (outcome == Outcome::Ok) {
                // The end of the last piece is no answer: there the padding
                // of the last byte may have been read as the block's.
                uint64_t boundary = kHeaderBits + m_scanner.pieces()[0].size();
                for (size_t i = 1; i < count; boundary += m_scanner.pieces()[i++].size())
                    if (boundary <= read && read - boundary < 8)
                        return i;
                if (all)
                    fail(Msg::DataBroken); // the block ends where no magic begins
            } else if (outcome != Outcome::RanOut) {
                failWith(outcome);
            } else if (all) {
                fail(Msg::DataBroken); // the input ends inside the block
            }
        }
    }

    // The first `count` pieces as one stream: ended as a block's own stream,
    // or (without `end`) left open.
    std::shared_ptr<Job> joined(size_t count, bool end = true)
    {
        auto job = std::make_shared<Job>();
        job->level = m_level;
        job->taken = true;
        job->pieces = count;
        uint64_t bits = 0;
        for (size_t i = 0; i < count; ++i)
            bits += m_scanner.pieces()[i].size();
        startStream(*job, bits);
        for (size_t i = 0; i < count; ++i) {
            const Piece& piece = m_scanner.pieces()[i];
            job->stream.append(piece.data(), piece.size());
        }
        if (end)
            endStream(*job, m_scanner.pieces()[0].size());
        else
            job->dataBits = job->stream.bits;
        return job;
    }

    void commit(size_t count)
    {
        std::deque<Piece>& pieces = m_scanner.pieces();
        const Piece& last = pieces[count - 1];
        uint64_t consumed = (last.bit + last.size() + 7) / 8;
        for (size_t i = 0; i < count; ++i)
            m_scanner.popFront();
        if (m_progress != nullptr)
            m_progress->set(static_cast<uint32_t>(m_start + consumed));
    }

    const uint32_t m_start;
    char m_level; // of the stream being decoded
    const size_t m_inFlight;
    Pool m_pool;
    BufferedOutput m_output;
    ProgressCounter* m_progress;
    CancelFlag* m_cancel;
    Scanner m_scanner;
};

} // namespace

// The magics that begin in the bytes [from, to) of data and lie wholly
// within its first `bits` bits; data is readable 7 bytes past `to`.
void scanRange(const uint8_t* data, uint64_t bits, size_t from, size_t to, uint64_t baseBit,
               std::vector<Magic>& found)
{
    for (size_t i = from; i < to; ++i) {
        unsigned shifts = kPrefilter.shifts[unsigned(data[i + 1]) << 8 | data[i + 2]];
        if (shifts == 0) [[likely]]
            continue;
        uint64_t window = 0; // the 7 bytes from i, big-endian
        for (size_t k = 0; k < 7; ++k)
            window = window << 8 | data[i + k];
        while (shifts != 0) {
            unsigned s = static_cast<unsigned>(std::countr_zero(shifts));
            shifts &= shifts - 1;
            uint64_t candidate = (window >> (8 - s)) & kMask48;
            uint64_t at = uint64_t(i) * 8 + s;
            if ((candidate == kBlockMagic || candidate == kEndMagic) && at + 48 <= bits)
                found.push_back({baseBit + at, candidate == kEndMagic});
        }
    }
}

void findMagics(const uint8_t* data, size_t size, uint64_t baseBit, std::vector<Magic>& found)
{
    scanRange(data, uint64_t(size) * 8, 0, size, baseBit, found);
}

void decodeStreams(InputStream& in, OutputStream& output, ProgressCounter* progress, CancelFlag* cancel,
                   unsigned threads, size_t largeOutputBudget)
{
    StreamDecoder decoder(in, output, progress, cancel, std::max(1u, threads), largeOutputBudget);
    decoder.run();
}

unsigned decodingThreads() { return Platform::availableProcessors(); }

} // namespace Lk::Bzip2
