// Input and output streams of the archive layers.
//
// Archives are read through InputStream: a memory-mapped file, a caller's
// block of memory, a chain of pieces of several volumes, or a decrypting
// filter over another stream. Decoded data leaves through OutputStream: a
// buffered file, a fixed block of memory, or a counting null sink. Sizes and
// positions are 32-bit; reads never throw (running out yields short counts
// and zeros), seeks outside the stream throw 0x1003.
#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Lk {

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
    // for filters. Lets bit readers and probes work in place.
    virtual const uint8_t* contiguous() const { return nullptr; }

protected:
    uint32_t m_size = 0;
    uint32_t m_remaining = 0;
    uint32_t m_position = 0;
};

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

// The whole file mapped read-only for the stream's lifetime.
class FileInputStream : public BlockInputStream {
public:
    explicit FileInputStream(const std::string& path);

private:
    std::unique_ptr<Platform::MappedFile> m_file;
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
    void writeByte(uint8_t value) { write(&value, 1); }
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

// A C stream opened "wb" with a 16 KiB buffer; closed (and flushed) on destruction.
class FileOutputStream : public OutputStream {
public:
    explicit FileOutputStream(const std::string& path);
    // Takes over a stream opened elsewhere (null fails as an unopenable file).
    explicit FileOutputStream(std::FILE* adopted);
    ~FileOutputStream() override;
    uint32_t write(const void* buffer, uint32_t count) override;
    void seek(int64_t offset, int origin) override;
    // Flushes and closes now, reporting a failed flush as a short write.
    void close();

private:
    static constexpr size_t kBufferSize = 0x4000;
    std::FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_buffer;
    void setBuffer();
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

} // namespace Lk
