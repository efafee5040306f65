// ARJ archives.
//
// Every header is a basic header (id 0x60 0xEA, a size of at most 2600, the
// fixed fields, the name and a second string, a CRC-32 over all of it)
// followed by extended headers that we skip. The first header of a file is
// the main header; a basic header of size 0 ends the archive. Listing reads
// headers and jumps over the members' data, never touching it.
//
// A member split over volumes is listed in each volume it touches: flagged
// as continuing in the first, as continued in the later ones. Extraction
// starts at the first part and walks on to the first entry of each next
// volume, appending to the same output; every part is checked against its
// own CRC and size.
#include "formats/arj/Arj.h"

#include "Application/Path.h"
#include "archive/Checksum.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "archive/VolumeName.h"
#include "formats/arj/ArjFastDecoder.h"
#include "formats/lzh/LhStaticDecoder.h"

#include <cstring>

namespace Lk::Arj {
namespace {

constexpr uint8_t kId0 = 0x60, kId1 = 0xEA;
constexpr char kStubText[] = "aRJsfX";

// Offsets in the basic header, counted from its first_hdr_size byte.
namespace Field {
constexpr unsigned FirstHeaderSize = 0, MinVersion = 2, HostOs = 3, Flags = 4, Method = 5, FileType = 6,
                   DateTime = 8, CompressedSize = 12, OriginalSize = 16, Crc = 20, FileMode = 26;
constexpr unsigned FixedEnd = 28; // the fixed part must reach at least this far
}

// Hosts whose access mode is the DOS attribute word.
bool hostStoresDosAttributes(uint8_t hostOs)
{
    return hostOs == 0 || hostOs == 5 || hostOs == 10 || hostOs == 11; // MS-DOS, OS/2, Windows 95, Windows NT
}

constexpr uint32_t kUnixOwnerWrite = 0200;

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The header test of the probe at one position.
bool headerAt(const uint8_t* bytes, uint32_t length, uint32_t at)
{
    if (length < at || length - at < 8)
        return false;
    const uint8_t* h = bytes + at;
    uint32_t size = le16(h + 2);
    if (size > kMaxHeaderSize || length - at < size + 8)
        return false;
    return Crc32::compute(h + 4, size) == le32(h + 4 + size);
}

// A NUL-terminated string inside [begin, end); the end of the range when there is no NUL.
std::string stringAt(const uint8_t* begin, const uint8_t* end, const uint8_t*& after)
{
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, static_cast<size_t>(end - begin)));
    const uint8_t* stop = nul ? nul : end;
    after = nul ? nul + 1 : end;
    return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(stop - begin));
}

class ArjFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<ArjArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<ArjExtractor>(); }
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<ArjFactory>(); }

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    result.startOffset = 0;
    if (headerAt(bytes, length, 0))
        return true;
    if (!searchAllowed)
        return false;
    uint32_t textAt = 0;
    if (!searchForward(bytes, std::min(length, kStubTextWindow), reinterpret_cast<const uint8_t*>(kStubText),
                       sizeof kStubText - 1, textAt))
        return false;
    static constexpr uint8_t kId[2] = {kId0, kId1};
    uint32_t window = std::min(length, kSearchWindow);
    for (uint32_t at = 0; searchForward(bytes, window, kId, 2, at); at += 2) {
        if (headerAt(bytes, length, at)) {
            result.startOffset = at;
            return true;
        }
    }
    return false;
}

std::string nextVolumeName(const std::string& fileName)
{
    size_t dot = findLastChar(fileName, '.');
    std::string stem = dot == npos ? fileName : fileName.substr(0, dot);
    const std::string a(1, letterInCaseOf(fileName, 'a')); // SET.ARJ is followed by SET.A01
    unsigned n = 0;
    if (!numericExtension(fileName, 2, n))
        return stem + "." + a + "01";
    ++n; // after 99 the tens digit runs past '9': a name no volume has
    return stem + "." + a + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// ---- listing -----------------------------------------------------------

bool ArjArchive::readHeader(InputStream& in)
{
    uint8_t id0 = in.readByte();
    uint8_t id1 = in.readByte();
    if (id0 != kId0 || id1 != kId1)
        fail(Msg::DataBroken);
    uint16_t size = in.readU16();
    if (size == 0)
        return false;
    if (size > kMaxHeaderSize)
        fail(Msg::HeaderBroken);
    m_header.resize(size + 4u);
    if (in.read(m_header.data(), size + 4u) != size + 4u)
        fail(Msg::CannotReadFile);
    if (Crc32::compute(m_header.data(), size) != le32(m_header.data() + size))
        fail(Msg::HeaderBroken);
    m_header.resize(size);
    uint8_t first = m_header[Field::FirstHeaderSize];
    if (first < Field::FixedEnd || first > size)
        fail(Msg::HeaderBroken);
    return true;
}

void ArjArchive::skipExtendedHeaders(InputStream& in)
{
    while (uint16_t size = in.readU16())
        in.skip(size + 4u);
}

ArchiveEntry ArjArchive::parseFileHeader(bool altNames) const
{
    const uint8_t* h = m_header.data();
    const uint8_t* end = h + m_header.size();
    const uint8_t* after = nullptr;
    std::string name = stringAt(h + h[Field::FirstHeaderSize], end, after);
    std::string second = stringAt(after, end, after);

    ArchiveEntry entry;
    // An archive that promises second names may still leave one empty (the
    // name had no other form): the stored name is then the only one.
    entry.name = replaceChar(altNames && !second.empty() ? second : name, '/', '\\');
    entry.packedSize = le32(h + Field::CompressedSize);
    entry.originalSize = le32(h + Field::OriginalSize);
    entry.crc = le32(h + Field::Crc);
    entry.method = h[Field::Method];
    dosTimeToFileTime(le32(h + Field::DateTime), entry.lastWriteTime);

    uint16_t mode = le16(h + Field::FileMode);
    if (hostStoresDosAttributes(h[Field::HostOs]))
        entry.attributes = mode;
    else if ((mode & kUnixOwnerWrite) == 0) // a Unix mode: only its write bit means something here
        entry.attributes = Attr::ReadOnly;
    if (h[Field::FileType] == Directory)
        entry.attributes |= Attr::Directory;

    uint8_t flags = h[Field::Flags];
    if (flags & HeaderFlag::Garbled)
        entry.flags |= EntryFlag::Encrypted | EntryFlag::Unsupported;
    if (h[Field::MinVersion] > 1)
        entry.flags |= EntryFlag::Unsupported;
    if (flags & HeaderFlag::Volume)
        entry.flags |= EntryFlag::ContinuesInNext;
    if (flags & HeaderFlag::ExtFile)
        entry.flags |= EntryFlag::ContinuedFromPrevious;

    entry.validFields = 0x1E9F;
    if (!altNames && !second.empty()) {
        entry.comment = second;
        entry.validFields |= EntryField::Comment;
    }
    return entry;
}

bool ArjArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    InputStream& in = *volume.stream;
    if (readHeader(in)) {
        if (m_header[Field::FileType] != MainHeader)
            fail(Msg::HeaderBroken);
        uint8_t mainFlags = m_header[Field::Flags];
        volume.formatValue = mainFlags;
        volume.validFields |= VolumeField::FormatValue;
        const uint8_t* after = nullptr;
        const uint8_t* end = m_header.data() + m_header.size();
        stringAt(m_header.data() + m_header[Field::FirstHeaderSize], end, after);
        std::string archiveComment = stringAt(after, end, after);
        if (comment.empty())
            comment = archiveComment;
        skipExtendedHeaders(in);

        bool altNames = (mainFlags & HeaderFlag::AltName) != 0;
        for (;;) {
            uint32_t headerOffset = in.position();
            if (!readHeader(in))
                break;
            skipExtendedHeaders(in);
            uint8_t type = m_header[Field::FileType];
            if (type != Binary && type != Text && type != Directory)
                continue; // labels and chapters: no entry, no data
            ArchiveEntry entry = parseFileHeader(altNames);
            entry.headerOffset = headerOffset;
            entry.dataOffset = in.position();
            in.skip(entry.packedSize);
            if (entry.flags & EntryFlag::ContinuedFromPrevious)
                volume.entries.push_back(std::move(entry)); // counted in the volume it starts in
            else
                volume.addEntry(std::move(entry));
        }
    }

    if (volume.lastEntryContinues())
        volume.setNextVolumeName(nextVolumeName(fileNamePart(path)));
    addVolume(std::move(volume), insertIndex);
    return true;
}

bool ArjArchive::isLastVolume()
{
    return !lastEntryContinues();
}

// ---- extraction --------------------------------------------------------

EntryExtractor::MemberPlan ArjExtractor::planMember(const EntryData& data)
{
    const ArchiveEntry& part = data.entry;
    if (part.flags & EntryFlag::Encrypted)
        fail(Msg::EncryptedUnsupported);
    MemberPlan plan;
    plan.method = part.method;
    switch (part.method) {
    case 0:
        plan.decoder = &decoderFor(kMethodStored, [] { return std::make_unique<CopyDecoder>(kMethodStored); });
        break;
    case 1:
    case 2:
    case 3: // one static Huffman method with three encoder settings: the LZH "-lh6-" decoder
        plan.method = kMethodHuffman;
        plan.decoder =
            &decoderFor(kMethodHuffman, [] { return std::make_unique<Lzh::LhStaticDecoder>(kMethodHuffman); });
        break;
    case 4:
        plan.decoder = &decoderFor(kMethodFast, [] { return std::make_unique<ArjFastDecoder>(kMethodFast); });
        break;
    default:
        fail(Msg::UnsupportedMethod);
    }
    plan.packedSize = part.packedSize;
    plan.size = part.originalSize;
    plan.checksum = MemberChecksum::Crc32;
    return plan;
}

void ArjExtractor::decodePart(ArchiveVolume& volume, const ArchiveEntry& part, OutputStream& output,
                              ProgressCounter* progress, CancelFlag* cancel)
{
    InputStream& in = *volume.stream;
    positionAt(in, part.dataOffset);
    MemberPlan plan = planMember({volume, part, in});
    plan.input = &in;
    Crc32 crc(0xFFFFFFFF);
    const uint32_t startLength = output.size();
    decodeMember(plan, output, crc, progress, cancel);
    checkCrc(crc.value(true), part, false);
    if (output.size() - startLength != part.originalSize)
        fail(Msg::SizeMismatch);
}

void ArjExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                               CancelFlag* cancel, const std::string* destPath)
{
    const ArchiveEntry* part = &entryAt(volumeIndex, entryIndex);
    if (part->flags & EntryFlag::Encrypted)
        fail(Msg::EncryptedUnsupported);
    if (!(part->flags & EntryFlag::ContinuesInNext)) {
        EntryExtractor::decodeEntry(volumeIndex, entryIndex, progress, cancel, destPath);
        return;
    }
    if (m_onVolume)
        m_onVolume(volumeAt(volumeIndex).path);
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    decodePart(volumeAt(volumeIndex), *part, *output, progress, cancel);
    while (part->flags & EntryFlag::ContinuesInNext) {
        ++volumeIndex;
        if (volumeIndex >= m_contents->volumes.size() || volumeAt(volumeIndex).entries.empty())
            fail(Msg::NextVolumeMissing);
        ArchiveVolume& next = volumeAt(volumeIndex);
        if (m_onVolume)
            m_onVolume(next.path);
        part = &next.entries.front();
        decodePart(next, *part, *output, progress, cancel);
    }
    finishOutput(*output);
}

namespace {

// The method column of a listing: "method0" (stored) to "method4".
std::string methodName(uint32_t method)
{
    return method <= 4 ? "method" + std::to_string(method) : "?";
}

} // namespace

const FormatDescriptor kFormat = {
    .id = FormatId::Arj,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".arj.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 110,
    .bySignature = ProbeMode::Search,
    .methodName = methodName,
};

} // namespace Lk::Arj
