// LZH archives.
//
// An archive is a run of members, each a header followed by its packed data,
// ended by a zero header-size byte or by the end of the file. Three header
// layouts exist: level 0 (name in the base header, one checksum byte),
// level 1 (level 0 plus a chain of extended headers counted in the packed
// size) and level 2 (a fixed base header, everything else in extended
// headers, protected by a CRC-16 in the extended header of type 0). The
// listing reads every header whole into memory and parses it there, so no
// field is ever read outside its header.
#include "formats/lzh/Lzh.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Checksum.h"
#include "archive/Error.h"
#include "formats/lzh/LzhDecoders.h"

#include <algorithm>
#include <cstring>

namespace Lk::Lzh {
namespace {

// Offsets in the base header.
constexpr unsigned kSize = 0, kChecksum = 1, kMethodString = 2, kPackedSize = 7, kOriginalSize = 11,
                   kTime = 15, kLevel = 20, kNameLength = 21, kName = 22;
constexpr unsigned kLevel2Crc = 21, kLevel2OsId = 23, kLevel2BaseSize = 26;
constexpr unsigned kBaseFieldsSize = 20; // offsets 1..20, read before the level is known

// Extended header types.
constexpr uint8_t kExtHeaderCrc = 0x00, kExtFileName = 0x01, kExtDirectory = 0x02, kExtComment = 0x03,
                  kExtAttributes = 0x40, kExtWindowsTime = 0x41, kExtUnixPermission = 0x50;

constexpr uint8_t kOsUnix = 'U';
constexpr uint32_t kOwnerWrite = 0x80;
constexpr uint32_t kSearchLimit = 131072;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }
uint64_t u64(const uint8_t* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }

// LHA separates directories with 0xFF (level 2) or '/'; the core uses '\'.
std::string toCoreName(std::string name)
{
    for (char& c : name)
        if (c == '/' || static_cast<uint8_t>(c) == 0xFF)
            c = '\\';
    return name;
}

std::string bytesAt(const std::vector<uint8_t>& bytes, size_t offset, size_t count)
{
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset), count);
}

// Everything the extended headers say, gathered before it is applied.
struct Extensions {
    std::optional<std::string> name, directory, comment;
    uint32_t attributes = 0;
    std::optional<uint32_t> unixPermission;
    bool windowsTimes = false;
    FileTime creation = 0, lastWrite = 0, lastAccess = 0;
};

// The chain of extended headers starts with the size at `sizeOffset`.
Extensions readExtensions(const RawHeader& header, size_t sizeOffset)
{
    const std::vector<uint8_t>& b = header.bytes;
    Extensions ext;
    size_t at = sizeOffset;
    for (uint32_t size = u16(&b[at]); size != 0; size = u16(&b[at])) {
        // readHeader has checked that every extended header lies in the buffer.
        size_t type = at + 2, data = at + 3, dataSize = size - 3;
        switch (b[type]) {
        case kExtFileName:
            ext.name = bytesAt(b, data, dataSize);
            break;
        case kExtDirectory:
            ext.directory = bytesAt(b, data, dataSize);
            break;
        case kExtComment:
            ext.comment = bytesAt(b, data, dataSize);
            break;
        case kExtAttributes:
            if (dataSize >= 2)
                ext.attributes |= u16(&b[data]);
            break;
        case kExtWindowsTime:
            if (dataSize >= 24) {
                ext.windowsTimes = true;
                ext.creation = u64(&b[data]);
                ext.lastWrite = u64(&b[data + 8]);
                ext.lastAccess = u64(&b[data + 16]);
            }
            break;
        case kExtUnixPermission:
            if (dataSize >= 2)
                ext.unixPermission = u16(&b[data]);
            break;
        default:
            break;
        }
        at += size;
    }
    return ext;
}

} // namespace

uint32_t methodFromString(const uint8_t* m)
{
    if (m[0] != '-' || m[1] != 'l' || m[4] != '-')
        return Method::Unknown;
    if (m[2] == 'h') {
        if (m[3] >= '0' && m[3] <= '7')
            return Method::Lh0 + static_cast<uint32_t>(m[3] - '0');
        return m[3] == 'd' ? Method::Lhd : Method::Unknown;
    }
    if (m[2] == 'z') {
        if (m[3] == 's')
            return Method::Lzs;
        if (m[3] == '4')
            return Method::Lz4;
        if (m[3] == '5')
            return Method::Lz5;
    }
    return Method::Unknown;
}

HeaderRead readHeader(InputStream& in, RawHeader& header)
{
    if (in.remaining() == 0)
        return HeaderRead::End;
    uint32_t start = in.position();
    uint8_t h = in.readByte();
    if (h == 0)
        return HeaderRead::End;
    uint8_t base[kBaseFieldsSize + 1];
    base[0] = h;
    if (in.remaining() < kBaseFieldsSize)
        return HeaderRead::NotAHeader;
    in.read(base + 1, kBaseFieldsSize);
    if (methodFromString(base + kMethodString) == Method::Unknown)
        return HeaderRead::NotAHeader;
    unsigned level = base[kLevel];
    if (level > 2)
        return HeaderRead::NotAHeader;
    // The size byte of a level-2 header is the low byte of a 16-bit size, so
    // the lower bound applies to levels 0 and 1 only.
    if (level != 2 && h <= kName)
        return HeaderRead::NotAHeader;

    uint32_t total = level == 2 ? kLevel2BaseSize : h + 2u;
    header.level = level;
    header.extendedSize = 0;
    header.crcPosition = -1;
    if (level != 0) {
        // Walk the chain of extended headers to learn the whole length.
        uint32_t sizeOffset = total - 2;
        if (in.remaining() < sizeOffset - (kBaseFieldsSize + 1))
            return HeaderRead::NotAHeader;
        in.skip(sizeOffset - (kBaseFieldsSize + 1));
        for (;;) {
            if (in.remaining() < 2)
                return HeaderRead::NotAHeader;
            uint32_t size = in.readU16();
            if (size == 0)
                break;
            if (size < 3 || in.remaining() < size - 2)
                return HeaderRead::NotAHeader;
            uint8_t type = in.readByte();
            if (type == kExtHeaderCrc && size >= 5)
                header.crcPosition = total + 1;
            in.skip(size - 3);
            total += size;
            header.extendedSize += size;
        }
    }
    if (level == 2) {
        // LHA pads a level-2 header by one byte when its size would end in a
        // zero byte; the size field then counts the pad.
        uint32_t stated = u16(base);
        if (stated == total + 1)
            total = stated;
    }
    in.seek(start, SeekSet);
    if (in.remaining() < total)
        return HeaderRead::NotAHeader;
    header.bytes.resize(total);
    in.read(header.bytes.data(), total);
    return HeaderRead::Header;
}

bool headerCheckPasses(const RawHeader& header)
{
    const std::vector<uint8_t>& b = header.bytes;
    if (header.level != 2) {
        uint32_t h = b[kSize];
        uint8_t sum = 0;
        for (uint32_t i = 2; i < h + 2; ++i)
            sum = static_cast<uint8_t>(sum + b[i]);
        return sum == b[kChecksum];
    }
    if (header.crcPosition < 0)
        return false;
    std::vector<uint8_t> copy = b;
    size_t at = static_cast<size_t>(header.crcPosition);
    uint16_t stored = u16(&copy[at]);
    copy[at] = copy[at + 1] = 0;
    return Crc16::compute(copy.data(), copy.size()) == stored;
}

ArchiveEntry parseHeader(const RawHeader& header)
{
    const std::vector<uint8_t>& b = header.bytes;
    ArchiveEntry entry;
    entry.method = methodFromString(&b[kMethodString]);
    entry.packedSize = u32(&b[kPackedSize]);
    entry.originalSize = u32(&b[kOriginalSize]);
    entry.validFields = 0x0E1F | EntryField::HeaderOffset;
    uint32_t time = u32(&b[kTime]);
    std::string name;
    Extensions ext;
    bool hasOsId = false;
    if (header.level == 2) {
        entry.lastWriteTime = unixTimeToFileTime(time);
        entry.crc = u16(&b[kLevel2Crc]);
        entry.auxValue = b[kLevel2OsId];
        hasOsId = true;
        entry.validFields |= EntryField::Crc;
        ext = readExtensions(header, kLevel2BaseSize - 2);
    } else {
        uint32_t h = b[kSize];
        uint32_t n = b[kNameLength];
        if (kName + n > h + 2u)
            fail(Msg::HeaderBroken);
        name = bytesAt(b, kName, n);
        FileTime local = 0;
        dosTimeToFileTime(time, local);
        entry.lastWriteTime = local;
        if (h >= n + kName) {
            entry.crc = u16(&b[kName + n]);
            entry.validFields |= EntryField::Crc;
        }
        if (header.level == 1) {
            if (h > n + kName + 2u) {
                entry.auxValue = b[kName + n + 2];
                hasOsId = true;
            }
            if (header.extendedSize > entry.packedSize)
                fail(Msg::HeaderBroken);
            entry.packedSize -= header.extendedSize;
            ext = readExtensions(header, h);
        }
    }
    if (hasOsId)
        entry.validFields |= EntryField::AuxValue;
    if (ext.name)
        name = *ext.name;
    if (ext.directory) {
        std::string directory = toCoreName(*ext.directory);
        if (!name.empty() && !directory.empty() && !endsWithChar(directory, '\\'))
            directory += '\\';
        name = directory + name;
    }
    entry.name = toCoreName(name);
    if (entry.name.empty())
        fail(Msg::HeaderBroken);
    if (entry.method == Method::Lhd)
        entry.attributes |= Attr::Directory;
    entry.attributes |= ext.attributes;
    if (ext.unixPermission && entry.auxValue == kOsUnix && (*ext.unixPermission & kOwnerWrite) == 0)
        entry.attributes |= Attr::ReadOnly;
    if (ext.unixPermission) {
        entry.unixMode = *ext.unixPermission & 07777;
        entry.validFields |= EntryField::UnixMode;
    }
    if (ext.windowsTimes) {
        entry.creationTime = ext.creation;
        entry.lastWriteTime = ext.lastWrite;
        entry.lastAccessTime = ext.lastAccess;
        entry.validFields |= EntryField::CreationTime | EntryField::LastAccessTime;
    }
    if (ext.comment) {
        entry.comment = ext.comment;
        entry.validFields |= EntryField::Comment;
    }
    return entry;
}

// What the name says once it is decoded: a trailing separator makes a
// directory, a directory entry "link|target" a symbolic link.
void finishName(ArchiveEntry& entry, bool utf8)
{
    if (utf8) {
        entry.name = utf8ToCore(entry.name);
        if (entry.comment)
            entry.comment = utf8ToCore(*entry.comment);
    }
    if (endsWithChar(entry.name, '\\'))
        entry.attributes |= Attr::Directory;
    if (entry.method == Method::Lhd && findChar(entry.name, '|') != npos)
        entry.flags = EntryFlag::Unsupported | EntryFlag::SymbolicLink;
}

bool isLzhAt(const uint8_t* bytes, uint32_t length)
{
    MemoryInputStream in(bytes, length);
    RawHeader header;
    return readHeader(in, header) == HeaderRead::Header && headerCheckPasses(header);
}

bool findLzh(const uint8_t* bytes, uint32_t length, bool searchAllowed, uint32_t& startOffset)
{
    startOffset = 0;
    if (isLzhAt(bytes, length))
        return true;
    if (!searchAllowed)
        return false;
    static const uint8_t kMark[] = {'-', 'l'};
    uint32_t limit = std::min(length, kSearchLimit);
    for (uint32_t from = 2; from < limit;) {
        uint32_t hit = 0;
        if (!searchForward(bytes + from, limit - from, kMark, 2, hit))
            return false;
        uint32_t p = from + hit;
        if (isLzhAt(bytes + p - 2, length - (p - 2))) {
            startOffset = p - 2;
            return true;
        }
        from = p + 2;
    }
    return false;
}

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    return findLzh(bytes, length, searchAllowed, result.startOffset);
}

bool LzhArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    InputStream& in = *volume.stream;
    RawHeader header;
    for (;;) {
        uint32_t headerOffset = in.position();
        HeaderRead read = readHeader(in, header);
        if (read == HeaderRead::End)
            break;
        if (read == HeaderRead::NotAHeader)
            fail(Msg::DataBroken);
        if (!headerCheckPasses(header))
            fail(Msg::HeaderBroken);
        ArchiveEntry entry = parseHeader(header);
        entry.headerOffset = headerOffset;
        entry.dataOffset = headerOffset + static_cast<uint32_t>(header.bytes.size());
        uint64_t next = uint64_t(entry.dataOffset) + entry.packedSize;
        volume.addEntry(std::move(entry));
        // A member whose data reaches the end of the file (or, truncated,
        // beyond it) is the last one.
        if (next >= in.size())
            break;
        in.seek(static_cast<int64_t>(next), SeekSet);
    }
    // Names carry no mark of their encoding: one decision for the archive.
    StoredNameGuess guess;
    for (const ArchiveEntry& entry : volume.entries)
        guess.add(entry.name);
    for (ArchiveEntry& entry : volume.entries)
        finishName(entry, guess.isUtf8());
    addVolume(std::move(volume), insertIndex);
    return true;
}

EntryExtractor::MemberPlan LzhExtractor::planMember(const EntryData& data)
{
    const ArchiveEntry& entry = data.entry;
    MemberPlan plan;
    plan.decoder = &decoderFor(entry.method, [&] { return makeDecoder(entry.method); });
    plan.packedSize = entry.packedSize;
    // Stored data is copied from the member only; a packed size below the
    // original size then shows as a size (or CRC) error, not as bytes of the
    // next member.
    bool stored = entry.method == Method::Lh0 || entry.method == Method::Lz4;
    plan.size = stored ? std::min(entry.originalSize, entry.packedSize) : entry.originalSize;
    plan.method = entry.method;
    if (entry.validFields & EntryField::Crc)
        plan.checksum = MemberChecksum::Crc16;
    return plan;
}

namespace {

// The method column of a listing: the method's name as its header spells it.
std::string methodName(uint32_t method)
{
    static constexpr const char* kNames[] = {"?",     "-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                                             "-lh6-", "-lh7-", "-lhd-", "-lzs-", "-lz4-", "-lz5-"};
    return method < std::size(kNames) ? kNames[method] : "?";
}

} // namespace

const FormatDescriptor kFormat = {
    .id = FormatId::Lzh,
    .probe = probe,
    .createFactory = SimpleFormatFactory<LzhArchive, LzhExtractor>::create,
    .extensions = ".lzh.lzs.lha.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 60,
    .bySignature = ProbeMode::Search,
    .methodName = methodName,
};

} // namespace Lk::Lzh
