// Tar archives.
//
// A tar file is a run of 512-byte blocks: a header block, the member's data
// padded to whole blocks, the next header, and so on, until an all-zero
// block. Only the header fields a Windows extractor can use are read; GNU
// extension headers ('D'..'V': long names, sparse files, volume labels) are
// refused as a whole rather than misread. Data is copied, there is no
// checksum over it.
#include "formats/tar/Tar.h"

#include "Application/Path.h"
#include "archive/Decoder.h"
#include "archive/Error.h"

#include <cstring>

namespace Lk::Tar {
namespace {

// Header field offsets.
constexpr unsigned kName = 0, kNameWidth = 100;
constexpr unsigned kMode = 100, kSize = 124, kMtime = 136;
constexpr unsigned kChksum = 148, kChksumWidth = 8;
constexpr unsigned kTypeflag = 156;
constexpr unsigned kLinkname = 157, kLinknameWidth = 100;
constexpr unsigned kMagic = 257, kMagicWidth = 8;
constexpr unsigned kPrefix = 345, kPrefixWidth = 155;
constexpr unsigned kGnuAtime = 345, kGnuCtime = 357;

constexpr uint32_t kOwnerWrite = 0200;

std::string textField(const uint8_t* block, unsigned offset, unsigned width)
{
    const char* start = reinterpret_cast<const char*>(block + offset);
    return std::string(start, strnlen(start, width));
}

uint32_t octalOrFail(const uint8_t* block, unsigned offset, unsigned width)
{
    uint32_t value = 0;
    if (!readOctal(block + offset, width, value))
        fail(Msg::HeaderBroken);
    return value;
}

// One header block into an entry; the data offset is filled by the caller.
ArchiveEntry parseHeader(const uint8_t* block)
{
    ArchiveEntry entry;
    uint8_t type = block[kTypeflag];
    if (type >= 'D' && type <= 'V')
        fail(Msg::UnsupportedFormat);

    std::string name = textField(block, kName, kNameWidth);
    if (type == '1' || type == '2') {
        name += '|';
        name += textField(block, kLinkname, kLinknameWidth);
    }

    uint32_t mode = octalOrFail(block, kMode, 8);
    uint32_t size = octalOrFail(block, kSize, 12);
    uint32_t mtime = octalOrFail(block, kMtime, 12);

    entry.originalSize = size;
    entry.packedSize = size % kBlockSize == 0 ? size : size + (kBlockSize - size % kBlockSize);
    entry.lastWriteTime = unixTimeToFileTime(mtime);
    entry.method = type;
    if ((mode & kOwnerWrite) == 0)
        entry.attributes |= Attr::ReadOnly;
    entry.validFields = 0x1E1F;
    entry.unixMode = mode & 07777;
    entry.validFields |= EntryField::UnixMode;

    std::string magic = textField(block, kMagic, kMagicWidth);
    if (magic == "ustar  ") {
        uint32_t ctime = octalOrFail(block, kGnuCtime, 12);
        uint32_t atime = octalOrFail(block, kGnuAtime, 12);
        if (ctime != 0 || atime != 0) {
            entry.creationTime = unixTimeToFileTime(ctime);
            entry.lastAccessTime = unixTimeToFileTime(atime);
            entry.validFields |= EntryField::CreationTime | EntryField::LastAccessTime;
        }
    } else if (magic == "ustar") {
        std::string prefix = textField(block, kPrefix, kPrefixWidth);
        if (!prefix.empty()) {
            std::string joined = replaceChar(prefix, '/', '\\');
            joined += '\\';
            joined += name;
            name = std::move(joined);
        }
    }
    entry.name = replaceChar(name, '/', '\\');
    if (endsWithChar(entry.name, '\\') || type == '5') {
        entry.attributes |= Attr::Directory;
        entry.method = '5';
    }
    if (type == '1')
        entry.flags = EntryFlag::HardLink;
    else if (type == '2')
        entry.flags = EntryFlag::SymbolicLink;
    return entry;
}

// Old tars write the size of the linked file into a hard link's header but
// store no data after it; pax archives may store data. The data is there
// only when it fits in the file and the block after the header is not itself
// a header or an end block.
bool hardLinkHasData(const InputStream& in, uint32_t size)
{
    if (size == 0 || in.remaining() < size)
        return false;
    const uint8_t* next = in.contiguous();
    return next == nullptr || in.remaining() < kBlockSize || testHeader(next) == HeaderKind::NotAHeader;
}

} // namespace

bool readOctal(const uint8_t* field, unsigned width, uint32_t& value)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint8_t c = field[i];
        if (c >= '0' && c <= '7')
            v = (v << 3) + (c - '0');
        else if (c != ' ' && c != 0)
            return false;
    }
    value = v;
    return true;
}

HeaderKind testHeader(const uint8_t* block)
{
    int64_t unsignedSum = 0, signedSum = 0;
    for (unsigned i = 0; i < kBlockSize; ++i) {
        unsignedSum += block[i];
        signedSum += static_cast<int8_t>(block[i]);
    }
    for (unsigned i = kChksum; i < kChksum + kChksumWidth; ++i) {
        unsignedSum -= block[i];
        signedSum -= static_cast<int8_t>(block[i]);
    }
    unsignedSum += 256;
    signedSum += 256;
    if (unsignedSum == 256)
        return HeaderKind::EndOfArchive;
    uint32_t stored = 0;
    if (!readOctal(block + kChksum, kChksumWidth, stored))
        return HeaderKind::NotAHeader;
    return (stored == unsignedSum || stored == signedSum) ? HeaderKind::Valid : HeaderKind::NotAHeader;
}

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    result.startOffset = 0;
    return length >= kBlockSize && testHeader(bytes) != HeaderKind::NotAHeader;
}

bool TarArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume;
    volume.stream = std::make_unique<FileInputStream>(path);
    InputStream& in = *volume.stream;
    uint8_t block[kBlockSize];
    while (in.remaining() != 0) {
        if (in.remaining() < kBlockSize)
            fail(Msg::HeaderBroken);
        if (in.read(block, kBlockSize) != kBlockSize)
            fail(Msg::CannotReadFile);
        HeaderKind kind = testHeader(block);
        if (kind == HeaderKind::EndOfArchive || block[kName] == 0)
            break;
        if (kind == HeaderKind::NotAHeader)
            fail(Msg::HeaderBroken);
        ArchiveEntry entry = parseHeader(block);
        entry.dataOffset = in.position();
        entry.headerOffset = entry.dataOffset - kBlockSize;
        uint32_t dataSize = entry.originalSize;
        if (block[kTypeflag] == '1' && !hardLinkHasData(in, dataSize))
            dataSize = 0;
        for (uint32_t left = dataSize; left != 0;) {
            if (in.skip(kBlockSize) < kBlockSize)
                fail(Msg::DataBroken);
            left -= std::min(left, kBlockSize);
        }
        volume.addEntry(std::move(entry));
    }
    volume.path = path;
    volume.fileSize = in.size();
    volume.validFields = VolumeField::Path | VolumeField::FileSize | VolumeField::OriginalSize |
                         VolumeField::EntryCount | VolumeField::Entries | VolumeField::Stream;
    insertVolume(std::move(volume), insertIndex);
    return true;
}

void TarExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                               CancelFlag* cancel, const std::string* destPath)
{
    EntryData data = beginEntry(volumeIndex, entryIndex);
    Decoder& decoder = decoderFor(0, [] { return std::make_unique<CopyDecoder>(0); });
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    NullChecksum checksum;
    decoder.init(&data.input, output.get(), &checksum);
    decoder.decode(data.entry.packedSize, data.entry.originalSize, data.entry.method, progress, cancel);
    decoder.finish();
    finishOutput(*output);
    checkSize(*output, data.entry);
}

const FormatDescriptor kFormat = {FormatId::Tar, probe, SimpleFormatFactory<TarArchive, TarExtractor>::create};

} // namespace Lk::Tar
