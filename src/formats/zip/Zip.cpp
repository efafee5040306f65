// ZIP archives.
//
// The listing follows the central directory that the end-of-central-directory
// record points to; each local header is visited only to learn where the
// member's data begins. An archive with a program in front of it whose
// offsets were not adjusted is found by searching backwards for the central
// headers and taking the distance as the start correction.
//
// A name is UTF-8 when general-purpose bit 11 says so, or when an Info-ZIP
// Unicode Path extra field (0x7075) carries it for exactly the stored name
// (its CRC-32 matches). The other names are decided once for the archive:
// UTF-8 when they all read as UTF-8, else the code-page bytes they are.
//
// Members whose data overlap (several central entries pointing at one local
// header, a way to make a small file expand without end) are refused as a
// broken header.
#include "formats/zip/Zip.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Checksum.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "archive/ZipDecryptingInputStream.h"
#include "formats/zip/InflateDecoder.h"
#include "formats/zip/ZipDecoders.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace Lk::Zip {
namespace {

constexpr uint8_t kEndSignature[4] = {'P', 'K', 5, 6};
constexpr uint8_t kCentralSignature[4] = {'P', 'K', 1, 2};
constexpr uint32_t kEndSignatureWord = 0x06054B50, kCentralSignatureWord = 0x02014B50,
                   kLocalSignatureWord = 0x04034B50;
constexpr uint32_t kSearchWindow = 65536;

constexpr uint16_t kFlagEncrypted = 0x0001, kFlagDataDescriptor = 0x0008, kFlagUtf8 = 0x0800;
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint16_t kTagExtendedTimestamp = 0x5455, kTagNtfs = 0x000A, kTagUnicodePath = 0x7075;

// Fields of the end record that the listing uses.
struct EndRecord {
    uint16_t entryCount = 0;
    uint32_t centralOffset = 0;
    std::string comment;
};

std::string readText(InputStream& in, uint32_t length)
{
    std::string text(length, '\0');
    if (in.read(text.data(), length) != length)
        fail(Msg::CannotReadFile);
    return text;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

EndRecord readEndRecord(InputStream& in)
{
    uint8_t record[22];
    if (in.read(record, sizeof record) != sizeof record || le32(record) != kEndSignatureWord)
        fail(Msg::HeaderBroken);
    if (le16(record + 4) != 0)
        fail(Msg::MultiVolumeUnsupported);
    EndRecord end;
    end.entryCount = le16(record + 10);
    end.centralOffset = le32(record + 16);
    end.comment = readText(in, le16(record + 20));
    return end;
}

// Where the archive proper starts inside the file: 0 when the recorded
// offset already points at a central header, else the distance found by
// searching backwards for as many central headers as the directory holds.
uint32_t findStartCorrection(const BlockInputStream& in, uint32_t endPosition, const EndRecord& end)
{
    const uint8_t* base = in.base();
    if (end.centralOffset <= in.size() - 4 && le32(base + end.centralOffset) == kCentralSignatureWord)
        return 0;
    if (end.entryCount == 0 || endPosition == 0)
        return 0;
    uint32_t position = endPosition - 1;
    for (uint32_t i = 0; i < end.entryCount; ++i) {
        if (!searchBackward(base, in.size(), kCentralSignature, 4, position))
            return 0;
        if (i + 1 < end.entryCount) {
            if (position == 0)
                return 0;
            position -= 1; // the next hit must lie below this one
        }
    }
    return position >= end.centralOffset ? position - end.centralOffset : 0;
}

// The extra field blocks the program uses: Unix times, NTFS times and, when
// asked for, the Unicode path of the stored name.
void parseExtraField(const std::string& extra, ArchiveEntry& entry, const std::string* storedName = nullptr,
                     std::optional<std::string>* unicodePath = nullptr)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t left = extra.size();
    while (left >= 4) {
        uint16_t tag = le16(p), size = le16(p + 2);
        p += 4;
        left -= 4;
        if (size > left)
            break;
        if (tag == kTagExtendedTimestamp && size >= 1) {
            uint8_t present = p[0] & 7;
            if (size == 1 + 4 * std::popcount(present)) {
                const uint8_t* t = p + 1;
                if (present & 1) {
                    entry.lastWriteTime = unixTimeToFileTime(le32(t));
                    entry.validFields |= EntryField::LastWriteTime;
                    t += 4;
                }
                if (present & 2) {
                    entry.lastAccessTime = unixTimeToFileTime(le32(t));
                    entry.validFields |= EntryField::LastAccessTime;
                    t += 4;
                }
                if (present & 4) {
                    entry.creationTime = unixTimeToFileTime(le32(t));
                    entry.validFields |= EntryField::CreationTime;
                }
            }
        } else if (tag == kTagNtfs && size >= 32) {
            entry.lastWriteTime = le64(p + 8);
            entry.creationTime = le64(p + 24);
            entry.validFields |= EntryField::LastWriteTime | EntryField::CreationTime;
        } else if (tag == kTagUnicodePath && unicodePath && size > 5 && p[0] == 1 &&
                   le32(p + 1) == Crc32::compute(storedName->data(), storedName->size())) {
            *unicodePath = std::string(reinterpret_cast<const char*>(p + 5), size - 5);
        }
        p += size;
        left -= size;
    }
}

// A central entry as stored: its name and comment are converted once the
// encoding of the archive's names is known.
struct CentralEntry {
    ArchiveEntry entry;
    bool utf8 = false;        // the name: bit 11 or a matching Unicode path
    bool commentUtf8 = false; // the comment: bit 11 only
};

CentralEntry readCentralHeader(InputStream& in, uint32_t correction)
{
    uint8_t h[46];
    if (in.read(h, sizeof h) != sizeof h || le32(h) != kCentralSignatureWord)
        fail(Msg::HeaderBroken);
    uint8_t host = h[5];
    uint16_t flags = le16(h + 8);
    CentralEntry central;
    ArchiveEntry& entry = central.entry;
    entry.method = static_cast<uint32_t>(flags) << 16 | le16(h + 10);
    if (flags & kFlagEncrypted)
        entry.flags |= EntryFlag::Encrypted;
    dosTimeToFileTime(le32(h + 12), entry.lastWriteTime);
    entry.crc = le32(h + 16);
    entry.packedSize = le32(h + 20);
    entry.originalSize = le32(h + 24);
    uint16_t nameLength = le16(h + 28), extraLength = le16(h + 30), commentLength = le16(h + 32);
    if (host == kHostMsDos)
        entry.attributes = h[38] & 0x37;
    entry.dataOffset = le32(h + 42) + correction;
    entry.validFields = 0x0E9F | EntryField::Comment;
    if (host == kHostUnix && (le32(h + 38) >> 16) != 0) {
        entry.unixMode = (le32(h + 38) >> 16) & 07777;
        entry.validFields |= EntryField::UnixMode;
    }

    entry.name = readText(in, nameLength);
    std::string extra = readText(in, extraLength);
    entry.comment = readText(in, commentLength);
    std::optional<std::string> unicodePath;
    parseExtraField(extra, entry, &entry.name, &unicodePath);
    central.utf8 = central.commentUtf8 = (flags & kFlagUtf8) != 0;
    if (unicodePath && !central.utf8) {
        entry.name = std::move(*unicodePath);
        central.utf8 = true;
    }
    return central;
}

// The stored name and comment into the core: decoded, '/' made the separator.
// Unmarked ones are UTF-8 when the archive's names are.
void finishName(CentralEntry& central, bool namesAreUtf8)
{
    ArchiveEntry& entry = central.entry;
    if (central.utf8 || namesAreUtf8)
        entry.name = utf8ToCore(entry.name);
    if (central.commentUtf8 || namesAreUtf8)
        entry.comment = utf8ToCore(*entry.comment);
    entry.name = replaceChar(entry.name, '/', '\\');
    if (endsWithChar(entry.name, '\\'))
        entry.attributes |= Attr::Directory;
}

// Visits the local header: its method-and-time word, its extra field, and
// the start of the data after it.
void readLocalHeader(InputStream& in, ArchiveEntry& entry)
{
    in.seek(entry.dataOffset, SeekSet);
    uint8_t h[30];
    if (in.read(h, sizeof h) != sizeof h || le32(h) != kLocalSignatureWord)
        fail(Msg::HeaderBroken);
    entry.auxValue = le32(h + 8);
    entry.validFields |= EntryField::AuxValue;
    uint16_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    if (in.skip(nameLength) != nameLength)
        fail(Msg::CannotReadFile);
    parseExtraField(readText(in, extraLength), entry);
    entry.dataOffset = in.position();
}

// Each member's local header and data must lie apart from every other's.
void refuseOverlaps(const std::vector<ArchiveEntry>& entries, const std::vector<uint32_t>& headerStarts)
{
    std::vector<std::pair<uint32_t, uint64_t>> spans; // local header .. end of data
    spans.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // A Zip64 member keeps its size elsewhere; it fails on its own.
        uint32_t packed = entries[i].packedSize == 0xFFFFFFFF ? 0 : entries[i].packedSize;
        spans.emplace_back(headerStarts[i], uint64_t(entries[i].dataOffset) + packed);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            fail(Msg::HeaderBroken);
}

std::unique_ptr<Decoder> makeDecoder(uint16_t method)
{
    switch (method) {
    case 0:
        return std::make_unique<CopyDecoder>(0);
    case 1:
        return std::make_unique<ShrinkDecoder>(1);
    case 2:
    case 3:
    case 4:
    case 5:
        return std::make_unique<ReduceDecoder>(method);
    case 6:
        return std::make_unique<ImplodeDecoder>(6);
    case 8:
        return std::make_unique<InflateDecoder>(8, false);
    default:
        fail(Msg::UnsupportedMethod);
    }
}

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    uint32_t windowStart = length > kSearchWindow ? length - kSearchWindow : 0;
    uint32_t position = length - windowStart - 1;
    if (length < 4 || !searchBackward(bytes + windowStart, length - windowStart, kEndSignature, 4, position))
        return false;
    result.startOffset = windowStart + position;
    return true;
}

bool ZipArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume;
    auto file = std::make_unique<FileInputStream>(path);
    FileInputStream& in = *file;
    if (startOffset == 0) {
        ProbeResult found;
        if (!probe(in.base(), in.size(), true, found))
            fail(Msg::UnsupportedFormat);
        startOffset = found.startOffset;
    }
    in.seek(startOffset, SeekSet);
    EndRecord end = readEndRecord(in);
    m_startCorrection = findStartCorrection(in, startOffset, end);
    comment = end.comment;

    in.seek(static_cast<int64_t>(m_startCorrection) + end.centralOffset, SeekSet);
    std::vector<CentralEntry> central;
    StoredNameGuess guess;
    for (uint32_t i = 0; i < end.entryCount; ++i) {
        central.push_back(readCentralHeader(in, m_startCorrection));
        if (!central.back().utf8)
            guess.add(central.back().entry.name);
    }
    std::vector<uint32_t> headerStarts;
    for (CentralEntry& c : central) {
        finishName(c, guess.isUtf8());
        headerStarts.push_back(c.entry.dataOffset);
        readLocalHeader(in, c.entry);
        volume.addEntry(std::move(c.entry));
    }
    refuseOverlaps(volume.entries, headerStarts);

    volume.path = path;
    volume.formatValue = end.centralOffset;
    volume.stream = std::move(file);
    volume.validFields = VolumeField::FormatValue;
    addVolume(std::move(volume), insertIndex);
    return true;
}

EntryExtractor::MemberPlan ZipExtractor::planMember(const EntryData& data)
{
    const ArchiveEntry& entry = data.entry;
    uint16_t method = static_cast<uint16_t>(entry.method);
    MemberPlan plan;
    plan.decoder = &decoderFor(method, [method] { return makeDecoder(method); });
    plan.packedSize = entry.packedSize;
    plan.size = entry.originalSize;
    plan.method = entry.method;
    plan.checksum = MemberChecksum::Crc32;
    if (entry.flags & EntryFlag::Encrypted) {
        const std::string* password = this->password();
        if (password == nullptr)
            fail(Msg::PasswordRequired);
        bool descriptor = ((entry.method >> 16) & kFlagDataDescriptor) != 0;
        plan.filter = std::make_unique<ZipDecryptingInputStream>(data.input, *password,
                                                                 descriptor ? entry.auxValue : entry.crc);
        plan.input = plan.filter.get();
        plan.decrypted = true;
        // The encryption header is part of the packed size, not of the data.
        plan.packedSize = plan.packedSize > ZipDecryptingInputStream::kHeaderSize
                              ? plan.packedSize - ZipDecryptingInputStream::kHeaderSize
                              : 0;
    }
    return plan;
}

// A wrong password that passed the one-byte check decrypts to noise: say so
// rather than calling the data broken.
void ZipExtractor::decodeFailed(const MemberPlan& plan, const Exception::RuntimeError& error)
{
    if (plan.decrypted &&
        (error.code() == messageCode(Msg::DataBroken) || error.code() == messageCode(Msg::ReservedField)))
        fail(Msg::CrcErrorPassword);
}

namespace {

// The method column of a listing, from the method number of the header.
std::string methodName(uint32_t method)
{
    static constexpr const char* kNames[] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                             "Reduce4", "Implode", "?",       "Deflate", "Deflate64"};
    uint32_t number = method & 0xFFFF;
    return number < std::size(kNames) ? kNames[number] : number == 12 ? "BZip2" : "?";
}

} // namespace

const FormatDescriptor kFormat = {
    .id = FormatId::Zip,
    .probe = probe,
    .createFactory = SimpleFormatFactory<ZipArchive, ZipExtractor>::create,
    .extensions = ".zip.jar.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 70,
    .bySignature = ProbeMode::Search,
    .methodName = methodName,
};

} // namespace Lk::Zip
