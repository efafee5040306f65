// Gzip files.
//
// The header's optional fields are read in their fixed order (extra field,
// name, comment, header CRC); the deflate stream after them is decoded by
// the ZIP inflate decoder, which leaves the input on the trailer. A file may
// hold several members one after the other (cat a.gz b.gz, bgzip, parallel
// compressors): each is decoded in turn into the same output and checked
// against its own trailer, its length modulo 2^32 as the format defines it.
#include "formats/gzip/Gzip.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/zip/InflateDecoder.h"

#include <optional>

namespace Lk::Gzip {
namespace {

constexpr uint8_t kId1 = 0x1F, kId2 = 0x8B, kId2Old = 0x9E, kDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
                  kFlagsReserved = 0xE0;
constexpr uint32_t kTrailerSize = 8;

// Bytes up to a NUL (dropped) or the end of the input.
std::string readZeroTerminated(InputStream& in)
{
    std::string text;
    while (in.remaining() != 0) {
        char c = static_cast<char>(in.readByte());
        if (c == '\0')
            break;
        text += c;
    }
    return text;
}

// The fields of a member header after ID1 and ID2.
struct MemberHeader {
    uint32_t mtime = 0;
    bool hasName = false;
    std::string name;
    std::optional<std::string> comment;
};

// Reads CM, FLG and the fields they announce; the input is left on the deflate data.
MemberHeader readHeaderFields(InputStream& in)
{
    if (in.readByte() != kDeflate)
        fail(Msg::UnsupportedMethod);
    uint8_t flags = in.readByte();
    if (flags & kFlagsReserved)
        fail(Msg::ReservedField);
    MemberHeader header;
    header.mtime = in.readU32();
    in.skip(2); // XFL, OS
    if (flags & kFlagExtra)
        in.skip(in.readU16());
    if (flags & kFlagName) {
        header.hasName = true;
        header.name = readZeroTerminated(in);
    }
    if (flags & kFlagComment)
        header.comment = readZeroTerminated(in);
    if (flags & kFlagHeaderCrc)
        in.skip(2);
    return header;
}

bool isIdentifier(uint8_t id1, uint8_t id2) { return id1 == kId1 && (id2 == kId2 || id2 == kId2Old); }

// The CRC-32 of one member's output and its length, counted past 4 GiB.
class MemberCheck : public Checksum {
public:
    void update(const void* buffer, size_t count) override
    {
        m_crc.update(buffer, count);
        m_bytes += count;
    }
    uint32_t value(bool inverted) const override { return m_crc.value(inverted); }
    uint32_t lengthModulo32() const { return static_cast<uint32_t>(m_bytes); }

private:
    Crc32 m_crc{0xFFFFFFFF};
    uint64_t m_bytes = 0;
};

// After a member's trailer: true, with the input on the next member's
// deflate data, when the next bytes begin a gzip header; anything else
// after a member (padding, garbage) is left unread.
bool nextMember(InputStream& in)
{
    if (in.remaining() < 3)
        return false;
    const uint32_t next = in.position();
    uint8_t id1 = in.readByte(), id2 = in.readByte();
    if (!isIdentifier(id1, id2)) {
        in.seek(next, SeekSet);
        return false;
    }
    readHeaderFields(in);
    return true;
}

} // namespace

bool endsWithTarSuffix(const std::string& stem)
{
    if (stem.size() <= 4)
        return false;
    size_t i = 0; // the suffix must start on a character, not on a trail byte
    while (i < stem.size() - 4)
        i += charLength(stem, i);
    return i == stem.size() - 4 && toLowerAscii(stem.substr(i)) == "_tar";
}

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    result.startOffset = 0;
    return length >= 3 && bytes[0] == kId1 && (bytes[1] == kId2 || bytes[1] == kId2Old) && bytes[2] == kDeflate;
}

std::string derivedName(const std::string& archivePath, bool& nameUnusable)
{
    std::string fileName = fileNamePart(archivePath);
    std::string extension = toLowerAscii(extensionPart(fileName, false));
    std::string stem = removeExtension(fileName);
    nameUnusable = false;
    if (extension == "tgz")
        return stem + ".tar";
    if (extension == "gz" || extension == "z") {
        if (endsWithTarSuffix(stem))
            return stem.substr(0, stem.size() - 4) + ".tar";
        return stem;
    }
    nameUnusable = true;
    return fileName + ".gunzipped";
}

bool GzipArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    InputStream& in = *volume.stream;
    uint8_t id1 = in.readByte(), id2 = in.readByte();
    if (!isIdentifier(id1, id2))
        fail(Msg::HeaderBroken);
    MemberHeader header = readHeaderFields(in);

    ArchiveEntry entry;
    entry.validFields = 0xE03;
    if (header.mtime != 0) {
        entry.lastWriteTime = unixTimeToFileTime(header.mtime);
        entry.validFields |= EntryField::LastWriteTime;
    }
    if (header.hasName) {
        entry.name = std::move(header.name);
    } else {
        bool unusable = false;
        entry.name = derivedName(path, unusable);
        if (unusable)
            entry.flags = EntryFlag::NameUnusable;
    }
    if (header.comment) {
        entry.comment = std::move(header.comment);
        entry.validFields |= EntryField::Comment;
    }
    entry.dataOffset = in.position();
    entry.packedSize = in.remaining() > kTrailerSize ? in.remaining() - kTrailerSize : 0;
    volume.addEntry(std::move(entry));

    addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
    return true;
}

EntryExtractor::MemberPlan GzipExtractor::planMember(const EntryData& data)
{
    MemberPlan plan;
    plan.decoder = &decoderFor(8, [] { return std::make_unique<Zip::InflateDecoder>(8, false); });
    plan.packedSize = data.entry.packedSize;
    plan.checkSize = false; // each member's trailer holds its length
    return plan;
}

// The members one after another, each checked against its own trailer.
void GzipExtractor::decodeMember(MemberPlan& plan, OutputStream& output, Checksum&, ProgressCounter* progress,
                                 CancelFlag* cancel)
{
    InputStream& in = *plan.input;
    Decoder& decoder = *plan.decoder;
    uint32_t packedSize = plan.packedSize;
    for (bool first = true;; first = false) {
        MemberCheck check;
        OutputChecksumScope checked(output);
        decoder.init(&in, &output, &check);
        // Later members count on from the first: the bar follows the file.
        decoder.decode(packedSize, 0, 0, first ? progress : nullptr, cancel);
        decoder.finish();
        checked.settle();
        if (progress != nullptr && !first)
            progress->set(in.position());
        const uint32_t storedCrc = in.readU32(), storedLength = in.readU32();
        if (storedCrc != check.value(true) || storedLength != check.lengthModulo32()) {
            finishOutput(output); // what was decoded stays written
            fail(storedCrc != check.value(true) ? Msg::CrcError : Msg::SizeMismatch);
        }
        if (!nextMember(in))
            break;
        packedSize = in.remaining() > kTrailerSize ? in.remaining() - kTrailerSize : 0;
        decoder.reset();
        if (progress != nullptr) {
            if (first)
                progress->start(in.size());
            progress->set(in.position());
        }
    }
}

const FormatDescriptor kFormat = {
    .id = FormatId::Gzip,
    .probe = probe,
    .createFactory = SimpleFormatFactory<GzipArchive, GzipExtractor>::create,
    .extensions = ".gz.tgz.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 10,
    .bySignature = ProbeMode::AtStart,
    .fixedMethod = "Deflate",
    .wrapsOneFile = true,
};

} // namespace Lk::Gzip
