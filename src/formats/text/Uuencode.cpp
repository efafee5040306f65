// uuencode, xxencode and base64 text.
//
// The listing reads the file line by line and only compares line starts
// with "begin", "end" and "====": it never decodes. The extractor decodes
// one line at a time from the mapped file through fixed buffers (an 84-byte
// line, a 32 KiB output block): each line is one memchr, one table lookup
// per character and a shift-and-or per output byte. A damaged line (wrong
// length, a character outside the alphabet) is skipped, never repaired
// beyond the one-character slips that mail transport causes.
#include "formats/text/Uuencode.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/text/TextLines.h"

#include <algorithm>
#include <cstring>

namespace Lk::Uuencode {
namespace {

using namespace TextCoding;

constexpr uint32_t kListingLine = 1024;
constexpr uint32_t kDataLine = 84;       // 83 characters and a terminator
constexpr uint32_t kProbeWindow = 32768;
constexpr uint32_t kCountRows = 63;      // counts 0..60 have a length; 61 and 62 hold 0

const char kXxAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kBegin[] = "begin";
const char kBeginBase64[] = "begin-base64";

bool passesBeginTest(const uint8_t* line, uint32_t length, const char* keyword, uint32_t k)
{
    if (length < k + 6 || std::memcmp(line, keyword, k) != 0)
        return false;
    if (line[k] != ' ' || line[k + 4] != ' ')
        return false;
    for (uint32_t i = k + 1; i < k + 4; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

uint32_t keywordLength(Framing framing) { return framing == FramingBase64 ? 12 : 5; }

// The length of the line that starts at p in a block (up to and including the first CR or LF).
uint32_t lineLengthAt(const uint8_t* bytes, uint32_t length, uint32_t p)
{
    uint32_t limit = std::min(length - p, kListingLine);
    for (uint32_t i = 0; i < limit; ++i)
        if (bytes[p + i] == kCr || bytes[p + i] == kLf)
            return i + 1;
    return limit;
}

bool isEndLine(const uint8_t* line, uint32_t content, uint32_t framing)
{
    if (framing == FramingBegin)
        return content == 3 && std::memcmp(line, "end", 3) == 0;
    return content == 4 && std::memcmp(line, "====", 4) == 0;
}

class UuFactory : public FormatFactory {
public:
    explicit UuFactory(uint32_t probedFraming) : m_probedFraming(probedFraming) {}
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<UuArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<UuExtractor>(); }
    uint32_t probedFraming() const { return m_probedFraming; }

private:
    uint32_t m_probedFraming; // the framing of the begin line the probe found
};

std::unique_ptr<FormatFactory> createFactory(uint32_t word) { return std::make_unique<UuFactory>(word); }

// ---- decoding ---------------------------------------------------------------

// Everything one extraction needs, carried from part to part.
struct DecoderState : PartState {
    uint32_t variant = VariantUuencode;
    uint8_t decodeTable[256];
    const uint16_t* pairTable = nullptr; // of the variant, see PairTable
    uint8_t expectedLength[kCountRows];
    uint8_t line[kDataLine + 1]; // one spare byte for a trailing space lost in transit
};

void fillExpectedLengths(DecoderState& s)
{
    for (uint32_t n = 0; n < kCountRows; ++n)
        s.expectedLength[n] = n <= 60 ? static_cast<uint8_t>(1 + 4 * ((n + 2) / 3)) : 0;
}

void buildUuencodeTable(uint8_t (&table)[256])
{
    std::memset(table, kInvalid, sizeof table);
    for (uint32_t c = 0x20; c <= 0x60; ++c)
        table[c] = static_cast<uint8_t>((c - 0x20) & 63); // space and backquote are both 0
}

// The 12 bits of every pair of characters of an alphabet, looked up by the
// two bytes read as one 16-bit word: half the lookups per group. 0x8000
// marks a pair with an invalid character. Built once per alphabet.
struct PairTable {
    uint16_t value[65536];
    explicit PairTable(uint32_t variant)
    {
        uint8_t table[256];
        if (variant == VariantUuencode)
            buildUuencodeTable(table);
        else
            buildDecodeTable(table, kXxAlphabet);
        for (uint32_t first = 0; first < 256; ++first) {
            for (uint32_t second = 0; second < 256; ++second) {
                uint32_t a = table[first], b = table[second];
                uint8_t bytes[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
                uint16_t word;
                std::memcpy(&word, bytes, 2); // the pair as it lies in memory
                value[word] = a == kInvalid || b == kInvalid ? 0x8000 : static_cast<uint16_t>(a << 6 | b);
            }
        }
    }
};

const uint16_t* pairTableFor(uint32_t variant)
{
    static const PairTable uuencode(VariantUuencode);
    static const PairTable xxencode(VariantXxencode);
    return (variant == VariantUuencode ? uuencode : xxencode).value;
}

// Finds the line ending and the alphabet from the first data line, then rewinds.
void chooseVariant(DecoderState& s, InputStream& in, uint32_t dataOffset, uint32_t method)
{
    static const uint8_t kEitherEnd[2] = {kCr, kLf};
    uint32_t n = 0;
    for (;;) {
        n = in.remaining() != 0 ? in.readUntilAny(s.line, kDataLine, kEitherEnd, 2) : 0;
        if (n == 0)
            fail(Msg::CannotReadFile);
        if (n != 1 && n != kDataLine)
            break;
    }
    bool terminated = s.line[n - 1] == kCr || s.line[n - 1] == kLf;
    if (!terminated || s.line[n - 1] == kLf)
        s.lineEnding = EndingLf;
    else
        s.lineEnding = (in.remaining() != 0 && in.readByte() == kLf) ? EndingCrLf : EndingCr;

    if (method == FramingBase64) {
        s.variant = VariantBase64;
        buildDecodeTable(s.decodeTable, kBase64Alphabet);
    } else {
        uint32_t content = contentLength(n, terminated);
        bool uu = true;
        for (uint32_t i = 0; i + 1 < content; ++i)
            uu = uu && s.line[i] >= 0x20 && s.line[i] <= 0x60;
        s.variant = uu ? VariantUuencode : VariantXxencode;
        if (uu)
            buildUuencodeTable(s.decodeTable);
        else
            buildDecodeTable(s.decodeTable, kXxAlphabet);
        fillExpectedLengths(s);
        s.pairTable = pairTableFor(s.variant);
    }
    positionAt(in, dataOffset);
}

// The three bytes of a group's 24 bits, most significant first. One 4-byte
// store instead of three byte stores (which the compiler must assume may
// change the line or the table, and so reload them); the fourth byte is
// overwritten by the next group or lies beyond the bytes kept.
inline void storeGroup(uint8_t* out, uint32_t bits)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t bytes = __builtin_bswap32(bits << 8);
    std::memcpy(out, &bytes, 4);
#else
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
#endif
}

// A uuencode or xxencode line of m characters (`line` may point into the
// mapped input). A line that fails the tests is skipped. Decoding goes
// straight into the output block; the table values of the characters used
// are OR-ed together, and an invalid one (255) among them drops the line.
void decodeCountedLine(DecoderState& s, const uint8_t* line, uint32_t m)
{
    const uint8_t* t = s.decodeTable;
    uint32_t n = t[line[0]];
    if (n >= kCountRows)
        return; // invalid, or a count of 63 that no line of 83 characters can hold
    if (s.variant == VariantUuencode) {
        uint32_t e = s.expectedLength[n];
        if (m == e + 1) {
            m = e; // one character too many: the last is noise
        } else if (m + 1 == e) {
            std::memmove(s.line, line, m); // a trailing space lost in transit
            s.line[m++] = ' ';
            line = s.line;
        } else if (m != e) {
            return;
        }
    }
    uint32_t need = 1 + 4 * ((n + 2) / 3); // never read past the characters of the line
    if (m < need)
        return;
    for (uint32_t i = need; i < m; ++i)
        if (t[line[i]] == kInvalid)
            return;
    uint8_t* out = s.out.reserve(kDataLine); // 63 bytes at most, and one to spare for the 4-byte stores
    const uint8_t* p = line + 1;
    uint32_t bad = 0;
    const uint16_t* pairs = s.pairTable;
    for (uint32_t left = n + 2; left >= 3; left -= 3, p += 4, out += 3) { // whole groups, the last may be short
        uint16_t front, back;
        std::memcpy(&front, p, 2);
        std::memcpy(&back, p + 2, 2);
        uint32_t high = pairs[front], low = pairs[back];
        bad |= high | low;
        storeGroup(out, high << 12 | low); // an invalid pair garbles only a dropped line
    }
    if (bad & 0x8000)
        return;
    s.out.fill += n; // the bytes of a short last group beyond the count are not kept
}

void decodeBase64Line(DecoderState& s, const uint8_t* line, uint32_t m)
{
    if (m == 0 || m % 4 != 0)
        return;
    const uint8_t* t = s.decodeTable;
    uint8_t* start = s.out.reserve(kDataLine);
    uint8_t* out = start;
    uint32_t bad = 0;
    for (uint32_t i = 0; i < m; i += 4) {
        const uint8_t* g = line + i;
        uint32_t a = t[g[0]], b = t[g[1]], c = t[g[2]], d = t[g[3]];
        bad |= a | b | c | d;
        *out++ = static_cast<uint8_t>(a << 2 | b >> 4);
        if (g[2] != '=') {
            *out++ = static_cast<uint8_t>(b << 4 | c >> 2);
            if (g[3] != '=')
                *out++ = static_cast<uint8_t>(c << 6 | d);
        }
    }
    if (!(bad & 0x80))
        s.out.fill += static_cast<uint32_t>(out - start);
}

// The data lines of one part straight out of the mapped file, up to the
// end of its data: one memchr finds each line, nothing is copied before
// decoding, and the stream is advanced once at the end.
class DataLines {
public:
    DataLines(InputStream& in, uint32_t end, uint32_t ending)
        : m_in(in), m_start(in.contiguous()), m_terminator(terminatorOf(ending)), m_crLf(ending == EndingCrLf)
    {
        uint32_t length = end > in.position() ? end - in.position() : 0;
        if (m_start == nullptr)
            length = 0; // only mapped inputs are decoded (every volume is a mapped file)
        m_cursor = m_reported = m_start;
        m_limit = m_start + length;
    }
    ~DataLines() { m_in.skip(static_cast<uint32_t>(m_cursor - m_start)); }

    bool atEnd() const { return m_cursor >= m_limit; }
    // The next read of at most one data line; the count of bytes it consumed is added to `consumed`.
    const uint8_t* next(uint32_t& n, bool& terminated, uint32_t& consumed)
    {
        const uint8_t* line = m_cursor;
        size_t room = std::min<size_t>(kDataLine, static_cast<size_t>(m_limit - m_cursor));
        const uint8_t* hit = findByte(line, room, m_terminator);
        terminated = hit != nullptr;
        n = terminated ? static_cast<uint32_t>(hit - line) + 1 : static_cast<uint32_t>(room);
        m_cursor += n;
        if (terminated && m_crLf && m_cursor < m_limit && *m_cursor == kLf)
            ++m_cursor;
        consumed += static_cast<uint32_t>(m_cursor - line);
        if (static_cast<uint32_t>(m_cursor - m_reported) >= InputStream::kInPlaceStep) {
            m_in.readInPlaceUpTo(m_in.position() + static_cast<uint32_t>(m_cursor - m_start));
            m_reported = m_cursor;
        }
        return line;
    }

private:
    InputStream& m_in;
    const uint8_t* m_start;
    const uint8_t* m_cursor;
    const uint8_t* m_reported; // last told to the stream (readInPlaceUpTo)
    const uint8_t* m_limit;
    uint8_t m_terminator;
    bool m_crLf;
};

void reportLine(DecoderState& s)
{
    if (s.progress)
        s.progress->set(s.consumed);
    if (s.cancel && s.cancel->isSet())
        fail(Msg::Cancelled);
}

// The lines of one part, up to the end of its data.
void decodeStretch(DecoderState& s, InputStream& in, uint32_t end)
{
    DataLines lines(in, end, s.lineEnding);
    bool terminated = false;
    uint32_t n = 0;
    while (!lines.atEnd()) {
        const uint8_t* line = lines.next(n, terminated, s.consumed);
        if (n == kDataLine && !terminated) { // a piece of an over-long line: skip the rest of it
            while (!lines.atEnd()) {
                lines.next(n, terminated, s.consumed);
                if (terminated || n < kDataLine)
                    break;
            }
            continue;
        }
        uint32_t m = contentLength(n, terminated);
        if (s.variant == VariantBase64)
            decodeBase64Line(s, line, m);
        else if (m >= 1)
            decodeCountedLine(s, line, m);
        reportLine(s);
    }
}

} // namespace

Framing beginLineFraming(const uint8_t* line, uint32_t length)
{
    if (passesBeginTest(line, length, kBeginBase64, 12))
        return FramingBase64;
    if (passesBeginTest(line, length, kBegin, 5))
        return FramingBegin;
    return FramingNone;
}

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    if (length == 0)
        return false;
    Framing framing = beginLineFraming(bytes, lineLengthAt(bytes, length, 0));
    if (framing != FramingNone) {
        result.startOffset = 0;
        result.factoryWord = framing;
        return true;
    }
    if (!searchAllowed)
        return false;
    uint32_t window = std::min(length, kProbeWindow);
    for (uint32_t p = 1; searchForward(bytes, window, reinterpret_cast<const uint8_t*>(kBegin), 5, p); p += 5) {
        if (bytes[p - 1] != kCr && bytes[p - 1] != kLf)
            continue;
        framing = beginLineFraming(bytes + p, lineLengthAt(bytes, length, p));
        if (framing != FramingNone) {
            result.startOffset = p;
            result.factoryWord = framing;
            return true;
        }
    }
    return false;
}

bool UuArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    InputStream& in = *volume.stream;
    if (startOffset != 0)
        in.seek(startOffset, SeekSet);
    LineReader reader(in);
    uint8_t scratch[kListingLine];
    ArchiveEntry working;
    bool entryOpen = false, appended = false;
    for (;;) {
        uint32_t offset = reader.position();
        uint32_t length = 0;
        const uint8_t* line = reader.next(scratch, kListingLine, length);
        if (length == 0)
            break;
        Framing framing = length > 11 && line[0] == 'b' ? beginLineFraming(line, length) : FramingNone;
        if (framing != FramingNone) {
            if (entryOpen)
                fail(Msg::DataMissing);
            uint32_t k = keywordLength(framing);
            working.clear();
            working.name.assign(reinterpret_cast<const char*>(line) + k + 5,
                                contentLength(length, reader.terminated()) - (k + 5));
            working.attributes = modeIsReadOnly(line + k + 1) ? Attr::ReadOnly : 0;
            working.method = framing;
            working.dataOffset = reader.position();
            working.validFields = 0x0E09;
            m_openFraming = framing;
            entryOpen = true;
            continue;
        }
        if (length > 3 && m_openFraming != FramingNone && reader.terminated() &&
            isEndLine(line, length - 1, m_openFraming)) {
            if (!entryOpen)
                working.flags |= EntryFlag::ContinuedFromPrevious;
            working.auxValue = offset;
            if (working.validFields & EntryField::DataOffset) {
                working.packedSize = working.auxValue - working.dataOffset;
                working.validFields |= EntryField::PackedSize;
            }
            working.validFields |= EntryField::AuxValue;
            if (entryOpen)
                volume.addEntry(working);
            else
                volume.entries.push_back(working);
            appended = true;
            entryOpen = false;
            m_openFraming = FramingNone;
        }
    }
    if (entryOpen) {
        working.flags |= EntryFlag::ContinuesInNext;
        volume.addEntry(working);
        appended = true;
    }
    finishPartVolume(volume, appended);
    addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
    return true;
}

bool UuArchive::isLastVolume()
{
    return !lastEntryContinues();
}

void UuExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                              CancelFlag* cancel, const std::string* destPath)
{
    decodeParts<DecoderState>(
        volumeIndex, entryIndex, progress, cancel, destPath,
        [](DecoderState& s, InputStream& in, const ArchiveEntry& entry) {
            chooseVariant(s, in, entry.dataOffset, entry.method);
        },
        [](DecoderState& s, InputStream& in, uint32_t end) { decodeStretch(s, in, end); });
}

const FormatDescriptor kFormat = {
    .id = FormatId::Uuencode,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".uue.xxe.uu.",
    .byExtension = ProbeMode::Search,
    .signatureRank = 120,
    .bySignature = ProbeMode::Search,
    .fixedMethod = "uuencode",
};

} // namespace Lk::Uuencode
