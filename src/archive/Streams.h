// Input and output streams of the archive layers.
//
// Archives are read through InputStream: a memory-mapped file, a caller's
// block of memory, a chain of pieces of several volumes, or a decrypting
// filter over another stream. Decoded data leaves through OutputStream: a
// buffered file, a fixed block of memory, or a counting null sink. Sizes and
// positions are 32-bit; reads never throw (running out yields short counts
// and zeros), seeks outside the stream throw Msg::SeekFailed.
#pragma once

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Lk {

class Checksum;

enum SeekOrigin : int { SeekSet = 0, SeekCur = 1, SeekEnd = 2 };

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    // Like read, but stops after the first byte equal to one of stopBytes (included).
    virtual uint32_t readUntilAny(void* buffer, uint32_t count, const uint8_t* stopBytes, uint32_t stopCount) = 0;
    virtual uint32_t readUntil(void* buffer, uint32_t count, uint8_t stopByte) = 0;
    virtual uint8_t readByte() = 0;
    // 0 without consuming anything when fewer than 2 (4) bytes remain.
    virtual uint16_t readU16() = 0;
    virtual uint32_t readU32() = 0;
    virtual uint32_t skip(uint32_t count) = 0;
    // Returns the new remaining count; 0 <= target < size or it throws 0x1003.
    virtual uint32_t seek(int64_t offset, int origin) = 0;
    virtual uint32_t position() const { return m_position; }
    virtual uint32_t size() const { return m_size; }
    virtual uint32_t remaining() const { return m_remaining; }

    // The bytes from the position on, for streams that sit in memory; null
    // for filters. Lets bit readers and probes work in place. Readers that
    // work in place still move the position along as they go (skip a piece,
    // then read it), so a file stream can let the pages behind it go.
    virtual const uint8_t* contiguous() const { return nullptr; }

    // The position of the first byte that could not be read (the file shrank
    // or failed while open); size() while every read has succeeded. Those
    // bytes read as zeros.
    virtual uint32_t failedFrom() const { return m_size; }

    // For readers that work in place and leave the position alone until they
    // are done (the text line readers): the bytes before offset have been
    // read. A file stream lets the pages behind it go; nothing else changes.
    virtual void readInPlaceUpTo(uint32_t) {}
    static constexpr uint32_t kInPlaceStep = 1u << 20; // how often such readers say so

protected:
    uint32_t m_size = 0;
    uint32_t m_remaining = 0;
    uint32_t m_position = 0;
};

// Positions a stream on an offset. The end of the stream (an empty member
// stored last, a header with nothing after it) is allowed, where no seek can
// go: the stream is then left at its end, and reads give zeros.
void positionAt(InputStream& in, uint32_t offset);

// Reads over one contiguous block (the shared part of file and memory readers).
class BlockInputStream : public InputStream {
public:
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t readUntilAny(void* buffer, uint32_t count, const uint8_t* stopBytes, uint32_t stopCount) override;
    uint32_t readUntil(void* buffer, uint32_t count, uint8_t stopByte) override;
    uint8_t readByte() override;
    uint16_t readU16() override;
    uint32_t readU32() override;
    uint32_t skip(uint32_t count) override;
    uint32_t seek(int64_t offset, int origin) override;
    const uint8_t* contiguous() const override { return m_base + m_position; }
    const uint8_t* base() const { return m_base; }

protected:
    void setBlock(const uint8_t* base, uint32_t length);
    const uint8_t* m_base = nullptr;
};

// The whole file mapped read-only for the stream's lifetime, with bounded
// memory: the pages more than kKeptBehind behind the position are released
// as it moves on, and bulk reads go through the system, not the mapping.
class FileInputStream : public BlockInputStream {
public:
    explicit FileInputStream(const std::string& path);
    ~FileInputStream() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t readUntilAny(void* buffer, uint32_t count, const uint8_t* stopBytes, uint32_t stopCount) override;
    uint32_t readUntil(void* buffer, uint32_t count, uint8_t stopByte) override;
    uint32_t skip(uint32_t count) override;
    uint32_t seek(int64_t offset, int origin) override;
    uint32_t failedFrom() const override { return m_file->failedFrom(); }
    void readInPlaceUpTo(uint32_t offset) override { releaseBefore(std::max(offset, m_position)); }
    // Appends count bytes from the position to `to` inside the system and
    // moves past them; a failed copy throws 0x1001 (read) or 0x1006 (write).
    void copyTo(uint32_t count, std::FILE* to);
    // The file under the stream, for reads at an offset on another thread.
    Platform::MappedFile& file() const { return *m_file; }
    // The next count bytes (no more than remain) by a system read into a
    // buffer of the stream's own, valid until the next call; the position
    // moves past them. The `next` bytes after them are read meanwhile on
    // another thread, for the next call to find. What cannot be read is
    // zeros, as with read().
    const uint8_t* readAhead(uint32_t count, uint32_t next);

    static constexpr uint32_t kKeptBehind = 4u << 20;
    static constexpr uint32_t kReleaseStep = 8u << 20;
    static constexpr uint32_t kBulkRead = 64u << 10; // reads this large bypass the mapping

private:
    class ReadAhead;
    void releasePassed() { releaseBefore(m_position); }
    void releaseBefore(uint32_t reached);
    std::unique_ptr<Platform::MappedFile> m_file;
    std::unique_ptr<ReadAhead> m_ahead;
    uint32_t m_touchedFrom = 0; // pages before it were released
    uint32_t m_touchedTo = 0;   // the furthest position seen
};

class MemoryInputStream : public BlockInputStream {
public:
    MemoryInputStream(const void* base, uint32_t length) { setBlock(static_cast<const uint8_t*>(base), length); }
};

// Pieces of several streams read as one, byte by byte (data split over volumes).
class SpanningInputStream : public InputStream {
public:
    void addSegment(InputStream* stream, uint32_t offset, uint32_t length);
    uint32_t read(void* buffer, uint32_t count) override;
    uint8_t readByte() override;
    uint32_t readUntilAny(void*, uint32_t, const uint8_t*, uint32_t) override { return 0; }
    uint32_t readUntil(void*, uint32_t, uint8_t) override { return 0; }
    uint16_t readU16() override { return 0; }
    uint32_t readU32() override { return 0; }
    uint32_t skip(uint32_t) override { return 0; }
    uint32_t seek(int64_t, int) override { return m_remaining; }

private:
    struct Segment {
        InputStream* stream;
        uint32_t offset;
        uint32_t length;
    };
    bool advanceSegment();
    std::vector<Segment> m_segments;
    int m_current = -1;
    uint32_t m_readInSegment = 0;
    uint32_t m_delivered = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    // Writes like write() and feeds the same bytes to `checksum`, in order:
    // here and now, or later on another thread (a file stream does it on its
    // writer thread, off the decoder's). The checksum is complete once
    // settleChecksum() returns; releaseChecksum() lets it go unfinished (an
    // error unwinding). Whoever runs a decoder does one of the two before
    // the checksum is read or dies (OutputChecksumScope).
    virtual uint32_t writeChecked(const void* buffer, uint32_t count, Checksum& checksum);
    virtual void settleChecksum() {}
    virtual void releaseChecksum() {}
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    virtual void seek(int64_t offset, int origin) = 0;
    uint32_t size() const { return m_size; }
    uint32_t position() const { return m_position; }

protected:
    void advance(uint32_t count);
    uint32_t m_size = 0;
    uint32_t m_position = 0;
};

// A file opened for writing, written through a second thread: the decoder
// fills one large buffer while the last is written. A file smaller than one
// buffer is written at close, by the calling thread, and never starts the
// thread. A failed write is reported by the next write or by close (0x1006);
// destroying the stream without close (an error or a cancel unwinding)
// writes what it was given, stops the thread and closes the file.
struct DeferredWrite;

class FileOutputStream : public OutputStream {
public:
    explicit FileOutputStream(const std::string& path);
    // Takes over a stream opened elsewhere (null fails as an unopenable file).
    explicit FileOutputStream(std::FILE* adopted);
    // Writes into a member file, whose stream is opened only when a buffer
    // must be written. With `defer`, a member that fits in one buffer is not
    // written at close: its bytes are left in *defer for the caller.
    FileOutputStream(Platform::OutputFile& file, DeferredWrite* defer);
    ~FileOutputStream() override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // Once the writer thread runs, the checksum of a buffer handed on is
    // computed by it, just before it writes it, or by settleChecksum if
    // that comes first; before, as the bytes come.
    uint32_t writeChecked(const void* buffer, uint32_t count, Checksum& checksum) override;
    void settleChecksum() override;
    void releaseChecksum() override;
    void seek(int64_t offset, int origin) override;
    // Writes what is buffered, waits for the writer and closes now; a failed
    // write or close throws 0x1006.
    void close();
    // Appends count bytes from the position of `from`, copied inside the system.
    // A deferring member stream that nothing was written to notes the range
    // instead, and leaves the copy to whoever takes the DeferredWrite.
    void copyFrom(FileInputStream& from, uint32_t count);
    // copyFrom would only note the range: a copy of any size is cheap here.
    bool copiesLater(uint32_t count) const
    {
        return m_target != nullptr && m_defer != nullptr && size() == 0 && count <= kBufferSize;
    }

    static constexpr size_t kBufferSize = 1u << 20;
    static constexpr size_t kBuffersInFlight = 2; // handed to the writer, besides the one being filled

private:
    class Writer;
    uint32_t put(const void* buffer, uint32_t count);
    void handOn();
    void writeHere();
    void settle();
    void openTarget();
    bool isOpen() const { return m_file != nullptr || m_target != nullptr; }
    void readNotedCopy();
    std::FILE* m_file = nullptr;
    Platform::OutputFile* m_target = nullptr; // a member file whose stream is not open yet
    DeferredWrite* m_defer = nullptr;
    Platform::MappedFile* m_copySource = nullptr; // a noted copy: the buffer's content lies there
    uint32_t m_copyOffset = 0;
    void setBuffer();
    std::unique_ptr<uint8_t[]> m_fill;
    size_t m_filled = 0;
    Checksum* m_check = nullptr; // fed with the fill buffer from m_checkFrom on
    size_t m_checkFrom = 0;
    std::unique_ptr<Writer> m_writer;
};

// Writes into a caller's block; what does not fit is dropped without error.
class MemoryOutputStream : public OutputStream {
public:
    MemoryOutputStream(void* base, uint32_t capacity);
    uint32_t write(const void* buffer, uint32_t count) override;
    void seek(int64_t offset, int origin) override;

private:
    uint8_t* m_base;
    uint32_t m_capacity;
};

// Settles the checksum a decoder fed through `output` (settle()), or, when
// the scope is left without that (an error unwinding), makes the output let
// go of it before it dies.
class OutputChecksumScope {
public:
    explicit OutputChecksumScope(OutputStream& output) : m_output(output) {}
    ~OutputChecksumScope() { m_output.releaseChecksum(); }
    OutputChecksumScope(const OutputChecksumScope&) = delete;
    OutputChecksumScope& operator=(const OutputChecksumScope&) = delete;
    void settle() { m_output.settleChecksum(); }

private:
    OutputStream& m_output;
};

class NullOutputStream : public OutputStream {
public:
    uint32_t write(const void*, uint32_t count) override
    {
        advance(count);
        return count;
    }
    void seek(int64_t offset, int origin) override;
};

// The extractors' output: a file on destPath, or a null sink when there is
// no path (testing an entry). While an OutputFileScope is alive on this
// thread, the file is its already created member file instead: the driver
// creates members itself, relative to their destination.
std::unique_ptr<OutputStream> createOutputStream(const std::string* destPath);

class OutputFileScope {
public:
    explicit OutputFileScope(Platform::OutputFile& file);
    ~OutputFileScope();
    OutputFileScope(const OutputFileScope&) = delete;
    OutputFileScope& operator=(const OutputFileScope&) = delete;
};

// The whole content of a member file that its stream left unwritten at
// close (it fitted in one buffer): the caller writes it, on whatever thread.
struct DeferredWrite {
    std::unique_ptr<uint8_t[]> data; // count bytes, or room for them when source is set
    size_t count = 0;
    bool present = false;
    // The bytes are still in an archive file, at sourceOffset: read them
    // into data first (a failed read is the member's read error).
    Platform::MappedFile* source = nullptr;
    uint32_t sourceOffset = 0;
    // A buffer (kBufferSize) given back for the next member's stream to use.
    std::unique_ptr<uint8_t[]> spare;
    // Reads the bytes of a source into data; false when fewer could be read
    // (count is then what was read).
    bool readSource()
    {
        if (source == nullptr)
            return true;
        uint32_t wanted = static_cast<uint32_t>(count);
        count = source->readAt(sourceOffset, data.get(), wanted);
        source = nullptr;
        return count == wanted;
    }
    // The content, leaving this empty (the spare stays).
    DeferredWrite take()
    {
        DeferredWrite content;
        content.data = std::move(data);
        content.count = count;
        content.present = present;
        content.source = source;
        content.sourceOffset = sourceOffset;
        clear();
        return content;
    }
    void clear()
    {
        data.reset();
        count = 0;
        present = false;
        source = nullptr;
        sourceOffset = 0;
    }
};

// While alive on this thread, the member files of OutputFileScope defer
// their content into `into` (see FileOutputStream). The caller takes it
// after each member.
class DeferredWriteScope {
public:
    explicit DeferredWriteScope(DeferredWrite& into);
    ~DeferredWriteScope();
    DeferredWriteScope(const DeferredWriteScope&) = delete;
    DeferredWriteScope& operator=(const DeferredWriteScope&) = delete;
};

} // namespace Lk
