#include "archive/Streams.h"

#include "archive/Error.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace Lk {

// ---- contiguous block ------------------------------------------------------

void BlockInputStream::setBlock(const uint8_t* base, uint32_t length)
{
    m_base = base;
    m_size = m_remaining = length;
    m_position = 0;
}

uint32_t BlockInputStream::read(void* buffer, uint32_t count)
{
    uint32_t n = std::min(count, m_remaining);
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
    uint32_t n = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - src) + 1 : limit;
    std::memcpy(buffer, src, n);
    m_position += n;
    m_remaining -= n;
    return n;
}

uint8_t BlockInputStream::readByte()
{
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
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t BlockInputStream::readU32()
{
    if (m_remaining < 4)
        return 0;
    const uint8_t* p = m_base + m_position;
    m_position += 4;
    m_remaining -= 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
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

FileInputStream::FileInputStream(const std::string& path) : m_file(Platform::mapFile(path))
{
    setBlock(m_file->data(), m_file->size());
}

// ---- spanning --------------------------------------------------------------

void SpanningInputStream::addSegment(InputStream* stream, uint32_t offset, uint32_t length)
{
    m_segments.push_back({stream, offset, length});
    m_size += length;
    m_remaining += length;
}

bool SpanningInputStream::advanceSegment()
{
    while (m_current < 0 || m_readInSegment >= m_segments[m_current].length) {
        if (m_current + 1 >= static_cast<int>(m_segments.size()))
            return false;
        ++m_current;
        m_readInSegment = 0;
        const Segment& s = m_segments[m_current];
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
    m_size = std::max(m_size, m_position);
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

void FileOutputStream::setBuffer()
{
    if (m_file == nullptr)
        fail(Msg::CannotOpenFile);
    m_buffer.reset(new char[kBufferSize]);
    if (std::setvbuf(m_file, m_buffer.get(), _IOFBF, kBufferSize) != 0) {
        std::fclose(m_file);
        m_file = nullptr;
        fail(Msg::CannotOpenFile);
    }
}

FileOutputStream::~FileOutputStream()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

void FileOutputStream::close()
{
    if (m_file == nullptr)
        return;
    int result = std::fclose(m_file);
    m_file = nullptr;
    if (result != 0)
        fail(Msg::CannotWriteFile);
}

uint32_t FileOutputStream::write(const void* buffer, uint32_t count)
{
    if (m_file == nullptr || std::fwrite(buffer, 1, count, m_file) != count)
        fail(Msg::CannotWriteFile);
    advance(count);
    return count;
}

void FileOutputStream::seek(int64_t offset, int origin)
{
    int64_t target = origin == SeekSet ? offset : origin == SeekCur ? m_position + offset : m_size + offset;
    if (target < 0 || target > 0xFFFFFFFFll || !Platform::seekFile(m_file, static_cast<uint64_t>(target)))
        fail(Msg::SeekFailed);
    m_position = static_cast<uint32_t>(target);
}

MemoryOutputStream::MemoryOutputStream(void* base, uint32_t capacity)
    : m_base(static_cast<uint8_t*>(base)), m_capacity(capacity)
{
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
thread_local Platform::OutputFile* t_outputFile = nullptr;
}

OutputFileScope::OutputFileScope(Platform::OutputFile& file) { t_outputFile = &file; }
OutputFileScope::~OutputFileScope() { t_outputFile = nullptr; }

std::unique_ptr<OutputStream> createOutputStream(const std::string* destPath)
{
    if (destPath != nullptr && t_outputFile != nullptr)
        return std::make_unique<FileOutputStream>(t_outputFile->openStream());
    if (destPath != nullptr)
        return std::make_unique<FileOutputStream>(*destPath);
    return std::make_unique<NullOutputStream>();
}

} // namespace Lk
