// Tar archives.
//
// A tar file is a run of 512-byte blocks: a header block, the member's data
// padded to whole blocks, the next header, and so on, until an all-zero
// block. Only the header fields a Windows extractor can use are read. Member
// data is copied, there is no checksum over it.
//
// Extension headers describe the member after them and are never members of
// their own: pax records ('x' for the next member, 'g' for the rest of the
// archive; path, linkpath, size and mtime are used), GNU long names and long
// link names ('L', 'K'). GNU volume labels ('V') are skipped; GNU
// multi-volume and sparse members ('M', 'S', and pax sparse records) are
// listed as members that cannot be decoded. The other GNU types 'D'..'V' are
// refused as a whole rather than misread.
//
// Stored names carry no encoding mark, except pax paths, which are UTF-8.
// The others are decided once for the archive (TextCodec.h).
#include "formats/tar/Tar.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Decoder.h"
#include "archive/Error.h"

#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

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

// Typeflags of the extension headers.
constexpr uint8_t kPaxNext = 'x', kPaxGlobal = 'g', kGnuLongName = 'L', kGnuLongLink = 'K',
                  kGnuVolumeLabel = 'V', kGnuMultiVolume = 'M', kGnuSparse = 'S';
// An old GNU sparse header says in this byte that sparse map blocks follow;
// each of those says the same at kSparseExtended.
constexpr unsigned kGnuIsExtended = 482, kSparseExtended = 504;

using PaxRecords = std::map<std::string, std::string>;

// What the extension headers before a member say about it.
struct Overrides {
    bool started = false;                // the 'g' records are in
    PaxRecords pax;                      // 'g' records, then the 'x' records over them
    std::optional<std::string> longName; // 'L'
    std::optional<std::string> longLink; // 'K'
};

const std::string* paxValue(const Overrides& o, const char* key)
{
    auto it = o.pax.find(key);
    return it == o.pax.end() ? nullptr : &it->second;
}

// pax records are "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
// Reading stops at the first record that does not have this shape.
void parsePaxRecords(const std::string& data, PaxRecords& records)
{
    size_t at = 0;
    while (at < data.size()) {
        size_t length = 0;
        const char* start = data.data() + at;
        const char* end = data.data() + data.size();
        auto [p, ec] = std::from_chars(start, end, length);
        if (ec != std::errc() || p == end || *p != ' ' || length > data.size() - at ||
            length <= size_t(p - start) + 2 || data[at + length - 1] != '\n')
            return;
        const size_t keyAt = static_cast<size_t>(p + 1 - data.data());
        std::string_view record(data.data() + keyAt, at + length - 1 - keyAt);
        size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            return;
        std::string key(record.substr(0, equals));
        if (equals + 1 == record.size())
            records.erase(key); // an empty value removes the key again
        else
            records[key] = std::string(record.substr(equals + 1));
        at += length;
    }
}

bool paxNumber(const std::string* text, uint64_t& value)
{
    if (text == nullptr)
        return false;
    const char* end = text->data() + text->size();
    auto [p, ec] = std::from_chars(text->data(), end, value);
    return ec == std::errc() && (p == end || *p == '.');
}

bool isPaxSparse(const Overrides& o)
{
    auto it = o.pax.lower_bound("GNU.sparse.");
    return it != o.pax.end() && it->first.starts_with("GNU.sparse.");
}

// One header block into an entry; the data offset is filled by the caller.
// The name keeps the stored separators: the archive's name encoding is not
// known yet. nameIsUtf8 says whether a pax record gave the name.
ArchiveEntry parseHeader(const uint8_t* block, const Overrides& o, bool& nameIsUtf8)
{
    ArchiveEntry entry;
    uint8_t type = block[kTypeflag];
    bool unsupported = type == kGnuMultiVolume || type == kGnuSparse || isPaxSparse(o);
    if (type >= 'D' && type <= 'V' && !unsupported)
        fail(Msg::UnsupportedFormat);

    const bool binary = [&] {
        const std::string* charset = paxValue(o, "hdrcharset");
        return charset && *charset == "BINARY";
    }();
    // A pax sparse member keeps its real name in a record of its own.
    const std::string* paxPath = paxValue(o, "GNU.sparse.name");
    if (paxPath == nullptr)
        paxPath = paxValue(o, "path");
    const std::string* paxLink = paxValue(o, "linkpath");
    // A writer may put code-page bytes in a pax path all the same; such a
    // path is decided with the other names.
    nameIsUtf8 = paxPath && !binary && utf8Shape(*paxPath) != Utf8Shape::Invalid;
    std::string name = paxPath ? *paxPath : o.longName ? *o.longName : textField(block, kName, kNameWidth);
    if (type == '1' || type == '2') {
        name += '|';
        name += paxLink ? *paxLink : o.longLink ? *o.longLink : textField(block, kLinkname, kLinknameWidth);
        nameIsUtf8 = nameIsUtf8 && (paxLink ? utf8Shape(*paxLink) != Utf8Shape::Invalid : !o.longLink);
    }

    uint32_t mode = octalOrFail(block, kMode, 8);
    uint32_t size = octalOrFail(block, kSize, 12);
    uint32_t mtime = octalOrFail(block, kMtime, 12);
    uint64_t paxSize = 0, paxMtime = 0;
    if (paxNumber(paxValue(o, "size"), paxSize)) {
        if (paxSize > UINT32_MAX)
            fail(Msg::HeaderBroken); // beyond the 32-bit sizes of the archive model
        size = static_cast<uint32_t>(paxSize);
    }
    if (paxNumber(paxValue(o, "mtime"), paxMtime) && paxMtime <= UINT32_MAX)
        mtime = static_cast<uint32_t>(paxMtime);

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
    } else if (magic == "ustar" && !paxPath) {
        std::string prefix = textField(block, kPrefix, kPrefixWidth);
        if (!prefix.empty())
            name = prefix + '/' + name;
    }
    entry.name = std::move(name);
    if (type == '5')
        entry.attributes |= Attr::Directory;
    if (type == '1')
        entry.flags = EntryFlag::HardLink;
    else if (type == '2')
        entry.flags = EntryFlag::SymbolicLink;
    if (unsupported)
        entry.flags |= EntryFlag::Unsupported;
    return entry;
}

// The stored name into the core: decoded as the archive's names are, '/'
// made the separator; a name ending in one is a directory.
void finishName(ArchiveEntry& entry, bool decodeUtf8)
{
    if (decodeUtf8)
        entry.name = utf8ToCore(entry.name);
    entry.name = replaceChar(entry.name, '/', '\\');
    if (endsWithChar(entry.name, '\\') || entry.isDirectory()) {
        entry.attributes |= Attr::Directory;
        entry.method = '5';
    }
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

namespace {

// Skips a member's data, padded to whole blocks.
void skipData(InputStream& in, uint32_t size)
{
    for (uint32_t left = size; left != 0;) {
        if (in.skip(kBlockSize) < kBlockSize)
            fail(Msg::DataBroken);
        left -= std::min(left, kBlockSize);
    }
}

// The data of an extension header (a pax record list, a GNU long name).
std::string readExtensionData(InputStream& in, const uint8_t* block)
{
    uint32_t size = octalOrFail(block, kSize, 12);
    if (size > in.remaining())
        fail(Msg::DataBroken);
    std::string data(size, '\0');
    if (in.read(data.data(), size) != size)
        fail(Msg::CannotReadFile);
    uint32_t padding = (kBlockSize - size % kBlockSize) % kBlockSize;
    if (in.skip(padding) < padding)
        fail(Msg::DataBroken);
    return data;
}

// The sparse map blocks after an old GNU sparse header.
void skipSparseMaps(InputStream& in, const uint8_t* block)
{
    for (bool more = block[kGnuIsExtended] != 0; more;) {
        uint8_t map[kBlockSize];
        if (in.read(map, kBlockSize) != kBlockSize)
            fail(Msg::DataBroken);
        more = map[kSparseExtended] != 0;
    }
}

// Applies an extension header to what follows; false for a member header.
bool readExtension(InputStream& in, const uint8_t* block, PaxRecords& global, Overrides& next)
{
    switch (block[kTypeflag]) {
    case kPaxGlobal: {
        std::string data = readExtensionData(in, block);
        parsePaxRecords(data, global);
        parsePaxRecords(data, next.pax);
        return true;
    }
    case kPaxNext: // over the global records already copied in
        parsePaxRecords(readExtensionData(in, block), next.pax);
        return true;
    case kGnuLongName:
    case kGnuLongLink: {
        std::string text = readExtensionData(in, block);
        text.resize(strnlen(text.data(), text.size()));
        (block[kTypeflag] == kGnuLongName ? next.longName : next.longLink) = std::move(text);
        return true;
    }
    case kGnuVolumeLabel:
        skipData(in, octalOrFail(block, kSize, 12));
        return true;
    default:
        return false;
    }
}

} // namespace

bool TarArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    InputStream& in = *volume.stream;
    uint8_t block[kBlockSize];
    PaxRecords global;
    Overrides next;
    std::vector<bool> utf8Names;
    StoredNameGuess guess;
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
        if (!next.started) {
            next.pax = global;
            next.started = true;
        }
        if (readExtension(in, block, global, next))
            continue;
        bool nameIsUtf8 = false;
        ArchiveEntry entry = parseHeader(block, next, nameIsUtf8);
        next = Overrides();
        entry.headerOffset = in.position() - kBlockSize;
        if (block[kTypeflag] == kGnuSparse)
            skipSparseMaps(in, block);
        entry.dataOffset = in.position();
        uint32_t dataSize = entry.originalSize;
        if (block[kTypeflag] == '1' && !hardLinkHasData(in, dataSize))
            dataSize = 0;
        skipData(in, dataSize);
        if (!nameIsUtf8)
            guess.add(entry.name);
        utf8Names.push_back(nameIsUtf8);
        volume.addEntry(std::move(entry));
    }
    const bool utf8 = guess.isUtf8();
    for (size_t i = 0; i < volume.entries.size(); ++i)
        finishName(volume.entries[i], utf8Names[i] || utf8);
    addVolume(std::move(volume), insertIndex);
    return true;
}

EntryExtractor::MemberPlan TarExtractor::planMember(const EntryData& data)
{
    MemberPlan plan;
    plan.decoder = &decoderFor(0, [] { return std::make_unique<CopyDecoder>(0); });
    plan.packedSize = data.entry.packedSize;
    plan.size = data.entry.originalSize;
    plan.method = data.entry.method;
    return plan;
}

const FormatDescriptor kFormat = {
    .id = FormatId::Tar,
    .probe = probe,
    .createFactory = SimpleFormatFactory<TarArchive, TarExtractor>::create,
    .extensions = ".tar.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 100,
    .bySignature = ProbeMode::AtStart,
    .fixedMethod = "tar",
};

} // namespace Lk::Tar
