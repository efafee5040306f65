// Gzip files.
//
// The header's optional fields are read in their fixed order (extra field,
// name, comment, header CRC); the deflate stream after them is decoded by
// the ZIP inflate decoder, which leaves the input on the trailer. Only the
// first member of a concatenation is decoded.
#include "formats/gzip/Gzip.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/zip/InflateDecoder.h"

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
    ArchiveVolume volume;
    volume.stream = std::make_unique<FileInputStream>(path);
    InputStream& in = *volume.stream;
    uint8_t id1 = in.readByte(), id2 = in.readByte();
    if (id1 != kId1 || (id2 != kId2 && id2 != kId2Old))
        fail(Msg::HeaderBroken);
    if (in.readByte() != kDeflate)
        fail(Msg::UnsupportedMethod);
    uint8_t flags = in.readByte();
    if (flags & kFlagsReserved)
        fail(Msg::ReservedField);

    ArchiveEntry entry;
    entry.validFields = 0xE03;
    uint32_t mtime = in.readU32();
    if (mtime != 0) {
        entry.lastWriteTime = unixTimeToFileTime(mtime);
        entry.validFields |= EntryField::LastWriteTime;
    }
    in.skip(2); // XFL, OS
    if (flags & kFlagExtra)
        in.skip(in.readU16());
    if (flags & kFlagName) {
        entry.name = readZeroTerminated(in);
    } else {
        bool unusable = false;
        entry.name = derivedName(path, unusable);
        if (unusable)
            entry.flags = EntryFlag::NameUnusable;
    }
    if (flags & kFlagComment) {
        entry.comment = readZeroTerminated(in);
        entry.validFields |= EntryField::Comment;
    }
    if (flags & kFlagHeaderCrc)
        in.skip(2);
    entry.dataOffset = in.position();
    entry.packedSize = in.remaining() > kTrailerSize ? in.remaining() - kTrailerSize : 0;
    volume.addEntry(std::move(entry));

    volume.path = path;
    volume.fileSize = in.size();
    volume.validFields = VolumeField::Path | VolumeField::FileSize | VolumeField::EntryCount |
                         VolumeField::Entries | VolumeField::Stream;
    insertVolume(std::move(volume), insertIndex);
    validFields &= ~ArchiveField::TotalOriginalSize;
    return true;
}

void GzipExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                CancelFlag* cancel, const std::string* destPath)
{
    EntryData data = beginEntry(volumeIndex, entryIndex);
    const ArchiveEntry& entry = data.entry;
    InputStream& in = data.input;
    Decoder& decoder = decoderFor(8, [] { return std::make_unique<Zip::InflateDecoder>(8, false); });
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    Crc32 crc(0xFFFFFFFF);
    decoder.init(&in, output.get(), &crc);
    decoder.decode(entry.packedSize, 0, 0, progress, cancel);
    decoder.finish();
    finishOutput(*output);
    if (in.readU32() != crc.value(true))
        fail(Msg::CrcError);
    if (in.readU32() != output->size())
        fail(Msg::SizeMismatch);
}

const FormatDescriptor kFormat = {
    .id = FormatId::Gzip,
    .probe = probe,
    .createFactory = SimpleFormatFactory<GzipArchive, GzipExtractor>::create,
    .extensions = ".gz.tgz.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 10,
    .bySignature = ProbeMode::AtStart,
};

} // namespace Lk::Gzip
