// RAR archives.
//
// An archive is a marker block, an archive header and then a chain of
// blocks, each opened by the same 7-byte header (CRC, type, flags, size).
// Only file headers matter for extraction; comments, recovery records,
// sub-blocks and the end block are stepped over by their sizes. A member
// split over volumes has one file header per volume; its parts are read as
// one stream and checked against the CRC in the last part's header.
//
// A name flagged Unicode (0x200) holds the OEM name, a zero byte and the
// name in RAR's compact UTF-16 form; without the zero byte the whole field
// is UTF-8. Either way the name reaches the core through the UTF-8 codec.
// Unix symbolic links store their target as data: they are listed, not
// written.
#include "formats/rar/Rar.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Checksum.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "archive/VolumeName.h"
#include "formats/rar/Rar20Crypt.h"
#include "formats/rar/Rar20Decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lk::Rar {
namespace {

constexpr uint32_t kBlockHeaderSize = 7;
constexpr uint32_t kArchiveHeaderSize = 13;
constexpr uint16_t kNewNumbering = 0x0010; // archive header: volumes named x.partN.rar
constexpr uint32_t kFileHeaderFixedSize = 32;
constexpr uint32_t kLargeSizesExtra = 8;

// File header field offsets.
constexpr unsigned kPackSize = 7, kUnpSize = 11, kHostOs = 15, kFileCrc = 16, kFtime = 20, kUnpVer = 24,
                   kMethod = 25, kNameSize = 26, kAttr = 28;

constexpr uint32_t kUnixDirectory = 0x4000, kUnixOwnerWrite = 0x80;
constexpr uint32_t kUnixFileType = 0xF000, kUnixSymbolicLink = 0xA000;
constexpr uint16_t kUnicodeName = 0x200;

// The extractor's two decoder kinds.
constexpr uint32_t kCopyKind = 0, kRar20Kind = 20;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t crc16Of(const uint8_t* p, size_t n) { return static_cast<uint16_t>(Crc32::compute(p, n)); }

// The header CRC covers the header from its type byte on. Writers that
// add nothing after the name give the same value as the fixed part plus
// the name, which is also accepted.
bool fileHeaderCrcMatches(const std::vector<uint8_t>& h, uint32_t nameSize)
{
    uint16_t stored = le16(h.data());
    if (crc16Of(h.data() + 2, h.size() - 2) == stored)
        return true;
    uint32_t reg = Crc32::updateRegister(0xFFFFFFFF, h.data() + 2, kFileHeaderFixedSize - 2);
    reg = Crc32::updateRegister(reg, h.data() + kFileHeaderFixedSize, nameSize);
    return static_cast<uint16_t>(~reg) == stored;
}

uint32_t attributesOf(const uint8_t* h)
{
    uint32_t attr = le32(h + kAttr);
    if (h[kHostOs] != kHostUnix)
        return attr;
    uint32_t result = 0;
    if (attr & kUnixDirectory)
        result |= Attr::Directory;
    if (!(attr & kUnixOwnerWrite))
        result |= Attr::ReadOnly;
    return result;
}

// The compact UTF-16 form after the OEM name: a high byte shared by the
// characters that use it, then groups of four 2-bit codes, each saying how
// the next character is made: 0 one byte, 1 one byte under the high byte,
// 2 two bytes, 3 a run copied from the OEM name (with a correction added to
// each byte, under the high byte, when the run length's top bit is set).
std::u16string decodeUnicodeName(const uint8_t* oem, size_t oemSize, const uint8_t* enc, size_t encSize)
{
    std::u16string out;
    const size_t maxLength = 0x10000;
    size_t at = 0;
    if (encSize == 0)
        return out;
    const char16_t high = static_cast<char16_t>(enc[at++] << 8);
    unsigned flags = 0, flagBits = 0;
    const auto oemByte = [&](size_t i) { return i < oemSize ? oem[i] : uint8_t(0); };
    while (at < encSize && out.size() < maxLength) {
        if (flagBits == 0) {
            flags = enc[at++];
            flagBits = 8;
            if (at >= encSize)
                break;
        }
        switch (flags >> 6 & 3) {
        case 0:
            out += static_cast<char16_t>(enc[at++]);
            break;
        case 1:
            out += static_cast<char16_t>(enc[at++] | high);
            break;
        case 2:
            if (at + 1 >= encSize)
                return out;
            out += static_cast<char16_t>(enc[at] | enc[at + 1] << 8);
            at += 2;
            break;
        default: {
            uint8_t length = enc[at++];
            if (length & 0x80) {
                if (at >= encSize)
                    return out;
                uint8_t correction = enc[at++];
                for (unsigned n = (length & 0x7F) + 2u; n != 0 && out.size() < maxLength; --n)
                    out += static_cast<char16_t>(static_cast<uint8_t>(oemByte(out.size()) + correction) | high);
            } else {
                for (unsigned n = length + 2u; n != 0 && out.size() < maxLength; --n)
                    out += static_cast<char16_t>(oemByte(out.size()));
            }
        }
        }
        flags = flags << 2 & 0xFF;
        flagBits -= 2;
    }
    return out;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

// The stored name into the core: the Unicode form when the header has one.
std::string memberName(const uint8_t* field, size_t size, uint16_t flags)
{
    const char* text = reinterpret_cast<const char*>(field);
    size_t oemSize = strnlen(text, size);
    if (!(flags & kUnicodeName))
        return std::string(text, oemSize);
    if (oemSize == size)
        return utf8ToCore(std::string_view(text, size));
    std::u16string wide = decodeUnicodeName(field, oemSize, field + oemSize + 1, size - oemSize - 1);
    std::string name = utf16ToUtf8(wide);
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::string(text, oemSize); // nothing usable: the OEM name
    return utf8ToCore(name);
}

ArchiveEntry parseFileHeader(const std::vector<uint8_t>& h, uint32_t dataOffset)
{
    if (h.size() < kFileHeaderFixedSize)
        fail(Msg::HeaderBroken);
    uint16_t flags = le16(h.data() + 3);
    uint32_t nameSize = le16(h.data() + kNameSize);
    uint32_t nameOffset = kFileHeaderFixedSize + ((flags & kLargeSizes) ? kLargeSizesExtra : 0);
    if (h.size() < nameOffset + nameSize)
        fail(Msg::HeaderBroken);
    if (!fileHeaderCrcMatches(h, nameSize))
        fail(Msg::HeaderBroken);

    ArchiveEntry entry;
    entry.name = replaceChar(memberName(h.data() + nameOffset, nameSize, flags), '/', '\\');
    entry.packedSize = le32(h.data() + kPackSize);
    entry.originalSize = le32(h.data() + kUnpSize);
    entry.crc = le32(h.data() + kFileCrc);
    entry.attributes = attributesOf(h.data());
    dosTimeToFileTime(le32(h.data() + kFtime), entry.lastWriteTime);
    entry.method = h[kMethod];
    entry.auxValue = h[kUnpVer];
    if (flags & kSplitBefore)
        entry.flags |= EntryFlag::ContinuedFromPrevious;
    if (flags & kSplitAfter)
        entry.flags |= EntryFlag::ContinuesInNext;
    if (flags & kPassword)
        entry.flags |= EntryFlag::Encrypted;
    if (flags & kSolid)
        entry.flags |= EntryFlag::ContinuedMember;
    if (h[kHostOs] == kHostUnix && (le32(h.data() + kAttr) & kUnixFileType) == kUnixSymbolicLink)
        entry.flags |= EntryFlag::SymbolicLink;
    entry.dataOffset = dataOffset;
    entry.headerOffset = dataOffset - static_cast<uint32_t>(h.size());
    entry.validFields = 0x3E9F;
    if (h[kHostOs] == kHostUnix) {
        entry.unixMode = le32(h.data() + kAttr) & 07777;
        entry.validFields |= EntryField::UnixMode;
    }
    return entry;
}

// Returns the header's flags.
uint16_t readArchiveHeader(InputStream& in)
{
    uint8_t h[kArchiveHeaderSize];
    if (in.read(h, kArchiveHeaderSize) < kArchiveHeaderSize)
        fail(Msg::CannotReadFile);
    if (h[2] != kArchiveHeader || crc16Of(h + 2, kArchiveHeaderSize - 2) != le16(h))
        fail(Msg::HeaderBroken);
    uint16_t size = le16(h + 5);
    if (size > kArchiveHeaderSize)
        in.skip(size - kArchiveHeaderSize);
    return le16(h + 3);
}

// Steps over a block that is not a file header; its 7 bytes are read.
void skipBlock(InputStream& in, const uint8_t* b)
{
    uint32_t size = le16(b + 5);
    if (size < kBlockHeaderSize)
        fail(Msg::HeaderBroken);
    uint64_t skip = size - kBlockHeaderSize;
    if (le16(b + 3) & kLongBlock) {
        if (size < kBlockHeaderSize + 4)
            fail(Msg::HeaderBroken);
        uint8_t add[4];
        if (in.read(add, 4) < 4)
            fail(Msg::CannotReadFile);
        skip += le32(add) - 4;
    }
    in.skip(static_cast<uint32_t>(std::min<uint64_t>(skip, in.remaining())));
}

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    result.startOffset = 0;
    if (length >= sizeof kMarker && std::memcmp(bytes, kMarker, sizeof kMarker) == 0)
        return true;
    if (!searchAllowed)
        return false;
    uint32_t position = 0;
    if (!searchForward(bytes, std::min(length, kSearchWindow), kMarker, sizeof kMarker, position))
        return false;
    result.startOffset = position;
    return true;
}

// x.part1.rar → x.part2.rar, x.part09.rar → x.part10.rar: the last run of
// digits before the extension counts up, keeping its width while it can.
// Empty when the name has no such digits.
std::string nextPartVolumeName(const std::string& fileName)
{
    size_t dot = findLastChar(fileName, '.');
    if (dot == npos)
        return {};
    size_t start = dot;
    while (start > 0 && fileName[start - 1] >= '0' && fileName[start - 1] <= '9')
        --start;
    if (start == dot)
        return {};
    std::string digits = fileName.substr(start, dot - start);
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
    return fileName.substr(0, start) + digits + fileName.substr(dot);
}

std::string nextVolumeName(const std::string& fileName, bool newNumbering)
{
    if (newNumbering) {
        std::string next = nextPartVolumeName(fileName);
        if (!next.empty())
            return next;
    }
    std::string extension = extensionPart(fileName, false);
    unsigned n = 0;
    if (extension.size() < 3 || !numericExtension(fileName, 2, n)) {
        std::string stem = findLastChar(fileName, '.') == npos ? fileName : removeExtension(fileName);
        return stem + "." + letterInCaseOf(fileName, 'r') + "00"; // X.RAR is followed by X.R00
    }
    char c = extension[extension.size() - 3];
    if (n < 99)
        return numberedName(fileName, c, n + 1);
    if (c == '{')
        fail(Msg::RarVolumeLimit);
    return numberedName(fileName, static_cast<char>(c + 1), 0);
}

bool RarArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    InputStream& in = *volume.stream;
    uint8_t marker[sizeof kMarker];
    if (in.read(marker, sizeof marker) < sizeof marker)
        fail(Msg::HeaderBroken);
    const bool newNumbering = (readArchiveHeader(in) & kNewNumbering) != 0;

    while (in.remaining() >= kBlockHeaderSize) {
        uint8_t b[kBlockHeaderSize];
        if (in.read(b, kBlockHeaderSize) < kBlockHeaderSize)
            fail(Msg::CannotReadFile);
        if (b[2] != kFileHeader) {
            skipBlock(in, b);
            continue;
        }
        uint32_t size = le16(b + 5);
        if (size < kBlockHeaderSize)
            fail(Msg::HeaderBroken);
        std::vector<uint8_t> h(b, b + kBlockHeaderSize);
        h.resize(size);
        if (in.read(h.data() + kBlockHeaderSize, size - kBlockHeaderSize) < size - kBlockHeaderSize)
            fail(Msg::CannotReadFile);
        ArchiveEntry entry = parseFileHeader(h, in.position());
        in.skip(entry.packedSize);
        if (entry.flags & EntryFlag::ContinuedFromPrevious)
            volume.entries.push_back(std::move(entry)); // counted in the volume it starts in
        else
            volume.addEntry(std::move(entry));
    }

    bool continues = volume.lastEntryContinues();
    if (continues)
        volume.setNextVolumeName(nextVolumeName(fileNamePart(path), newNumbering));
    addVolume(std::move(volume), insertIndex);
    m_lastVolumeContinues = continues;
    return true;
}

void RarExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                               CancelFlag* cancel, const std::string* destPath)
{
    const ArchiveEntry& first = entryAt(volumeIndex, entryIndex);
    if (first.auxValue != kSupportedUnpackVersion)
        fail(Msg::UnsupportedMethod);
    uint32_t kind = first.method == kStoredMethod ? kCopyKind : kRar20Kind;

    // The member's data, gathered over the volumes it is split across.
    SpanningInputStream span;
    ArchiveVolume* volume = &volumeAt(volumeIndex);
    if (m_onVolume)
        m_onVolume(volume->path);
    if (first.packedSize != 0)
        span.addSegment(volume->stream.get(), first.dataOffset, first.packedSize);
    const ArchiveEntry* last = &first;
    for (uint32_t v = volumeIndex + 1; last->flags & EntryFlag::ContinuesInNext; ++v) {
        if (v >= m_contents->volumes.size() || m_contents->volumes[v].entries.empty())
            fail(Msg::NextVolumeMissing);
        volume = &volumeAt(v);
        if (m_onVolume)
            m_onVolume(volume->path);
        last = &volume->entries.front();
        if (last->packedSize != 0)
            span.addSegment(volume->stream.get(), last->dataOffset, last->packedSize);
    }

    MemberPlan plan;
    plan.input = &span;
    if (first.flags & EntryFlag::Encrypted) {
        const std::string* password = this->password();
        if (password == nullptr)
            fail(Msg::PasswordRequired);
        plan.filter = std::make_unique<Rar20DecryptingInputStream>(span, *password);
        plan.input = plan.filter.get();
        plan.decrypted = true;
    }

    if (!m_decoder || m_decoder->methodId() != kind) {
        m_decoder.reset();
        if (kind == kCopyKind)
            m_decoder = std::make_unique<CopyDecoder>(kCopyKind);
        else
            m_decoder = std::make_unique<Rar20Decoder>(kRar20Kind);
    } else if (!(first.flags & EntryFlag::ContinuedMember)) {
        m_decoder->reset();
    }

    plan.decoder = m_decoder.get();
    plan.packedSize = span.size();
    // Stored data cannot be longer than what the volumes hold; the zeros a
    // spanning stream would add after it are not copied (a damaged size
    // then fails the checks at once instead of after gigabytes).
    plan.size = kind == kCopyKind ? std::min(last->originalSize, span.size()) : last->originalSize;
    plan.method = last->method;
    plan.checksum = MemberChecksum::Crc32;

    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    Crc32 crc(0xFFFFFFFF);
    if (span.size() != 0)
        decodeMember(plan, *output, crc, progress, cancel);
    finishOutput(*output);
    checkMember(plan, *last, crc, *output);
}

// Data decrypted with a wrong password is noise to the decoder.
void RarExtractor::decodeFailed(const MemberPlan& plan, const Exception::RuntimeError& error)
{
    if (plan.decrypted && error.code() == messageCode(Msg::DataBroken))
        fail(Msg::CrcErrorPassword);
}

namespace {

// The method column of a listing: "m0" (stored) to "m5" (best).
std::string methodName(uint32_t method)
{
    return method >= 0x30 && method <= 0x35 ? "m" + std::to_string(method - 0x30) : "?";
}

} // namespace

const FormatDescriptor kFormat = {
    .id = FormatId::Rar,
    .probe = probe,
    .createFactory = SimpleFormatFactory<RarArchive, RarExtractor>::create,
    .extensions = ".rar.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 80,
    .bySignature = ProbeMode::Search,
    .methodName = methodName,
};

} // namespace Lk::Rar
