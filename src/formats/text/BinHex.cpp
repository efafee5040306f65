// BinHex 4.0.
//
// The listing finds each stream by its opening colon, decodes just its
// header (name, fork lengths, header CRC) and scans on for the closing
// colon. Extraction decodes the data fork in 32 KiB pieces: a line is one
// memchr and a copy, four table lookups make three bytes, and the
// run-length expansion appends whole runs to the queue at once. The
// CRC-16/XMODEM of the data fork is checked after the last byte.
#include "formats/text/BinHex.h"

#include "Application/Path.h"
#include "archive/Checksum.h"
#include "archive/Error.h"

#include <algorithm>
#include <cstring>

namespace Lk::BinHex {
namespace {

using namespace TextCoding;

constexpr uint32_t kLine = 66;          // 64 characters, a colon and a terminator
constexpr uint32_t kOutputBlock = 32768;
constexpr uint32_t kProbeWindow = 32768;
constexpr uint32_t kMaxNameLength = 63;
constexpr uint32_t kHeaderFixed = 20;   // name length, version, type, creator, flags, two fork lengths
constexpr uint8_t kRunMarker = 0x90;
constexpr uint8_t kStop = 64, kLineEnd = 65;

const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
const char kMarkerText[] = "(This file must be converted with BinHex 4.0)";
constexpr uint32_t kMarkerPrefixLength = 28; // "(This file must be converted"
constexpr uint32_t kMarkerLineLimit = 128;

constexpr uint8_t kClassLineEnd = 0x01, kClassInvalid = 0x80;

struct DecodeTable {
    uint8_t value[256];
    uint8_t byteClass[256]; // what the line test needs of each byte, to be OR-ed over a line
    DecodeTable()
    {
        buildDecodeTable(value, kAlphabet);
        value[static_cast<uint8_t>(':')] = kStop;
        value[kCr] = kLineEnd;
        value[kLf] = kLineEnd;
        for (int c = 0; c < 256; ++c)
            byteClass[c] = value[c] == kInvalid ? kClassInvalid : value[c] == kLineEnd ? kClassLineEnd : 0;
    }
};

const DecodeTable& tables()
{
    static const DecodeTable table;
    return table;
}

const uint8_t* decodeTable() { return tables().value; }

bool isLineEnd(uint8_t c) { return c == kCr || c == kLf; }

// Whether a line can start or end a stream: its first or last byte, line
// ends aside, is a colon. The listing looks at no other line.
bool mayStartOrEnd(const uint8_t* raw, uint32_t n)
{
    uint32_t first = 0, last = n;
    while (first < n && isLineEnd(raw[first]))
        ++first;
    while (last > first && isLineEnd(raw[last - 1]))
        --last;
    return first < last && (raw[first] == ':' || raw[last - 1] == ':');
}

// One line of the file with its line ends removed (they are never data):
// in place in the mapped input when it holds none inside, else copied.
struct Line {
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    uint8_t copy[kLine];
    bool startsStream() const { return length != 0 && text[0] == ':'; }
    bool endsStream() const { return length > 1 && text[length - 1] == ':'; }
};

// Reads the next line; false at the end of the input. `usable` is false
// for over-long lines (skipped whole), short reads and lines that are not
// BinHex text.
bool readLine(LineReader& reader, Line& line, bool& usable, bool onlyStartOrEnd = false)
{
    uint8_t scratch[kLine];
    uint32_t n = 0;
    const uint8_t* raw = reader.next(scratch, kLine, n);
    if (n == 0)
        return false;
    usable = false;
    if (n == kLine && !reader.terminated()) {
        do
            reader.next(scratch, kLine, n);
        while (n == kLine && !reader.terminated());
        return true;
    }
    if (n < 2)
        return true;
    n = contentLength(n, reader.terminated());
    if (onlyStartOrEnd && !mayStartOrEnd(raw, n))
        return true;
    const uint8_t* table = decodeTable();
    const uint8_t* byteClass = tables().byteClass;
    uint32_t classes = 0;
    for (uint32_t i = 0; i < n; ++i)
        classes |= byteClass[raw[i]];
    if (classes & kClassInvalid)
        return true;
    line.text = raw;
    line.length = n;
    if (classes & kClassLineEnd) {
        line.length = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (table[raw[i]] != kLineEnd)
                line.copy[line.length++] = raw[i];
        line.text = line.copy;
    }
    usable = line.length != 0 && (line.endsStream() || line.length > 40);
    return true;
}

class BinHexFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<BinHexArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<BinHexExtractor>(); }
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<BinHexFactory>(); }

// The marker line: "(This file must be converted with BinHex 4.0)" on a line
// of its own. Makers vary the words after "converted" (one common encoder
// writes "(This file must be converted; you knew that already.)"), so the
// line is accepted when it starts with the common words and closes with ')'.
bool markerAt(const uint8_t* bytes, uint32_t length, uint32_t p)
{
    if (p != 0 && bytes[p - 1] != kCr && bytes[p - 1] != kLf)
        return false;
    if (length - p <= kMarkerPrefixLength || std::memcmp(bytes + p, kMarkerText, kMarkerPrefixLength) != 0)
        return false;
    uint32_t limit = std::min(length, p + kMarkerLineLimit);
    for (uint32_t i = p + kMarkerPrefixLength; i < limit; ++i)
        if (bytes[i] == kCr || bytes[i] == kLf)
            return bytes[i - 1] == ')';
    return false;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads and checks the header at the decoder's position into the entry.
void readHeader(StreamDecoder& decoder, ArchiveEntry& entry)
{
    uint8_t header[kMaxNameLength + kHeaderFixed];
    uint32_t n = header[0] = decoder.nextByte();
    if (n > kMaxNameLength)
        fail(Msg::HeaderBroken);
    decoder.read(header + 1, n + kHeaderFixed - 1);
    if (header[n + 1] != 0)
        fail(Msg::UnsupportedFormat);
    Crc16Ccitt crc(0);
    crc.update(header, n + kHeaderFixed);
    if (decoder.readU16() != crc.value(false))
        fail(Msg::HeaderBroken);
    entry.name.assign(reinterpret_cast<const char*>(header + 1), n);
    entry.originalSize = bigEndian32(header + n + 12);
}

} // namespace

// ---- stream decoder ---------------------------------------------------------

void StreamDecoder::start(InputStream& in, uint32_t lineEnding)
{
    m_in = &in;
    m_reader = std::make_unique<LineReader>(in, lineEnding);
    m_pending.clear();
    m_queue.clear();
    m_queueRead = 0;
    m_previous = 0;
    m_marker = false;
    m_end = false;
}

void StreamDecoder::expand(uint8_t value)
{
    if (m_marker) {
        m_marker = false;
        if (value == 0) {
            m_queue.push_back(kRunMarker); // a literal 0x90
            m_previous = kRunMarker;
        } else {
            m_queue.insert(m_queue.end(), value - 1u, m_previous);
        }
    } else if (value == kRunMarker) {
        m_marker = true;
    } else {
        m_queue.push_back(value);
        m_previous = value;
    }
}

// Run-length expansion of a block: stretches without a marker go to the
// queue in one copy, the rest byte by byte.
void StreamDecoder::expandAll(const uint8_t* bytes, size_t count)
{
    while (count != 0) {
        if (!m_marker) {
            const void* hit = std::memchr(bytes, kRunMarker, count);
            size_t plain = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes) : count;
            if (plain != 0) {
                m_queue.insert(m_queue.end(), bytes, bytes + plain);
                m_previous = bytes[plain - 1];
                bytes += plain;
                count -= plain;
                continue;
            }
        }
        expand(*bytes++);
        --count;
    }
}

// Decodes the complete groups of the pending characters (all of them after
// the closing colon; a colon or the end of the text ends the last group).
void StreamDecoder::decodePending()
{
    const uint8_t* t = decodeTable();
    size_t count = m_end ? m_pending.size() : m_pending.size() / 4 * 4;
    const uint8_t* p = m_pending.data();
    uint8_t bytes[(kLine + 4) / 4 * 3 + 3];
    size_t produced = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) { // whole groups without a colon
        uint32_t a = t[p[i]], b = t[p[i + 1]], c = t[p[i + 2]], d = t[p[i + 3]];
        if ((a | b | c | d) & kStop)
            break;
        bytes[produced++] = static_cast<uint8_t>(a << 2 | b >> 4);
        bytes[produced++] = static_cast<uint8_t>(b << 4 | c >> 2);
        bytes[produced++] = static_cast<uint8_t>(c << 6 | d);
    }
    for (; i < count; i += 4) {
        size_t left = count - i;
        uint8_t g[4] = {':', ':', ':', ':'};
        std::memcpy(g, p + i, std::min<size_t>(left, 4));
        if (g[0] == ':' || g[1] == ':')
            break;
        uint32_t a = t[g[0]], b = t[g[1]], c = t[g[2]] & 63, d = t[g[3]] & 63;
        bytes[produced++] = static_cast<uint8_t>(a << 2 | b >> 4);
        if (g[2] == ':')
            break;
        bytes[produced++] = static_cast<uint8_t>(b << 4 | c >> 2);
        if (g[3] == ':')
            break;
        bytes[produced++] = static_cast<uint8_t>(c << 6 | d);
    }
    expandAll(bytes, produced);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
}

void StreamDecoder::refill()
{
    if (m_queueRead == m_queue.size()) {
        m_queue.clear();
        m_queueRead = 0;
    }
    for (;;) {
        if (m_reader->remaining() == 0)
            fail(Msg::DataMissing);
        Line line;
        bool usable = false;
        if (!readLine(*m_reader, line, usable))
            fail(Msg::DataMissing);
        if (!usable)
            continue;
        const uint8_t* text = line.text;
        uint32_t length = line.length;
        if (line.startsStream()) { // drop the opening colon
            ++text;
            --length;
        }
        m_end = line.endsStream();
        m_pending.insert(m_pending.end(), text, text + length);
        if (m_end || m_pending.size() >= 4) {
            decodePending();
            return;
        }
    }
}

uint8_t StreamDecoder::nextByte()
{
    while (m_queueRead == m_queue.size()) {
        if (m_end)
            fail(Msg::DataMissing);
        refill();
    }
    return m_queue[m_queueRead++];
}

void StreamDecoder::read(uint8_t* out, uint32_t count)
{
    while (count != 0) {
        while (m_queueRead == m_queue.size()) {
            if (m_end)
                fail(Msg::DataMissing);
            refill();
        }
        size_t piece = std::min<size_t>(count, m_queue.size() - m_queueRead);
        std::memcpy(out, m_queue.data() + m_queueRead, piece);
        m_queueRead += piece;
        out += piece;
        count -= static_cast<uint32_t>(piece);
    }
}

uint16_t StreamDecoder::readU16()
{
    uint8_t high = nextByte();
    return static_cast<uint16_t>(high << 8 | nextByte());
}

// ---- probe, listing, extraction ---------------------------------------------

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    if (markerAt(bytes, length, 0)) {
        result.startOffset = 0;
        return true;
    }
    if (!searchAllowed)
        return false;
    uint32_t window = std::min(length, kProbeWindow);
    const auto* marker = reinterpret_cast<const uint8_t*>(kMarkerText);
    for (uint32_t p = 1; searchForward(bytes, window, marker, kMarkerPrefixLength, p); ++p) {
        if (markerAt(bytes, length, p)) {
            result.startOffset = p;
            return true;
        }
    }
    return false;
}

bool BinHexArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    InputStream& in = *volume.stream;
    LineReader reader(in);
    ArchiveEntry entry;
    bool streamOpen = false;
    for (;;) {
        uint32_t offset = reader.position();
        Line line;
        bool usable = false;
        if (!readLine(reader, line, usable, true))
            break;
        if (!usable)
            continue;
        uint32_t afterLine = reader.position();
        bool lfConsumed = reader.consumedLf();
        if (line.startsStream()) {
            if (streamOpen)
                fail(Msg::DataMissing);
            in.seek(offset, SeekSet);
            StreamDecoder decoder;
            decoder.start(in, reader.ending());
            entry.clear();
            readHeader(decoder, entry);
            if (reader.ending() == EndingUnknown)
                reader.setEnding(decoder.lineEnding());
            entry.method = reader.ending();
            entry.dataOffset = offset;
            entry.validFields = 0x0E05;
            streamOpen = true;
            reader.seek(afterLine);
        }
        if (line.endsStream()) {
            if (!streamOpen)
                fail(Msg::DataBroken);
            entry.auxValue = lfConsumed ? afterLine - 1 : afterLine; // just past the CR of a CR LF
            entry.packedSize = entry.auxValue - entry.dataOffset;
            entry.validFields |= EntryField::PackedSize | EntryField::AuxValue;
            volume.addEntry(entry);
            streamOpen = false;
        }
    }
    if (streamOpen)
        fail(Msg::DataMissing);
    addVolume(std::move(volume), insertIndex);
    return true;
}

void BinHexExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                  CancelFlag*, const std::string* destPath)
{
    EntryData data = beginEntry(volumeIndex, entryIndex);
    const ArchiveEntry& entry = data.entry;
    InputStream& in = data.input;
    StreamDecoder decoder;
    decoder.start(in, entry.method);
    uint8_t skipped[kMaxNameLength + kHeaderFixed + 2];
    uint32_t n = decoder.nextByte();
    if (n > kMaxNameLength)
        fail(Msg::HeaderBroken);
    decoder.read(skipped, n + kHeaderFixed + 1); // the rest of the header and its CRC

    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    if (progress)
        progress->start(entry.originalSize);
    Crc16Ccitt crc(0);
    auto block = std::make_unique<uint8_t[]>(kOutputBlock);
    for (uint32_t done = 0; done < entry.originalSize;) {
        uint32_t piece = std::min(kOutputBlock, entry.originalSize - done);
        decoder.read(block.get(), piece);
        crc.update(block.get(), piece);
        output->write(block.get(), piece);
        done += piece;
        if (progress)
            progress->set(done);
    }
    if (decoder.readU16() != crc.value(false))
        fail(Msg::DataBroken);
    finishOutput(*output);
}

const FormatDescriptor kFormat = {
    .id = FormatId::BinHex,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".hqx.",
    .byExtension = ProbeMode::Search,
    .signatureRank = 130,
    .bySignature = ProbeMode::Search,
    .fixedMethod = "BinHex",
};

} // namespace Lk::BinHex
