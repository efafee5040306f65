// Compress (.Z) files.
//
// The LZW stream starts with 9-bit codes and widens them by one bit each time
// the table outgrows the current width, up to the maximum of the header. The
// compressor writes codes in groups of eight (a group is exactly `width`
// bytes) and starts a new group after a width change or a CLEAR, so the
// decoder skips to the end of the group at those points. Strings are built
// backwards on a stack from the prefix chain and copied out as a block.
#include "formats/compress/Compress.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/gzip/Gzip.h"

#include <cstring>
#include <vector>

namespace Lk::Compress {
namespace {

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x9D;
constexpr uint8_t kMaxBitsMask = 0x1F, kReservedMask = 0x60, kBlockMode = 0x80;
constexpr uint32_t kHeaderSize = 3;
constexpr uint32_t kOutputSize = 32768;
constexpr uint32_t kClear = 256;
constexpr uint32_t kRoot = 0xFFFFFFFF; // prefix of the single-byte strings 0..255

class CompressFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<CompressArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<CompressExtractor>(); }
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<CompressFactory>(); }

} // namespace

struct LzwDecoder::State {
    std::vector<uint32_t> prefix;
    std::vector<uint8_t> suffix;
    std::vector<uint8_t> stack;
    uint8_t output[kOutputSize];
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
    s.prefix.assign(tableSize, kRoot);
    s.suffix.resize(tableSize);
    s.stack.resize(tableSize);
    for (uint32_t c = 0; c < 256; ++c)
        s.suffix[c] = static_cast<uint8_t>(c);

    const uint32_t inputBytes = m_input->remaining();
    m_produced = 0;
    if (progress != nullptr)
        progress->start(inputBytes);
    LsbBitReader in(*m_input, inputBytes);
    uint64_t bitsLeft = uint64_t(inputBytes) * 8, sinceReset = 0;
    unsigned width = 9;
    uint32_t limit = 511, next = blockMode ? 257 : 256;
    uint32_t previous = kRoot;
    uint8_t first = 0;
    uint32_t filled = 0;
    uint8_t* const stackEnd = s.stack.data() + tableSize;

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

    while (bitsLeft >= width) {
        if (next > limit && width < maxBits) {
            if (!align())
                break;
            ++width;
            limit = (1u << width) - 1;
            if (bitsLeft < width)
                break;
        }
        uint32_t code = in.read(width);
        bitsLeft -= width;
        sinceReset += width;
        if (previous == kRoot) { // the first code is a byte
            if (code > 0xFF)
                fail(Msg::DataBroken);
            s.output[filled++] = static_cast<uint8_t>(code);
            previous = code;
            first = static_cast<uint8_t>(code);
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
        if (code > next)
            fail(Msg::DataBroken);
        uint8_t* top = stackEnd;
        uint32_t walk = code;
        if (code == next) { // K-w-K: the previous string plus its own first byte
            *--top = first;
            walk = previous;
        }
        while (s.prefix[walk] != kRoot) {
            if (top == s.stack.data())
                fail(Msg::DataBroken);
            *--top = s.suffix[walk];
            walk = s.prefix[walk];
        }
        if (top == s.stack.data())
            fail(Msg::DataBroken);
        *--top = s.suffix[walk];
        first = *top;

        for (uint32_t length = static_cast<uint32_t>(stackEnd - top); length != 0;) {
            uint32_t piece = std::min(length, kOutputSize - filled);
            std::memcpy(s.output + filled, top, piece);
            filled += piece;
            top += piece;
            length -= piece;
            if (filled == kOutputSize) {
                flush(s.output, filled, progress, cancel, true);
                filled = 0;
            }
        }
        if (next < tableSize) {
            s.prefix[next] = previous;
            s.suffix[next] = first;
            ++next;
        }
        previous = code;
    }
    flush(s.output, filled, progress, cancel, false);
    return true;
}

bool CompressArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume;
    volume.stream = std::make_unique<FileInputStream>(path);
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

    volume.path = path;
    volume.fileSize = in.size();
    volume.validFields = VolumeField::Path | VolumeField::FileSize | VolumeField::EntryCount |
                         VolumeField::Entries | VolumeField::Stream;
    insertVolume(std::move(volume), insertIndex);
    validFields &= ~ArchiveField::TotalOriginalSize;
    return true;
}

void CompressExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                    CancelFlag* cancel, const std::string* destPath)
{
    ArchiveVolume& volume = volumeAt(volumeIndex);
    const ArchiveEntry& entry = entryAt(volumeIndex, entryIndex);
    if (m_onVolume)
        m_onVolume(volume.path);
    volume.stream->seek(entry.dataOffset, SeekSet);
    Decoder& decoder = decoderFor(9, [] { return std::make_unique<LzwDecoder>(9); });
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    NullChecksum checksum;
    decoder.init(volume.stream.get(), output.get(), &checksum);
    decoder.decode(entry.packedSize, 0, entry.method, progress, cancel);
    decoder.finish();
    finishOutput(*output);
}

const FormatDescriptor kFormat = {FormatId::Compress, probe, createFactory};

} // namespace Lk::Compress
