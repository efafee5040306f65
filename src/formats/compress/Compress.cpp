// Compress (.Z) files.
//
// The LZW stream starts with 9-bit codes and widens them by one bit each time
// the table outgrows the current width, up to the maximum of the header. The
// compressor writes codes in groups of eight (a group is exactly `width`
// bytes) and starts a new group after a width change or a CLEAR, so the
// decoder skips to the end of the group at those points. Strings are built
// out of the recent output, which always holds an earlier copy of them.
#include "formats/compress/Compress.h"

#include "Application/Path.h"
#include "archive/BitBuffer.h"
#include "archive/Error.h"
#include "formats/gzip/Gzip.h"

#include <cstring>
#include <vector>

namespace Lk::Compress {
namespace {

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x9D;
constexpr uint8_t kMaxBitsMask = 0x1F, kReservedMask = 0x60, kBlockMode = 0x80;
constexpr uint32_t kHeaderSize = 3;
constexpr uint32_t kClear = 256;

} // namespace

// Every entry knows its length and where its string was last written, so
// it is copied out of the output history a word at a time; only an entry
// whose copy has left the history is spelled out by walking its prefix
// chain (and then points at the fresh copy).
struct LzwDecoder::State {
    // One cache line serves both the read of a code and the entry it makes.
    struct Entry {
        uint64_t position; // output position of the string's latest copy
        uint32_t length;   // bytes in the string
        uint16_t prefix;   // code of the string without its last byte
        uint8_t suffix;    // last byte
    };
    std::vector<Entry> table;
    std::vector<uint8_t> buffer;     // [history | new output | room for one string]
    uint64_t bufferBase = 0;         // output position of buffer[0]
};

LzwDecoder::LzwDecoder(uint32_t methodId) : Decoder(methodId) {}
LzwDecoder::~LzwDecoder() = default;

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    result.startOffset = 0;
    return length >= 3 && bytes[0] == kMagic0 && bytes[1] == kMagic1 && (bytes[2] & kReservedMask) == 0;
}

std::string derivedName(const std::string& archivePath, bool& nameUnusable)
{
    std::string fileName = fileNamePart(archivePath);
    std::string extension = toLowerAscii(extensionPart(fileName, false));
    std::string stem = removeExtension(fileName);
    nameUnusable = false;
    if (extension == "taz")
        return stem + ".tar";
    if (extension == "z")
        return Gzip::endsWithTarSuffix(stem) ? stem.substr(0, stem.size() - 4) + ".tar" : stem;
    nameUnusable = true;
    return fileName + ".uncompressed";
}

namespace {

constexpr uint32_t kHistory = 1u << 20;  // output kept for copies
constexpr uint32_t kChunk = 1u << 20;    // output written at once
constexpr uint32_t kPollInterval = 32768;

// Copies n bytes from an earlier part of the buffer, 16 at a time; may write
// up to 15 bytes past the end (the buffer has room for that). Each piece is
// loaded before it is stored, so a source that ends right where the copy
// starts is read correctly for its first n bytes.
inline void copyString(uint8_t* out, const uint8_t* from, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 16) {
        uint64_t a, b;
        std::memcpy(&a, from + i, 8);
        std::memcpy(&b, from + i + 8, 8);
        std::memcpy(out + i, &a, 8);
        std::memcpy(out + i + 8, &b, 8);
    }
}

} // namespace

bool LzwDecoder::decode(uint32_t, uint32_t, uint32_t method, ProgressCounter* progress, CancelFlag* cancel)
{
    if (method & kReservedMask)
        fail(Msg::ReservedField);
    const unsigned maxBits = method & kMaxBitsMask;
    if (maxBits < 9 || maxBits > 16)
        fail(Msg::UnsupportedMethod);
    const bool blockMode = (method & kBlockMode) != 0;
    const uint32_t tableSize = 1u << maxBits;
    if (!m_state)
        m_state = std::make_unique<State>();
    State& s = *m_state;
    s.table.assign(tableSize, State::Entry{0, 1, 0, 0});
    s.buffer.resize(kHistory + kChunk + tableSize + 16);
    s.bufferBase = 0;
    State::Entry* const table = s.table.data();

    const uint32_t inputBytes = m_input->remaining();
    m_produced = 0;
    if (progress != nullptr)
        progress->start(inputBytes);
    LsbBitInput in(*m_input, inputBytes);
    uint64_t bitsLeft = uint64_t(inputBytes) * 8, sinceReset = 0;
    unsigned width = 9;
    uint32_t limit = 511, next = blockMode ? 257 : 256;
    bool started = false;
    uint32_t previous = 0;
    uint64_t previousAt = 0; // where the previous code's string was written
    uint8_t* const buffer = s.buffer.data();
    uint32_t filled = 0, written = 0; // in the buffer: produced, and handed to the output
    uint64_t nextPoll = kPollInterval;

    // Skips to the end of the current group of eight codes; false when the input ends inside it.
    auto align = [&]() {
        uint64_t group = uint64_t(width) * 8;
        uint64_t skip = (group - sinceReset % group) % group;
        sinceReset = 0;
        if (skip > bitsLeft)
            return false;
        bitsLeft -= skip;
        for (; skip > 24; skip -= 24)
            in.drop(24);
        in.drop(static_cast<unsigned>(skip));
        return true;
    };
    // Writes out what is new and slides the history to the front.
    auto makeRoom = [&]() {
        flush(buffer + written, filled - written, progress, cancel, true);
        uint32_t keep = std::min(filled, kHistory);
        std::memmove(buffer, buffer + filled - keep, keep);
        s.bufferBase += filled - keep;
        filled = written = keep;
    };

    while (bitsLeft >= width) {
        if (next > limit && width < maxBits) {
            if (!align())
                break;
            ++width;
            limit = (1u << width) - 1;
            if (bitsLeft < width)
                break;
        }
        uint32_t code = in.peek(width) & limit; // limit is the mask of the current width
        in.drop(width);
        bitsLeft -= width;
        sinceReset += width;
        if (!started) { // the first code is a byte
            if (code > 0xFF)
                fail(Msg::DataBroken);
            started = true;
            previousAt = s.bufferBase + filled;
            buffer[filled++] = static_cast<uint8_t>(code);
            previous = code;
            continue;
        }
        if (blockMode && code == kClear) {
            if (!align())
                break;
            width = 9;
            limit = 511;
            next = 256;
            continue;
        }
        if (filled >= kHistory + kChunk)
            makeRoom();
        const uint64_t here = s.bufferBase + filled;
        uint8_t* out = buffer + filled;
        uint32_t length;
        if (code < 256) {
            *out = static_cast<uint8_t>(code);
            length = 1;
        } else if (code < next) {
            length = table[code].length;
            uint64_t from = table[code].position;
            if (from >= s.bufferBase) {
                copyString(out, buffer + (from - s.bufferBase), length);
            } else { // its last copy has left the history: spell it out
                uint8_t* o = out + length;
                uint32_t walk = code;
                while (walk >= 256) {
                    if (o == out)
                        fail(Msg::DataBroken);
                    *--o = table[walk].suffix;
                    walk = table[walk].prefix;
                }
                if (o != out + 1)
                    fail(Msg::DataBroken);
                *--o = static_cast<uint8_t>(walk);
            }
        } else if (code == next) { // K-w-K: the previous string plus its own first byte
            uint32_t previousLength = table[previous].length;
            const uint8_t* from = buffer + (previousAt - s.bufferBase);
            copyString(out, from, previousLength);
            out[previousLength] = *from;
            length = previousLength + 1;
        } else {
            fail(Msg::DataBroken);
        }
        // The new entry is the previous string and this one's first byte,
        // which stand together where the previous string was written.
        if (next < tableSize) {
            table[next] = State::Entry{previousAt, table[previous].length + 1, static_cast<uint16_t>(previous), *out};
            ++next;
        }
        table[code].position = here;
        filled += length;
        previous = code;
        previousAt = here;
        if (here + length >= nextPoll) {
            nextPoll = here + length + kPollInterval;
            if (progress != nullptr)
                progress->set(static_cast<uint32_t>(here + length));
            if (cancel != nullptr && cancel->isSet())
                fail(Msg::Cancelled);
        }
    }
    flush(buffer + written, filled - written, progress, cancel, false);
    return true;
}

bool CompressArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    InputStream& in = *volume.stream;
    uint8_t m0 = in.readByte(), m1 = in.readByte();
    if (m0 != kMagic0 || m1 != kMagic1)
        fail(Msg::HeaderBroken);
    uint8_t flags = in.readByte();
    if (flags & kReservedMask)
        fail(Msg::ReservedField);
    ArchiveEntry entry;
    bool unusable = false;
    entry.name = derivedName(path, unusable);
    if (unusable)
        entry.flags = EntryFlag::NameUnusable;
    entry.packedSize = in.size();
    entry.method = flags;
    entry.dataOffset = kHeaderSize;
    entry.validFields = 0xE03;
    volume.addEntry(std::move(entry));

    addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
    return true;
}

EntryExtractor::MemberPlan CompressExtractor::planMember(const EntryData& data)
{
    MemberPlan plan;
    plan.decoder = &decoderFor(9, [] { return std::make_unique<LzwDecoder>(9); });
    plan.packedSize = data.entry.packedSize;
    plan.method = data.entry.method;
    plan.checkSize = false; // the size is known only once decoded
    return plan;
}

const FormatDescriptor kFormat = {
    .id = FormatId::Compress,
    .probe = probe,
    .createFactory = SimpleFormatFactory<CompressArchive, CompressExtractor>::create,
    .extensions = ".z.taz.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 30,
    .bySignature = ProbeMode::AtStart,
    .fixedMethod = "LZW",
    .wrapsOneFile = true,
};

} // namespace Lk::Compress
