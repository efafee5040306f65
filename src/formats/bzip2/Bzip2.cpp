// Bzip2 files.
//
// The handler only frames the library: it recognises the signature, derives
// the member's name from the file name, and pumps the file through
// BZ2_bzDecompress with a 256 KiB input and a 512 KiB output buffer. The
// library's tables come from our own allocator, it runs in its fast (not
// small-memory) mode, and it checks the block and stream CRCs itself.
//
// A file may hold several streams one after another (parallel compressors
// write one per chunk, and `cat` joins files): each stream that follows is
// decoded into the same output, as the bzip2 tool does, so that no data is
// silently lost. Bytes after the last stream that are no stream are ignored.
//
// The buffers are large enough that the handler's share of the time is the
// cost of two memory copies per byte, far below the cost of the decoding.
#include "formats/bzip2/Bzip2.h"

#include "Application/Path.h"
#include "archive/Error.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Lk::Bzip2 {
namespace {

constexpr uint32_t kInputSize = 0x40000;
constexpr uint32_t kOutputSize = 0x80000;
constexpr int kUnexpectedEof = BZ_UNEXPECTED_EOF; // produced by us when the input ends

bool hasSignature(const uint8_t* bytes, uint32_t length)
{
    return length > 3 && bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h' && bytes[3] >= '1' &&
           bytes[3] <= '9';
}

void* allocate(void*, int count, int size)
{
    return std::malloc(static_cast<size_t>(count) * static_cast<size_t>(size));
}

void release(void*, void* block) { std::free(block); }

// The library's stream with our allocator; ends the decompressor on every path.
class Decompressor {
public:
    Decompressor()
    {
        m_stream.bzalloc = allocate;
        m_stream.bzfree = release;
        m_stream.opaque = nullptr;
        m_result = BZ2_bzDecompressInit(&m_stream, 0, 0);
    }
    ~Decompressor() { end(); }
    // Starts over for the next stream, keeping the buffers' positions.
    void restart()
    {
        bz_stream saved = m_stream;
        end();
        m_result = BZ2_bzDecompressInit(&m_stream, 0, 0);
        m_stream.next_in = saved.next_in;
        m_stream.avail_in = saved.avail_in;
        m_stream.next_out = saved.next_out;
        m_stream.avail_out = saved.avail_out;
    }
    bool initialised() const { return m_result == BZ_OK; }
    int initResult() const { return m_result; }
    bz_stream& stream() { return m_stream; }

private:
    void end()
    {
        if (m_result == BZ_OK)
            BZ2_bzDecompressEnd(&m_stream);
        m_result = BZ_PARAM_ERROR;
    }
    bz_stream m_stream{};
    int m_result;
};

// The library's failures as the program's messages.
[[noreturn]] void failWith(int result)
{
    switch (result) {
    case kUnexpectedEof:
    case BZ_DATA_ERROR:
        fail(Msg::DataBroken);
    case BZ_DATA_ERROR_MAGIC:
        fail(Msg::HeaderBroken);
    case BZ_MEM_ERROR:
        throw std::bad_alloc(); // reported like every other failed allocation
    default:
        fail(Msg::DataBroken); // parameter or configuration faults of the library: nothing to extract
    }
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

// After the end of a stream: true when the next bytes start another one.
// The bytes are kept for the decompressor (moved to the front of the input
// buffer when fewer than a signature's worth were left in it).
bool anotherStreamFollows(bz_stream& s, InputStream& in, char* input)
{
    if (s.avail_in < 4) {
        std::memmove(input, s.next_in, s.avail_in);
        s.next_in = input;
        s.avail_in += in.read(input + s.avail_in, kInputSize - s.avail_in);
    }
    return hasSignature(reinterpret_cast<const uint8_t*>(s.next_in), s.avail_in);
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
    ArchiveVolume volume;
    volume.stream = std::make_unique<FileInputStream>(path);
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

    volume.path = path;
    volume.fileSize = volume.stream->size();
    volume.validFields = VolumeField::Path | VolumeField::FileSize | VolumeField::EntryCount |
                         VolumeField::Entries | VolumeField::Stream;
    insertVolume(std::move(volume), insertIndex);
    validFields &= ~ArchiveField::TotalOriginalSize; // the member's size is not known before decoding
    return true;
}

void Bzip2Extractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                 CancelFlag* cancel, const std::string* destPath)
{
    ArchiveVolume& volume = volumeAt(volumeIndex);
    entryAt(volumeIndex, entryIndex);
    if (m_onVolume)
        m_onVolume(volume.path);
    InputStream& in = *volume.stream;
    in.seek(0, SeekSet);
    const uint32_t total = in.size();
    if (progress != nullptr)
        progress->start(total);
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);

    std::unique_ptr<char[]> input(new char[kInputSize]);
    std::unique_ptr<char[]> buffer(new char[kOutputSize]);
    Decompressor decompressor;
    if (!decompressor.initialised())
        failWith(decompressor.initResult());
    bz_stream& s = decompressor.stream();
    s.next_out = buffer.get();
    s.avail_out = kOutputSize;

    int result = BZ_OK;
    for (;;) {
        if (s.avail_in == 0) {
            s.next_in = input.get();
            s.avail_in = in.read(input.get(), kInputSize);
            if (s.avail_in == 0) {
                result = kUnexpectedEof;
                break;
            }
        }
        if (s.avail_out == 0) {
            output->write(buffer.get(), kOutputSize);
            s.next_out = buffer.get();
            s.avail_out = kOutputSize;
        }
        if (progress != nullptr)
            progress->set(total - (in.remaining() + s.avail_in));
        if (cancel != nullptr && cancel->isSet())
            fail(Msg::Cancelled);
        result = BZ2_bzDecompress(&s);
        if (result == BZ_STREAM_END) {
            if (!anotherStreamFollows(s, in, input.get()))
                break;
            decompressor.restart();
            if (!decompressor.initialised())
                failWith(decompressor.initResult());
            continue;
        }
        if (result != BZ_OK)
            break;
    }
    if (result != BZ_STREAM_END)
        failWith(result); // what the output buffer holds is not written
    output->write(buffer.get(), kOutputSize - s.avail_out);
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
};

} // namespace Lk::Bzip2
