// Line reading, alphabets and the part chain shared by the text encodings.
#include "formats/text/TextLines.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "archive/VolumeName.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Lk::TextCoding {

// '=' has the value 64 rather than kInvalid, so padding passes a decoder's test of bit 0x80, which
// 255 fails.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace {

// The next byte without consuming it; -1 at the end.
int peekByte(InputStream& in)
{
    if (in.remaining() == 0)
        return -1;
    if (const uint8_t* next = in.contiguous())
        return *next;
    // A stream outside memory has no peek, so the byte is read and the position stepped back by
    // one.
    uint8_t b = in.readByte();
    in.seek(-1, SeekCur);
    return b;
}

} // namespace

LineReader::LineReader(InputStream& in, uint32_t ending) : m_in(in), m_ending(ending)
{
    if (const uint8_t* here = in.contiguous()) {
        m_position = m_reported = in.position();
        // The base is the address of offset 0, not of the current byte, so m_base + m_position
        // holds for absolute file offsets even when the reader starts midway.
        m_base = here - m_position;
        m_size = in.size();
    }
}

LineReader::~LineReader()
{
    // In-place reading leaves the stream where it was at construction. Whoever uses the stream
    // next must find it just after the last line read.
    if (m_base)
        positionAt(m_in, m_position);
}

void LineReader::seek(uint32_t offset)
{
    if (m_base)
        m_position = std::min(offset, m_size);
    else
        positionAt(m_in, offset);
}

const uint8_t* LineReader::nextInMemory(uint32_t capacity, uint32_t& n)
{
    const uint8_t* line = m_base + m_position;
    uint32_t limit = std::min(capacity, m_size - m_position);
    const uint8_t* hit;
    if (m_ending == EndingUnknown) {
        const uint8_t* cr = findByte(line, limit, kCr);
        // Only the bytes before the CR are searched, so an LF found here comes first. In
        // "ab\ncd\r" the CR is at 5 and the LF at 2, and the line ends at 2.
        const uint8_t* lf = findByte(line, cr ? static_cast<size_t>(cr - line) : limit, kLf);
        hit = lf ? lf : cr;
    } else {
        hit = findByte(line, limit, terminatorOf(m_ending));
    }
    m_terminated = hit != nullptr;
    n = m_terminated ? static_cast<uint32_t>(hit - line) + 1 : limit;
    m_position += n;
    // The stream is told of progress once per kInPlaceStep bytes, not once per line.
    if (m_position - m_reported >= InputStream::kInPlaceStep) {
        m_in.readInPlaceUpTo(m_position);
        m_reported = m_position;
    }
    if (!m_terminated)
        return line;
    // The test is against m_size, not the capacity, because the LF may lie just past a line that
    // fills the capacity exactly.
    bool lfFollows = *hit == kCr && m_position < m_size && m_base[m_position] == kLf;
    // An unterminated piece has already returned above, so an over-long first line leaves the
    // ending unknown until a terminator turns up.
    if (m_ending == EndingUnknown)
        m_ending = *hit == kLf ? EndingLf : lfFollows ? EndingCrLf : EndingCr;
    if (m_ending == EndingCrLf && lfFollows) {
        // The LF is stepped over but not counted: "ab\r\n" gives n = 3 while the position moves by
        // 4.
        ++m_position;
        m_consumedLf = true;
    }
    return line;
}

void LineReader::consumeLfAfterCr()
{
    if (peekByte(m_in) == kLf) {
        m_in.readByte();
        m_consumedLf = true;
    }
}

const uint8_t* takeUntil(InputStream& in, uint8_t* scratch, uint32_t capacity, uint8_t stop, uint32_t& n)
{
    n = 0;
    if (in.remaining() == 0) // an empty file has no mapped bytes to read from
        return scratch;
    if (const uint8_t* p = in.contiguous()) {
        uint32_t limit = std::min(capacity, in.remaining());
        const uint8_t* hit = findByte(p, limit, stop);
        n = hit ? static_cast<uint32_t>(hit - p) + 1 : limit;
        in.skip(n);
        return p;
    }
    n = in.readUntil(scratch, capacity, stop);
    return scratch;
}

const uint8_t* LineReader::next(uint8_t* scratch, uint32_t capacity, uint32_t& n)
{
    static const uint8_t kEitherEnd[2] = {kCr, kLf};
    // Cleared before the early returns, so at the end of the input the flags do not still describe
    // the previous line.
    m_consumedLf = false;
    m_terminated = false;
    n = 0;
    if (m_base)
        return m_position < m_size ? nextInMemory(capacity, n) : scratch;
    if (m_in.remaining() == 0)
        return scratch;
    if (m_ending == EndingUnknown) {
        n = m_in.readUntilAny(scratch, capacity, kEitherEnd, 2);
        // A full buffer or the end of the input also stops the read, so the last byte has to be
        // checked for a terminator.
        m_terminated = n != 0 && (scratch[n - 1] == kCr || scratch[n - 1] == kLf);
        if (!m_terminated)
            return scratch;
        if (scratch[n - 1] == kLf) {
            m_ending = EndingLf;
        } else if (peekByte(m_in) == kLf) {
            m_in.readByte();
            m_consumedLf = true;
            m_ending = EndingCrLf;
        } else {
            m_ending = EndingCr;
        }
        return scratch;
    }
    uint8_t terminator = terminatorOf(m_ending);
    const uint8_t* line = takeUntil(m_in, scratch, capacity, terminator, n);
    m_terminated = n != 0 && line[n - 1] == terminator;
    if (m_terminated && m_ending == EndingCrLf)
        consumeLfAfterCr();
    return line;
}

uint32_t LineReader::read(uint8_t* buffer, uint32_t capacity)
{
    uint32_t n = 0;
    const uint8_t* line = next(buffer, capacity, n);
    // The pointers differ only when the line was returned in place; otherwise the bytes are
    // already in the buffer.
    if (line != buffer)
        std::memcpy(buffer, line, n);
    return n;
}

uint32_t lineEndingAt(InputStream& in, uint32_t end, uint32_t fallback)
{
    const uint8_t* p = in.contiguous();
    uint32_t start = in.position();
    if (p == nullptr || end <= start)
        return fallback;
    uint32_t length = end - start;
    for (uint32_t i = 0; i < length; ++i) {
        if (p[i] == kLf)
            return EndingLf;
        if (p[i] == kCr)
            return i + 1 < in.remaining() && p[i + 1] == kLf ? EndingCrLf : EndingCr;
    }
    return fallback;
}

uint8_t* OutputBlock::reserve(uint32_t count)
{
    // `count` must not exceed kSize, since a flush frees no more than that. With fill at 32700, a
    // request for 84 bytes would reach 32784, so the block is written out first.
    if (fill + count > kSize)
        flush();
    return data + fill;
}

void OutputBlock::put(const uint8_t* bytes, uint32_t count)
{
    while (count != 0) {
        uint32_t piece = std::min(count, kSize - fill);
        std::memcpy(data + fill, bytes, piece);
        fill += piece;
        bytes += piece;
        count -= piece;
        // A full block is written at once, so room remains on every pass and `piece` is never
        // zero.
        if (fill == kSize) {
            sink->write(data, kSize);
            fill = 0;
        }
    }
}

void OutputBlock::flush()
{
    if (fill != 0)
        sink->write(data, fill);
    fill = 0;
}

void buildDecodeTable(uint8_t (&table)[256], const char* alphabet)
{
    // Characters absent from the alphabet stay kInvalid, including the terminating NUL, where the
    // loop stops.
    std::memset(table, kInvalid, sizeof table);
    for (uint8_t value = 0; alphabet[value] != 0; ++value)
        table[static_cast<uint8_t>(alphabet[value])] = value;
}

bool partNumber(const std::string& fileName, unsigned& number)
{
    std::string extension = extensionPart(fileName, false);
    size_t n = extension.size();
    // Only the last two characters count, so "a.u123" gives 23. `number` is left untouched on
    // failure.
    if (n < 2 || !isdigit(static_cast<uint8_t>(extension[n - 2])) || !isdigit(static_cast<uint8_t>(extension[n - 1])))
        return false;
    number = static_cast<unsigned>((extension[n - 2] - '0') * 10 + (extension[n - 1] - '0'));
    return true;
}

std::string nextPartName(const std::string& fileName)
{
    std::string extension = extensionPart(fileName, false);
    // A name without a dot keeps itself as the stem: "data" continues in "data.t00".
    std::string stem = findLastChar(fileName, '.') == npos ? fileName : removeExtension(fileName);
    unsigned number = 0;
    unsigned next = partNumber(fileName, number) ? number + 1 : 0;
    std::string name = stem + ".";
    name += extension.empty() ? letterInCaseOf(fileName, 't') : extension[0];
    name += static_cast<char>('0' + next / 10); // 99 is followed by ":0", which no file is named
    name += static_cast<char>('0' + next % 10);
    return name;
}

bool modeIsReadOnly(const uint8_t* digits)
{
    uint32_t mode = 0;
    for (int i = 0; i < 3; ++i)
        mode = (mode << 3) | static_cast<uint32_t>(digits[i] - '0');
    return (mode & 0200) == 0;
}

void finishPartVolume(ArchiveVolume& volume, bool appendedAny)
{
    std::string fileName = fileNamePart(volume.path);
    unsigned number = 0;
    if (partNumber(fileName, number) && !appendedAny) {
        // A part that lies wholly inside an entry begun earlier and going on later.
        ArchiveEntry middle;
        middle.flags = EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuesInNext;
        volume.entries.push_back(middle);
    }
    // This has to follow the step above, because the entry added there can be the one that
    // continues.
    if (volume.lastEntryContinues())
        volume.setNextVolumeName(nextPartName(fileName));
}

uint32_t dataEnd(const ArchiveEntry& entry, const ArchiveVolume& volume)
{
    // AuxValue is the offset of the line that closes the data; without it the data runs to the end
    // of the file.
    uint32_t end = (entry.validFields & EntryField::AuxValue) ? entry.auxValue : volume.fileSize;
    // The clamp keeps the subtraction of dataOffset in spannedInput from wrapping.
    return end < entry.dataOffset ? entry.dataOffset : end;
}

uint32_t spannedInput(const ArchiveContents& contents, uint32_t volumeIndex, uint32_t entryIndex)
{
    const ArchiveVolume* volume = &contents.volumes[volumeIndex];
    const ArchiveEntry* entry = &volume->entries[entryIndex];
    uint32_t total = dataEnd(*entry, *volume) - entry->dataOffset;
    while (entry->flags & EntryFlag::ContinuesInNext) {
        // The index is advanced and checked before use, and a continuation is always entry 0 of
        // the next volume. decodeParts calls this before it creates the output, so a missing part
        // fails before anything is written.
        if (++volumeIndex >= contents.volumes.size() || contents.volumes[volumeIndex].entries.empty())
            fail(Msg::NextVolumeMissing);
        volume = &contents.volumes[volumeIndex];
        entry = &volume->entries[0];
        total += dataEnd(*entry, *volume) - entry->dataOffset;
    }
    return total;
}

} // namespace Lk::TextCoding
