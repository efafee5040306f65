// Pieces shared by the text encodings (uuencode, xxencode, base64, MIME, BinHex).
//
// All three read their input line by line straight out of the mapped file:
// a line is found with one memchr and copied into a small fixed buffer, so
// the cost per line is one search and one short copy. The line ending of a
// file (CR, CR LF or LF) is learnt from its first line; after that only the
// terminator byte of that ending is searched for.
#pragma once

#include "archive/Archive.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lk::TextCoding {

// Line-ending codes, also stored in entries (BinHex keeps it as the method).
enum LineEnding : uint32_t { EndingUnknown = 0, EndingCr = 1, EndingCrLf = 2, EndingLf = 3 };

constexpr uint8_t kCr = '\r', kLf = '\n';
constexpr uint8_t kInvalid = 255; // decode tables: not a character of the alphabet

inline uint8_t terminatorOf(uint32_t ending) { return ending == EndingLf ? kLf : kCr; }

// Reads lines of at most `capacity` bytes. A line keeps its terminating CR
// or LF (the LF of a CR LF pair is consumed but not kept); a line longer
// than the capacity arrives in pieces.
class LineReader {
public:
    // A stream that lies in memory (a mapped file) is read in place, without
    // a call into the stream per line; the stream's own position is then
    // left alone until the reader goes.
    explicit LineReader(InputStream& in, uint32_t ending = EndingUnknown);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Bytes of the next line (0 at the end of the input), copied into the buffer.
    uint32_t read(uint8_t* buffer, uint32_t capacity);
    // The same without the copy when the input lies in memory: the line is
    // returned in place, or in `scratch` otherwise.
    const uint8_t* next(uint8_t* scratch, uint32_t capacity, uint32_t& n);
    // Whether the line just read ends with its terminator.
    bool terminated() const { return m_terminated; }
    // Whether the LF of a CR LF pair was consumed after the line just read.
    bool consumedLf() const { return m_consumedLf; }
    uint32_t ending() const { return m_ending; }
    void setEnding(uint32_t ending) { m_ending = ending; }

    // Where the next line starts, and how much input is left.
    uint32_t position() const { return m_base ? m_position : m_in.position(); }
    uint32_t remaining() const { return m_base ? m_size - m_position : m_in.remaining(); }
    void seek(uint32_t offset);

private:
    const uint8_t* nextInMemory(uint32_t capacity, uint32_t& n);
    void consumeLfAfterCr();

    InputStream& m_in;
    uint32_t m_ending;
    bool m_terminated = false;
    bool m_consumedLf = false;
    const uint8_t* m_base = nullptr; // the whole input, when it lies in memory
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    uint32_t m_reported = 0; // last told to the stream (readInPlaceUpTo)
};

// The first `value` among `count` bytes, or null. Text lines are short (a
// uuencoded line is 62 bytes), where a library search spends more time
// getting started than searching: 64 and then 16 bytes are compared at a time here,
// and nothing past the `count` bytes is read.
inline const uint8_t* findByte(const uint8_t* p, size_t count, uint8_t value)
{
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 64 <= count; i += 64) { // a whole uuencoded line in one step
        const auto* q = reinterpret_cast<const __m128i*>(p + i);
        uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q), needle)));
        uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 1), needle)));
        uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), needle)));
        uint64_t m3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 3), needle)));
        uint64_t mask = m0 | m1 << 16 | m2 << 32 | m3 << 48;
        if (mask != 0)
            return p + i + __builtin_ctzll(mask);
    }
    for (; i + 16 <= count; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
        if (mask != 0)
            return p + i + __builtin_ctz(mask);
    }
    for (; i < count; ++i)
        if (p[i] == value)
            return p + i;
    return nullptr;
#else
    return static_cast<const uint8_t*>(std::memchr(p, value, count));
#endif
}

// Reads at most `capacity` bytes up to and including `stop`. Returns them in
// place when the stream lies in memory, else copied into `scratch`.
const uint8_t* takeUntil(InputStream& in, uint8_t* scratch, uint32_t capacity, uint8_t stop, uint32_t& n);

// The decoded bytes on their way out: handed to the sink in blocks of 32 KiB.
struct OutputBlock {
    static constexpr uint32_t kSize = 32768;
    uint8_t data[kSize];
    uint32_t fill = 0;
    OutputStream* sink = nullptr;

    void put(const uint8_t* bytes, uint32_t count);
    // Room for `count` bytes at the end (written out first when the block is too full);
    // the caller then adds what it stored to `fill`.
    uint8_t* reserve(uint32_t count);
    void flush();
};

// The line ending of the text at the stream's position, from its first
// terminated line; `fallback` when there is none. The position is kept.
uint32_t lineEndingAt(InputStream& in, uint32_t end, uint32_t fallback);

// The length of a line without its terminator.
inline uint32_t contentLength(uint32_t length, bool terminated) { return terminated ? length - 1 : length; }

// The 256-entry table of an alphabet: each character's value is its position.
void buildDecodeTable(uint8_t (&table)[256], const char* alphabet);

extern const char kBase64Alphabet[]; // RFC 2045 alphabet followed by '=' (value 64)

// The number of a numbered part ("a.u07" -> 7); false when the name is not numbered.
bool partNumber(const std::string& fileName, unsigned& number);
// The file that continues a part: stem + "." + first letter of the extension
// ('t' without one) + the next two-digit number (00 after an unnumbered file).
std::string nextPartName(const std::string& fileName);

// The three-character octal mode of a begin line: read-only when the owner
// may not write.
bool modeIsReadOnly(const uint8_t* digits);

// Listing helper shared by the multi-part text formats: the file-level steps
// after the scan (numbered parts without entries, the next part's name) and
// the data bounds of a part.
void finishPartVolume(ArchiveVolume& volume, bool appendedAny);
uint32_t dataEnd(const ArchiveEntry& entry, const ArchiveVolume& volume);
// The total input of an entry across its parts; a missing part fails (0x500D).
uint32_t spannedInput(const ArchiveContents& contents, uint32_t volumeIndex, uint32_t entryIndex);

// What every part decoder carries from part to part; each format's state
// adds its tables and line buffers.
struct PartState {
    uint32_t lineEnding = EndingUnknown;
    OutputBlock out;
    uint32_t consumed = 0;
    ProgressCounter* progress = nullptr;
    CancelFlag* cancel = nullptr;
};

// Extraction of an entry that may continue in the following parts. The
// format prepares its State on the first part (`begin(state, in, entry)`,
// with the stream on the entry's data) and decodes the data of each part
// (`stretch(state, in, end)`); every further part learns its own line ending.
class PartExtractor : public EntryExtractor {
protected:
    template <class State, class Begin, class Stretch>
    void decodeParts(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath, Begin begin, Stretch stretch)
    {
        ArchiveVolume* volume = &volumeAt(volumeIndex);
        const ArchiveEntry* entry = &entryAt(volumeIndex, entryIndex);
        uint32_t total = spannedInput(*m_contents, volumeIndex, entryIndex);
        if (progress)
            progress->start(total);
        auto state = std::make_unique<State>();
        std::unique_ptr<OutputStream> output = createOutputStream(destPath);
        state->out.sink = output.get();
        state->progress = progress;
        state->cancel = cancel;

        positionAt(*volume->stream, entry->dataOffset);
        begin(*state, *volume->stream, *entry);
        stretch(*state, *volume->stream, dataEnd(*entry, *volume));
        while (entry->flags & EntryFlag::ContinuesInNext) {
            volume = &volumeAt(++volumeIndex);
            entry = &volume->entries.at(0);
            positionAt(*volume->stream, entry->dataOffset);
            // Parts saved by different programs may end their lines differently.
            state->lineEnding = lineEndingAt(*volume->stream, dataEnd(*entry, *volume), state->lineEnding);
            if (m_onVolume)
                m_onVolume(volume->path);
            stretch(*state, *volume->stream, dataEnd(*entry, *volume));
        }
        state->out.flush();
        finishOutput(*output);
    }
};

} // namespace Lk::TextCoding
