// Bzip2 streams decoded a block at a time on every core (see Bzip2Blocks.h).
//
// Why it is fast: libbz2 spends nearly all its time inside a block (the
// Huffman stage and the inverse Burrows-Wheeler transform), and blocks share
// no state, so n threads decode n blocks at once. What stays on the calling
// thread is cheap: reading the input, scanning it for the magics (one table
// look-up per byte rules out almost every position), re-aligning each piece
// with one shifted copy, and writing the blocks in order.
//
// Why it is exact: a block is only written once its start is known to be
// real (the first block follows the stream header; every later one follows
// a block that decoded to exactly the end of its piece), and libbz2 checks
// its CRC. A false magic inside a block cuts that block short: its decoding
// runs past the piece into the appended end magic and fails there, and the
// block is decoded again with the next piece joined on. Decoding that fails
// before the end of the piece is damage, reported at once.
#include "formats/bzip2/Bzip2Blocks.h"

#include "archive/Error.h"
#include "platform/Threads.h"

#include <bzlib.h>

#include <algorithm>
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

constexpr uint32_t kReadSize = 0x100000;     // input read at a time
constexpr uint32_t kOutputSize = 0x80000;    // output written in buffers of this size
constexpr uint64_t kMaxPieceBits = 8ull << 23; // 8 MiB: more than any block can take
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
constexpr uint32_t kHeaderBits = 32;         // "BZh" and the level digit
constexpr uint32_t kEndBits = 80;            // end magic and combined CRC
constexpr uint64_t kMaxAheadBits = 16ull << 23; // 16 MiB of input read ahead at most
// What the blocks in flight may take in all. A block being decoded holds
// libbz2's state (4 bytes per byte of block), its input and its output; one
// decoded and waiting its turn holds its output. The threads are as many as
// fit, so a run stays within some 64 MiB whatever the file and the machine.
constexpr uint64_t kBlockMemory = 48ull << 20;
constexpr uint64_t kBytesPerBlockByte = 6; // state 4, output 1, input about 1

// ---- bits ---------------------------------------------------------------

// For each value of the byte after a candidate's first byte, the shifts s
// (the magic starting s bits into that first byte) for which that byte can
// belong to one of the magics.
struct PrefilterTable {
    uint8_t shifts[256] = {};
    constexpr PrefilterTable()
    {
        for (unsigned s = 0; s < 8; ++s) {
            shifts[(kBlockMagic >> (32 + s)) & 0xFF] |= uint8_t(1u << s);
            shifts[(kEndMagic >> (32 + s)) & 0xFF] |= uint8_t(1u << s);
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

// A bit string starting at bit 0 of its bytes; the bits past `bits` are 0,
// and one zero byte more is always there, so shifted reads may look ahead.
struct BitString {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;

    // Copies `n` bits from bit `from` of `src` (readable one byte past them).
    void assign(const uint8_t* src, uint64_t from, uint64_t n)
    {
        bits = n;
        size_t count = static_cast<size_t>((n + 7) / 8);
        bytes.assign(count + 1, 0);
        const uint8_t* p = src + from / 8;
        unsigned s = from % 8;
        if (s == 0) {
            std::memcpy(bytes.data(), p, count);
        } else {
            for (size_t i = 0; i < count; ++i)
                bytes[i] = static_cast<uint8_t>(p[i] << s | p[i + 1] >> (8 - s));
        }
        clearTail();
    }
    // Appends `n` bits from bit 0 of `src` (whose bits past them are 0).
    void append(const uint8_t* src, uint64_t n)
    {
        unsigned s = bits % 8;
        size_t at = static_cast<size_t>(bits / 8);
        bytes.resize(static_cast<size_t>((bits + n + 7) / 8) + 1, 0);
        const size_t count = static_cast<size_t>((n + 7) / 8);
        if (s == 0) { // a piece after the 32-bit stream header
            std::memcpy(bytes.data() + at, src, count);
        } else {
            for (size_t i = 0; i < count; ++i) {
                bytes[at + i] |= static_cast<uint8_t>(src[i] >> s);
                bytes[at + i + 1] |= static_cast<uint8_t>(src[i] << (8 - s));
            }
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

enum class Outcome { Pending, Ok, RanOut, Damaged, NoMemory };

// One block (or a block joined with the pieces after it) as a stream of its own.
struct Job {
    size_t pieces = 1;   // pieces of the input it covers
    char level = '9';    // the level digit its stream header carries
    BitString stream;    // "BZh" level, the block, end magic, CRC
    uint64_t dataBits = 0; // header and block bits, without the appended end
    bool taken = false;  // a thread decodes it or has decoded it
    Outcome outcome = Outcome::Pending;
    std::vector<uint8_t> output;
};

// Builds the one-block stream: the block's CRC (the 32 bits after its magic)
// is the stream's combined CRC.
void buildStream(Job& job, const BitString* const* pieces, size_t count)
{
    job.stream = BitString();
    job.stream.appendValue(uint32_t('B') << 16 | uint32_t('Z') << 8 | 'h', 24);
    job.stream.appendValue(static_cast<uint8_t>(job.level), 8);
    for (size_t i = 0; i < count; ++i)
        job.stream.append(pieces[i]->bytes.data(), pieces[i]->bits);
    job.dataBits = job.stream.bits;
    uint32_t crc = pieces[0]->bits >= 80 ? pieces[0]->at(48, 32) : 0;
    job.stream.appendValue(kEndMagic, 48);
    job.stream.appendValue(crc, 32);
    job.pieces = count;
}

void decodeStream(Job& job)
{
    bz_stream s{};
    s.bzalloc = allocate;
    s.bzfree = release;
    int init = BZ2_bzDecompressInit(&s, 0, 0);
    if (init != BZ_OK) {
        job.outcome = init == BZ_MEM_ERROR ? Outcome::NoMemory : Outcome::Damaged;
        return;
    }
    const size_t size = static_cast<size_t>((job.stream.bits + 7) / 8);
    s.next_in = reinterpret_cast<char*>(job.stream.bytes.data());
    s.avail_in = static_cast<unsigned>(size);
    std::vector<uint8_t>& out = job.output;
    out.resize(static_cast<size_t>(job.level - '0') * 100000 + 4096);
    size_t produced = 0;
    for (;;) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        s.next_out = reinterpret_cast<char*>(out.data() + produced);
        s.avail_out = static_cast<unsigned>(out.size() - produced);
        int result = BZ2_bzDecompress(&s);
        produced = out.size() - s.avail_out;
        if (result == BZ_OK && (s.avail_in != 0 || s.avail_out == 0))
            continue;
        if (result == BZ_STREAM_END)
            job.outcome = s.avail_in == 0 ? Outcome::Ok : Outcome::Damaged;
        else if (result == BZ_MEM_ERROR)
            job.outcome = Outcome::NoMemory;
        else if (result == BZ_OK) // wants more than the piece holds
            job.outcome = Outcome::RanOut;
        else // failed before it had read the whole piece: damage, not a cut
            job.outcome = uint64_t(size - s.avail_in) * 8 < job.dataBits ? Outcome::Damaged : Outcome::RanOut;
        break;
    }
    BZ2_bzDecompressEnd(&s);
    out.resize(job.outcome == Outcome::Ok ? produced : 0);
}

// Runs on the pool's threads too: a failed allocation is the job's outcome.
void decodeJob(Job& job)
{
    try {
        decodeStream(job);
    } catch (const std::bad_alloc&) {
        job.output = std::vector<uint8_t>();
        job.outcome = Outcome::NoMemory;
    }
}

// ---- the pool -----------------------------------------------------------

class Pool {
public:
    explicit Pool(unsigned workers) : m_workers(workers) {}
    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (auto& thread : m_threads)
            thread->join();
    }

    void submit(const std::shared_ptr<Job>& job)
    {
        bool share = false;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(job);
            share = m_queue.size() > 1;
        }
        // A thread more for each block waiting beside another, up to the
        // number of processors: a small file starts few. When a thread cannot
        // be started, the caller decodes what none takes.
        if (share && m_threads.size() < m_workers)
            if (auto thread = Platform::startThread([this] { work(); }))
                m_threads.push_back(std::move(thread));
        m_work.notify_one();
    }

    // The job decoded: by the caller when no thread has taken it yet.
    void finish(Job& job, CancelFlag* cancel)
    {
        std::unique_lock lock(m_mutex);
        if (!job.taken) {
            job.taken = true;
            // Nobody else will take it: the queue lets go of it now, or
            // (without threads) it would hold every block to the end.
            std::erase_if(m_queue, [&job](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
            lock.unlock();
            decodeJob(job);
            lock.lock();
            return;
        }
        while (job.outcome == Outcome::Pending) {
            m_done.wait_for(lock, std::chrono::milliseconds(20));
            if (cancel != nullptr && cancel->isSet())
                fail(Msg::Cancelled);
        }
    }

private:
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
            lock.unlock();
            Job scratch; // decoded outside the lock, published under it
            scratch.level = job->level;
            std::swap(scratch.stream, job->stream);
            scratch.dataBits = job->dataBits;
            decodeJob(scratch);
            lock.lock();
            std::swap(scratch.stream, job->stream);
            job->output = std::move(scratch.output);
            job->outcome = scratch.outcome;
            m_done.notify_all();
        }
    }

    const unsigned m_workers;
    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::vector<std::unique_ptr<Platform::Thread>> m_threads;
    bool m_stop = false;
};

// ---- the input, cut into pieces ------------------------------------------

struct Piece {
    uint64_t bit = 0; // where its magic starts
    bool end = false;
    bool cut = false; // no magic: a piece longer than any block was cut here
    BitString bits;
    std::shared_ptr<Job> job; // block pieces: decoded alone
};

// The stream header that follows an end magic at `bit` (its padding up to
// the next byte skipped), read from the end piece: the level digit, or 0.
char nextStreamLevel(const Piece& piece)
{
    uint64_t header = (piece.bit + kEndBits + 7) / 8 * 8 - piece.bit;
    if (piece.bits.bits < header + kHeaderBits)
        return 0;
    if (piece.bits.at(header, 24) != (uint32_t('B') << 16 | uint32_t('Z') << 8 | 'h'))
        return 0;
    char digit = static_cast<char>(piece.bits.at(header + 24, 8));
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
        m_pendingBits -= m_pieces.front().bits.bits;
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
    static constexpr size_t kPad = 8;

    uint64_t bufferBits() const { return uint64_t(m_buffer.size() - kPad) * 8; }

    void scan()
    {
        // A position needs the 7 bytes from it; at the end of the input the
        // padding stands in and findMagics keeps to the real bits.
        size_t real = m_buffer.size() - kPad;
        size_t limit = m_eof ? real : (real >= 7 ? real - 6 : 0);
        std::vector<Magic> found;
        if (limit > m_scanned)
            scanRange(m_buffer.data(), bufferBits(), m_scanned, limit, m_bufferBit, found);
        m_scanned = std::max(m_scanned, limit);
        for (const Magic& magic : found) {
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
        piece.bits.assign(m_buffer.data(), magic.bit - m_bufferBit, bit - magic.bit);
        m_pendingBits += piece.bits.bits;
        if (piece.cut) {
            // no job: it is only ever joined onto a block before it
        } else if (piece.end) {
            if (char level = nextStreamLevel(piece))
                m_level = level;
        } else {
            piece.job = std::make_shared<Job>();
            piece.job->level = m_level;
            const BitString* one = &piece.bits;
            buildStream(*piece.job, &one, 1);
            m_pool.submit(piece.job);
        }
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
    uint64_t m_bufferBit = 0;  // input bit of m_buffer[0], counted from the start of the streams
    size_t m_scanned = 0;      // byte positions of m_buffer already scanned
    bool m_eof = false;
    std::vector<Open> m_open; // the magic whose piece has no end yet (at most one)
    std::deque<Piece> m_pieces;
};

// Output in whole buffers; a partial buffer is written only at the end.
class BufferedOutput {
public:
    explicit BufferedOutput(OutputStream& output) : m_output(output) { m_pending.reserve(kOutputSize); }
    void write(const uint8_t* data, size_t n)
    {
        if (!m_pending.empty()) {
            size_t take = std::min(n, kOutputSize - m_pending.size());
            m_pending.insert(m_pending.end(), data, data + take);
            data += take;
            n -= take;
            if (m_pending.size() < kOutputSize)
                return;
            m_output.write(m_pending.data(), kOutputSize);
            m_pending.clear();
        }
        for (; n >= kOutputSize; data += kOutputSize, n -= kOutputSize)
            m_output.write(data, kOutputSize);
        m_pending.assign(data, data + n);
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
                  unsigned threads)
        : m_start(in.position()), m_level(readLevel(in)), m_threads(threadsWithin(threads, m_level)),
          m_pool(m_threads > 1 ? m_threads : 0), m_output(output), m_progress(progress), m_cancel(cancel),
          m_inFlight(m_threads + 2), m_scanner(in, m_pool, m_level)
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
                if (piece->bits.bits < kEndBits || piece->bits.at(48, 32) != combined)
                    fail(Msg::DataBroken);
                m_level = nextStreamLevel(*piece);
                expected = (piece->bit + kEndBits + 7) / 8 * 8 + kHeaderBits;
                commit(1);
                if (m_level == 0)
                    break; // no stream follows: what is left is not read
                combined = 0;
                continue;
            }
            uint32_t crc = piece->bits.at(48, 32);
            size_t count = decodeBlock();
            combined = (combined << 1 | combined >> 31) ^ crc;
            expected = m_scanner.pieces()[count - 1].bit + m_scanner.pieces()[count - 1].bits.bits;
            commit(count);
        }
        m_output.finish();
    }

private:
    // As many threads as wanted, as far as their blocks fit kBlockMemory
    // (a later stream of another level changes little: blocks are bounded).
    static unsigned threadsWithin(unsigned wanted, char level)
    {
        uint64_t perBlock = uint64_t(level - '0') * 100000 * kBytesPerBlockByte;
        uint64_t fit = kBlockMemory / perBlock;
        return static_cast<unsigned>(std::clamp<uint64_t>(fit > 2 ? fit - 2 : 1, 1, wanted));
    }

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
        while (m_scanner.pieces().size() < m_inFlight && m_scanner.pendingBits() < kMaxAheadBits &&
               !m_scanner.atEnd())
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
            decodeJob(*job);
        }
        while (job->outcome == Outcome::RanOut) {
            size_t count = job->pieces + 1;
            if (pieceAt(count - 1) == nullptr)
                fail(Msg::DataBroken); // the input ends inside the block
            job = joined(count);
            decodeJob(*job);
        }
        if (job->outcome != Outcome::Ok)
            failWith(job->outcome);
        m_output.write(job->output.data(), job->output.size());
        return job->pieces;
    }

    std::shared_ptr<Job> joined(size_t count)
    {
        std::vector<const BitString*> parts;
        for (size_t i = 0; i < count; ++i)
            parts.push_back(&m_scanner.pieces()[i].bits);
        auto job = std::make_shared<Job>();
        job->level = m_level;
        job->taken = true;
        buildStream(*job, parts.data(), count);
        return job;
    }

    void commit(size_t count)
    {
        std::deque<Piece>& pieces = m_scanner.pieces();
        const Piece& last = pieces[count - 1];
        uint64_t consumed = (last.bit + last.bits.bits + 7) / 8;
        for (size_t i = 0; i < count; ++i)
            m_scanner.popFront();
        if (m_progress != nullptr)
            m_progress->set(static_cast<uint32_t>(m_start + consumed));
    }

    const uint32_t m_start;
    char m_level; // of the stream being decoded
    const unsigned m_threads;
    Pool m_pool;
    BufferedOutput m_output;
    ProgressCounter* m_progress;
    CancelFlag* m_cancel;
    const size_t m_inFlight;
    Scanner m_scanner;
};

} // namespace

// The magics that begin in the bytes [from, to) of data and lie wholly
// within its first `bits` bits; data is readable 7 bytes past `to`.
void scanRange(const uint8_t* data, uint64_t bits, size_t from, size_t to, uint64_t baseBit,
               std::vector<Magic>& found)
{
    for (size_t i = from; i < to; ++i) {
        unsigned shifts = kPrefilter.shifts[data[i + 1]];
        if (shifts == 0)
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
                   unsigned threads)
{
    StreamDecoder decoder(in, output, progress, cancel, std::max(1u, threads));
    decoder.run();
}

unsigned decodingThreads() { return Platform::availableProcessors(); }

} // namespace Lk::Bzip2
