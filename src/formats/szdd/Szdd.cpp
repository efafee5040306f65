// SZDD files.
//
// Listing reads the header only: the magic, the mode (only "A", LZSS, was
// ever written), the character that the trailing '_' of the file name
// stands for, and the uncompressed size. There is no checksum; the size is
// the only check of the output.
#include "formats/szdd/Szdd.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/szdd/SzddDecoder.h"

#include <cstring>

namespace Lk::Szdd {
namespace {

constexpr uint8_t kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool isLower(uint8_t c) { return c >= 'a' && c <= 'z'; }

// Upper case when the extension holds more upper- than lower-case letters.
bool extensionIsUpperCase(const std::string& name)
{
    std::string extension = extensionPart(name, false);
    int upper = 0, lower = 0;
    for (size_t i = 0; i < extension.size(); i += charLength(extension, i)) {
        if (charLength(extension, i) != 1)
            continue;
        uint8_t c = static_cast<uint8_t>(extension[i]);
        upper += isUpper(c);
        lower += isLower(c);
    }
    return upper > lower;
}

// Index of the last character (a double-byte character counts as one).
size_t lastCharStart(const std::string& name)
{
    size_t last = 0;
    for (size_t i = 0; i < name.size(); i += charLength(name, i))
        last = i;
    return last;
}

class SzddFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<SzddArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<SzddExtractor>(); }
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<SzddFactory>(); }

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    result.startOffset = 0;
    return length >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

std::string memberName(const std::string& archivePath, uint8_t missing, bool& nameUnusable)
{
    std::string name = fileNamePart(archivePath);
    nameUnusable = missing == 0;
    if (name.empty())
        return name;
    size_t last = lastCharStart(name);
    if (missing == 0)
        return name.substr(0, last);
    char c = static_cast<char>(missing);
    if (extensionIsUpperCase(name) && isLower(missing))
        c = static_cast<char>(missing - 'a' + 'A');
    else if (!extensionIsUpperCase(name) && isUpper(missing))
        c = static_cast<char>(missing - 'A' + 'a');
    return name.substr(0, last) + c;
}

bool SzddArchive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    InputStream& in = *volume.stream;
    uint8_t magic[sizeof kMagic];
    if (in.read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        fail(Msg::HeaderBroken);
    uint8_t mode = in.readByte();
    if (mode != kModeA)
        fail(Msg::UnsupportedMethod);
    uint8_t missing = in.readByte();

    ArchiveEntry entry;
    bool nameUnusable = false;
    entry.name = memberName(path, missing, nameUnusable);
    entry.packedSize = in.size();
    entry.originalSize = in.readU32();
    entry.method = mode;
    entry.flags = nameUnusable ? EntryFlag::NameUnusable : 0;
    entry.dataOffset = kHeaderSize;
    entry.validFields = EntryField::Name | EntryField::PackedSize | EntryField::OriginalSize |
                        EntryField::Method | EntryField::Flags | EntryField::DataOffset;
    volume.addEntry(std::move(entry));

    addVolume(std::move(volume), insertIndex);
    return true;
}

EntryExtractor::MemberPlan SzddExtractor::planMember(const EntryData& data)
{
    MemberPlan plan;
    plan.decoder = &decoderFor(kModeA, [] { return std::make_unique<SzddDecoder>(kModeA); });
    plan.packedSize = data.entry.packedSize;
    plan.size = data.entry.originalSize;
    plan.method = data.entry.method;
    return plan;
}

void SzddExtractor::checkMember(const MemberPlan& plan, const ArchiveEntry& entry, const Checksum& checksum,
                                const OutputStream& output)
{
    EntryExtractor::checkMember(plan, entry, checksum, output);
    // Without a checksum the size is the only check; a file cut short would
    // reach it with filler, so running out of input counts as a wrong size.
    if (static_cast<const SzddDecoder&>(*plan.decoder).inputExhausted())
        fail(Msg::SizeMismatch);
}

const FormatDescriptor kFormat = {
    .id = FormatId::Szdd,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = "",
    .byExtension = ProbeMode::Skipped,
    .signatureRank = 40,
    .bySignature = ProbeMode::AtStart,
    .fixedMethod = "SZDD",
};

} // namespace Lk::Szdd
