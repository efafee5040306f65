// Bzip2 files.
//
// The handler recognises the signature and derives the member's name from
// the file name; the streams are decoded by libbz2 a block at a time on
// every core (Bzip2Blocks.cpp), with the block and stream CRCs checked.
//
// A file may hold several streams one after another (parallel compressors
// write one per chunk, and `cat` joins files): each stream that follows is
// decoded into the same output, as the bzip2 tool does, so that no data is
// silently lost. Bytes after the last stream that are no stream are ignored.
#include "formats/bzip2/Bzip2.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/bzip2/Bzip2Blocks.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Lk::Bzip2 {
namespace {

bool hasSignature(const uint8_t* bytes, uint32_t length)
{
    return length > 3 && bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h' && bytes[3] >= '1' &&
           bytes[3] <= '9';
}

// True when the last four characters are single-byte and read "_tar" in any case.
bool endsWithTarSuffix(const std::string& stem)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < stem.size(); i += charLength(stem, i))
        starts.push_back(i);
    if (starts.size() <= 4)
        return false;
    size_t first = starts[starts.size() - 4];
    return stem.size() - first == 4 && toLowerAscii(stem.substr(first)) == "_tar";
}

class Bzip2Factory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<Bzip2Archive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<Bzip2Extractor>(); }
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<Bzip2Factory>(); }

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool, ProbeResult& result)
{
    result.startOffset = 0;
    return hasSignature(bytes, length);
}

std::string memberName(const std::string& archivePath, bool& nameUnusable)
{
    std::string name = fileNamePart(archivePath);
    std::string extension = toLowerAscii(extensionPart(name, false));
    nameUnusable = false;
    if (extension == "tbz")
        return removeExtension(name) + ".tar";
    if (extension == "bz2") {
        std::string stem = removeExtension(name);
        if (endsWithTarSuffix(stem))
            return stem.substr(0, stem.size() - 4) + ".tar";
        return stem;
    }
    nameUnusable = true;
    return name + ".unbzip2";
}

bool Bzip2Archive::open(const std::string& path, uint32_t insertIndex, uint32_t)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path);
    uint8_t signature[4];
    if (volume.stream->read(signature, 4) != 4 || !hasSignature(signature, 4))
        fail(Msg::HeaderBroken);

    ArchiveEntry entry;
    bool nameUnusable = false;
    entry.name = memberName(path, nameUnusable);
    entry.packedSize = volume.stream->size();
    entry.flags = nameUnusable ? EntryFlag::NameUnusable : 0;
    entry.validFields = EntryField::Name | EntryField::PackedSize | EntryField::Flags;
    volume.entries.push_back(std::move(entry));
    volume.entryCount = 1;

    addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
    return true;
}

void Bzip2Extractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                 CancelFlag* cancel, const std::string* destPath)
{
    InputStream& in = beginEntry(volumeIndex, entryIndex).input; // the streams start at the file's start
    const uint32_t total = in.size();
    if (progress != nullptr)
        progress->start(total);
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    decodeStreams(in, *output, progress, cancel, decodingThreads());
    finishOutput(*output);
}

const FormatDescriptor kFormat = {
    .id = FormatId::Bzip2,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".bz2.tbz.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 20,
    .bySignature = ProbeMode::AtStart,
    .fixedMethod = "BZip2",
    .wrapsOneFile = true,
};

} // namespace Lk::Bzip2
