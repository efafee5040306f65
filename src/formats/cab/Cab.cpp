// Microsoft cabinet files.
//
// A cabinet holds folders, each one compressed stream cut into CFDATA blocks
// of at most 32768 uncompressed bytes, and members that are byte ranges of
// their folder's uncompressed stream. The listing reads the header, the
// folder table and the file table of every cabinet into a Cabinet record;
// the extractor decodes a folder block by block into one 32 KiB buffer and
// copies each member's range out of it.
//
// Why it is fast: the extractor keeps its place in the folder between
// members, so the members of a folder extracted in order cost one forward
// pass over its blocks, every block decoded once; member bytes go from the
// block buffer straight to the output. A member earlier in the folder than
// the block held, or in another folder or cabinet, restarts its folder.
//
// Sets: a folder cut at the end of a cabinet goes on as the first folder of
// the next one; a block cut there (cbUncomp 0) is joined with the first
// block of the next cabinet before it is decoded.
#include "formats/cab/Cab.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "formats/cab/LzxDecoder.h"
#include "formats/zip/InflateDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Lk::Cab {
namespace {

constexpr uint8_t kSignature[4] = {'M', 'S', 'C', 'F'};
constexpr uint32_t kMaxString = 256; // a header string with its NUL
constexpr uint32_t kCfDataHeader = 8;
// A member whose folder begins in a cabinet before the first one opened.
constexpr const char* kMiddleVolume = "マルチボリュームアーカイブの中間ボリュームからは解凍できません";

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The fixed part of CFHEADER at `at` passes: signature, zero reserved words,
// a cabinet size within the bytes given.
bool headerAt(const uint8_t* bytes, uint32_t length, uint32_t at)
{
    if (at > length || length - at < kHeaderProbeSize)
        return false;
    const uint8_t* h = bytes + at;
    return std::memcmp(h, kSignature, 4) == 0 && u32(h + 4) == 0 && u32(h + 8) <= length - at &&
           u32(h + 12) == 0 && u32(h + 20) == 0;
}

class CabFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<CabArchive>(m_cabinets); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<CabExtractor>(m_cabinets); }

private:
    CabinetList m_cabinets; // outlives the archive and extractor it made (the handle drops it last)
};

std::unique_ptr<FormatFactory> createFactory(uint32_t) { return std::make_unique<CabFactory>(); }

void need(bool condition)
{
    if (!condition)
        fail(Msg::HeaderBroken);
}

uint16_t readU16(InputStream& in)
{
    need(in.remaining() >= 2);
    return in.readU16();
}

uint32_t readU32(InputStream& in)
{
    need(in.remaining() >= 4);
    return in.readU32();
}

// A NUL-terminated header string of at most 255 bytes.
std::string readHeaderString(InputStream& in)
{
    char buffer[kMaxString];
    uint32_t n = in.readUntil(buffer, kMaxString, 0);
    need(n != 0 && buffer[n - 1] == 0);
    return std::string(buffer, n - 1);
}

// A member name: NUL-terminated, any length.
std::string readName(InputStream& in)
{
    const uint8_t* at = in.contiguous();
    uint32_t left = in.remaining();
    const void* nul = at != nullptr ? std::memchr(at, 0, left) : nullptr;
    need(nul != nullptr);
    uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - at);
    std::string name(reinterpret_cast<const char*>(at), n);
    in.skip(n + 1);
    return name;
}

void readHeader(InputStream& in, uint32_t startOffset, Cabinet& cab)
{
    uint8_t fixed[kHeaderProbeSize];
    need(in.read(fixed, kHeaderProbeSize) == kHeaderProbeSize);
    need(headerAt(fixed, kHeaderProbeSize + in.remaining(), 0));
    cab.startOffset = startOffset;
    cab.cbCabinet = u32(fixed + 8);
    uint64_t coffFiles = uint64_t(u32(fixed + 16)) + startOffset;
    need(coffFiles <= 0xFFFFFFFFu);
    cab.coffFiles = static_cast<uint32_t>(coffFiles);
    readU16(in); // versionMinor, versionMajor
    cab.cFolders = readU16(in);
    cab.cFiles = readU16(in);
    cab.flags = readU16(in);
    cab.setID = readU16(in);
    cab.iCabinet = readU16(in);
    if (cab.flags & HeaderFlag::ReservePresent) {
        cab.cbCFHeader = readU16(in);
        need(in.remaining() >= 2);
        cab.cbCFFolder = in.readByte();
        cab.cbCFData = in.readByte();
        need(in.skip(cab.cbCFHeader) == cab.cbCFHeader);
    }
    if (cab.flags & HeaderFlag::PrevCabinet) {
        cab.szCabinetPrev = readHeaderString(in);
        cab.szDiskPrev = readHeaderString(in);
    }
    if (cab.flags & HeaderFlag::NextCabinet) {
        cab.szCabinetNext = readHeaderString(in);
        cab.szDiskNext = readHeaderString(in);
    }
}

void readFolders(InputStream& in, Cabinet& cab)
{
    cab.folders.resize(cab.cFolders);
    for (Folder& folder : cab.folders) {
        uint64_t start = uint64_t(readU32(in)) + cab.startOffset;
        need(start <= 0xFFFFFFFFu);
        folder.coffCabStart = static_cast<uint32_t>(start);
        folder.cCFData = readU16(in);
        folder.typeCompress = readU16(in);
        need(in.skip(cab.cbCFFolder) == cab.cbCFFolder);
    }
}

void readFiles(InputStream& in, Cabinet& cab)
{
    if (cab.cFiles == 0)
        return;
    need(cab.coffFiles < in.size());
    in.seek(cab.coffFiles, SeekSet);
    cab.files.resize(cab.cFiles);
    for (FileRecord& file : cab.files) {
        file.cbFile = readU32(in);
        file.uoffFolderStart = readU32(in);
        file.iFolder = readU16(in);
        file.date = readU16(in);
        file.time = readU16(in);
        file.attribs = readU16(in);
        file.szName = readName(in);
    }
}

// The folder a member's data lives in; a member naming a folder the cabinet
// does not have makes the listing fail.
uint32_t folderOf(const FileRecord& file, const Cabinet& cab)
{
    switch (file.iFolder) {
    case FolderIndex::ContinuedFromPrev:
    case FolderIndex::ContinuedPrevAndNext:
        need(cab.cFolders != 0);
        return 0;
    case FolderIndex::ContinuedToNext:
        need(cab.cFolders != 0);
        return cab.cFolders - 1u;
    default:
        need(file.iFolder < cab.cFolders);
        return file.iFolder;
    }
}

ArchiveEntry makeEntry(const FileRecord& file, const Cabinet& cab)
{
    ArchiveEntry entry;
    // Cabinet makers on other systems separate directories with '/'.
    // Attribute 0x80 says the name is UTF-8; other names are code-page bytes.
    constexpr uint16_t kNameIsUtf8 = 0x80;
    entry.name = replaceChar((file.attribs & kNameIsUtf8) ? utf8ToCore(file.szName) : file.szName, '/', '\\');
    entry.originalSize = file.cbFile;
    entry.attributes = file.attribs;
    dosTimeToFileTime(uint32_t(file.date) << 16 | file.time, entry.lastWriteTime);
    entry.auxValue = folderOf(file, cab);
    entry.method = cab.folders[entry.auxValue].typeCompress;
    entry.dataOffset = file.uoffFolderStart;
    if (file.iFolder == FolderIndex::ContinuedFromPrev)
        entry.flags = EntryFlag::ContinuedFromPrevious;
    else if (file.iFolder == FolderIndex::ContinuedToNext)
        entry.flags = EntryFlag::ContinuesInNext;
    else if (file.iFolder == FolderIndex::ContinuedPrevAndNext)
        entry.flags = EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuesInNext;
    if (file.uoffFolderStart != 0)
        entry.flags |= EntryFlag::ContinuedMember;
    entry.validFields = EntryField::Name | EntryField::OriginalSize | EntryField::Attributes |
                        EntryField::LastWriteTime | EntryField::Method | EntryField::Flags |
                        EntryField::DataOffset | EntryField::AuxValue;
    return entry;
}

} // namespace

// The XOR of the 32-bit little-endian words, then the 0..3 bytes left. The
// bulk goes 32 bytes a step into four 64-bit lanes, whose halves fold into
// the same XOR on a little-endian machine.
uint32_t checksum(const uint8_t* data, uint32_t n, uint32_t seed)
{
    uint32_t sum = seed;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t lane[4] = {0, 0, 0, 0};
        for (; n >= 32; n -= 32, data += 32)
            for (unsigned k = 0; k < 4; ++k) {
                uint64_t v;
                std::memcpy(&v, data + 8 * k, 8);
                lane[k] ^= v;
            }
        const uint64_t all = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
        sum ^= static_cast<uint32_t>(all) ^ static_cast<uint32_t>(all >> 32);
    }
    uint32_t words = n / 4;
    for (uint32_t i = 0; i < words; ++i, data += 4)
        sum ^= u32(data);
    uint32_t last = 0;
    switch (n & 3) {
    case 3:
        last = uint32_t(data[0]) << 16 | data[1] << 8 | data[2];
        break;
    case 2:
        last = uint32_t(data[0]) << 8 | data[1];
        break;
    case 1:
        last = data[0];
        break;
    }
    return sum ^ last;
}

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    result.startOffset = 0;
    if (!searchAllowed)
        return headerAt(bytes, length, 0);
    const uint32_t window = std::min(length, kSearchWindow);
    for (uint32_t at = 0; searchForward(bytes, window, kSignature, 4, at); at += 4) {
        if (headerAt(bytes, length, at)) {
            result.startOffset = at;
            return true;
        }
    }
    return false;
}

// ---- archive ---------------------------------------------------------------

bool CabArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    InputStream& in = *volume.stream;

    Cabinet cab;
    readHeader(in, startOffset, cab);
    readFolders(in, cab);
    readFiles(in, cab);
    for (const FileRecord& file : cab.files) {
        ArchiveEntry entry = makeEntry(file, cab);
        if (entry.flags & EntryFlag::ContinuedFromPrevious)
            volume.entries.push_back(std::move(entry)); // listed, not counted
        else
            volume.addEntry(std::move(entry));
    }

    if ((cab.flags & HeaderFlag::NextCabinet) && !cab.files.empty())
        volume.setNextVolumeName(cab.szCabinetNext);
    insertIndex = std::min<uint32_t>(insertIndex, static_cast<uint32_t>(volumes.size()));
    addVolume(std::move(volume), insertIndex);
    m_cabinets.insert(m_cabinets.begin() + insertIndex, std::move(cab));
    return true;
}

// A set is read to its last cabinet: every cabinet that names a next one is
// followed, whatever its members do, so the members that begin in later
// cabinets are listed too. A set that names a cabinet already read ends there.
bool CabArchive::isLastVolume()
{
    if (m_cabinets.empty())
        return false;
    const std::string& next = volumes.back().nextVolumeName;
    if (next.empty())
        return true;
    for (const ArchiveVolume& volume : volumes)
        if (toLowerAscii(fileNamePart(volume.path)) == toLowerAscii(next))
            return true;
    return false;
}

// A set is walked whole: any cabinet may hold a member to extract.
Archive::Start CabArchive::checkStart() const
{
    constexpr uint32_t kMiddle = EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuedMember;
    for (const ArchiveVolume& volume : volumes)
        for (const ArchiveEntry& entry : volume.entries)
            if (!(entry.flags & kMiddle))
                return Start::Usable;
    return Start::NothingToExtract;
}

void CabArchive::clear()
{
    Archive::clear();
    m_cabinets.clear();
}

// ---- decoders --------------------------------------------------------------

std::unique_ptr<Decoder> createFolderDecoder(uint16_t typeCompress)
{
    switch (typeCompress & 0x000F) {
    case CompressType::None:
        return std::make_unique<CopyDecoder>(typeCompress);
    case CompressType::Lzx: {
        unsigned windowBits = (typeCompress >> 8) & 0x1F;
        if (windowBits < kLzxMinWindowBits || windowBits > kLzxMaxWindowBits)
            fail(Msg::UnsupportedMethod);
        return std::make_unique<LzxDecoder>(typeCompress, windowBits);
    }
    case CompressType::MsZip: // "CK" before every block, history carried across blocks
        return std::make_unique<Zip::InflateDecoder>(typeCompress, true);
    default: // Quantum and unknown types
        fail(Msg::UnsupportedMethod);
    }
}

// ---- extractor -------------------------------------------------------------

CabExtractor::CabExtractor(const CabinetList& cabinets)
    : m_cabinets(&cabinets), m_block(kMaxBlockUncompressed), m_compressed(kMaxBlockCompressed)
{
}
CabExtractor::~CabExtractor() = default;

void CabExtractor::startFolder(uint32_t cabinet, uint32_t folder)
{
    const Folder& f = (*m_cabinets)[cabinet].folders.at(folder);
    m_cabinet = cabinet;
    m_folder = folder;
    m_readCabinet = cabinet;
    m_readFolder = folder;
    m_nextBlock = f.coffCabStart;
    m_blocksLeft = f.cCFData;
    m_rangeStart = m_rangeEnd = 0;
}

void CabExtractor::chooseDecoder(uint16_t typeCompress)
{
    m_restartPending = true;
    decoderFor(typeCompress, [typeCompress] { return createFolderDecoder(typeCompress); });
    m_restartPending = false;
}

// The first folder of the next cabinet continues the folder being read.
void CabExtractor::moveToNextCabinet()
{
    uint32_t next = m_readCabinet + 1;
    if (next >= m_cabinets->size() || next >= m_contents->volumes.size())
        fail(Msg::NextVolumeMissing);
    const Cabinet& cab = (*m_cabinets)[next];
    if (cab.folders.empty())
        fail(Msg::DataBroken);
    m_readCabinet = next;
    m_readFolder = 0;
    m_nextBlock = cab.folders[0].coffCabStart;
    m_blocksLeft = cab.folders[0].cCFData;
}

// When the folder's blocks in this cabinet are used up, a folder cut at the
// end of the cabinet goes on in the next one; any other folder has ended.
void CabExtractor::nextBlockOrNextCabinet()
{
    if (m_blocksLeft != 0)
        return;
    const Cabinet& cab = (*m_cabinets)[m_readCabinet];
    bool cutAtEnd = (cab.flags & HeaderFlag::NextCabinet) && m_readFolder + 1u == cab.folders.size();
    if (!cutAtEnd)
        fail(Msg::DataBroken);
    moveToNextCabinet();
    if (m_blocksLeft == 0)
        fail(Msg::DataBroken);
}

// Reads the CFDATA at m_nextBlock of the cabinet being read, appending its
// compressed bytes to m_compressed at `at`; returns cbData.
uint32_t CabExtractor::readBlockPiece(uint32_t at, uint16_t& cbUncomp)
{
    const Cabinet& cab = (*m_cabinets)[m_readCabinet];
    InputStream& in = *volumeAt(m_readCabinet).stream;
    const uint32_t reserve = cab.cbCFData;
    if (uint64_t(m_nextBlock) + kCfDataHeader + reserve > in.size())
        fail(Msg::DataBroken);
    in.seek(m_nextBlock, SeekSet);
    uint8_t header[kCfDataHeader + 255];
    in.read(header, kCfDataHeader + reserve);
    const uint32_t csum = u32(header);
    const uint32_t cbData = header[4] | header[5] << 8;
    cbUncomp = static_cast<uint16_t>(header[6] | header[7] << 8);
    if (at + cbData > kMaxBlockCompressed)
        fail(Msg::DataBroken); // larger than any well-formed block
    if (in.read(m_compressed.data() + at, cbData) != cbData)
        fail(Msg::DataBroken);
    if (csum != 0) {
        uint32_t sum = checksum(m_compressed.data() + at, cbData, 0);
        if (checksum(header + 4, 4 + reserve, sum) != csum)
            fail(Msg::DataBroken);
    }
    m_nextBlock += kCfDataHeader + reserve + cbData;
    --m_blocksLeft;
    return cbData;
}

void CabExtractor::decodeBlock(uint16_t typeCompress, CancelFlag* cancel)
{
    uint32_t packed = 0;
    uint16_t cbUncomp = 0;
    nextBlockOrNextCabinet();
    for (;;) {
        announceVolume();
        packed += readBlockPiece(packed, cbUncomp);
        if (cbUncomp != 0)
            break;
        moveToNextCabinet(); // the block is cut at the end of this cabinet
        if (m_blocksLeft == 0)
            fail(Msg::DataBroken);
    }
    if (cbUncomp > kMaxBlockUncompressed)
        fail(Msg::DataBroken);

    MemoryInputStream input(m_compressed.data(), packed);
    MemoryOutputStream output(m_block.data(), kMaxBlockUncompressed);
    NullChecksum none;
    m_decoder->init(&input, &output, &none);
    m_decoder->decode(packed, cbUncomp, typeCompress, nullptr, cancel);
    if (output.position() != cbUncomp)
        fail(Msg::DataBroken); // the block did not give the bytes it claims
    m_rangeStart = m_rangeEnd;
    m_rangeEnd += cbUncomp;
}

// A cabinet's first folder that continues the previous cabinet's last one
// (the cabinet lists a member continued from there) is decoded from where
// the folder begins: member offsets count from the folder's start. When
// that beginning lies in a cabinet before the first one read, the member
// cannot be decoded.
void CabExtractor::findFolderOrigin(uint32_t& cabinet, uint32_t& folder)
{
    while (folder == 0 && cabinet > 0 && continuesPrevious(cabinet) && !(*m_cabinets)[cabinet - 1].folders.empty()) {
        --cabinet;
        folder = static_cast<uint32_t>((*m_cabinets)[cabinet].folders.size() - 1);
    }
    if (folder == 0 && continuesPrevious(cabinet))
        throw Exception::RuntimeError(kMiddleVolume, messageCode(Msg::MultiVolumeUnsupported));
}

// Whether the cabinet lists a member continued from the previous one
// (looked up once per cabinet).
bool CabExtractor::continuesPrevious(uint32_t cabinet)
{
    if (m_continues.size() <= cabinet)
        m_continues.resize(m_cabinets->size(), -1);
    if (m_continues[cabinet] < 0) {
        m_continues[cabinet] = 0;
        for (const FileRecord& file : (*m_cabinets)[cabinet].files)
            if (file.iFolder == FolderIndex::ContinuedFromPrev || file.iFolder == FolderIndex::ContinuedPrevAndNext)
                m_continues[cabinet] = 1;
    }
    return m_continues[cabinet] == 1;
}

void CabExtractor::announceVolume()
{
    if (m_readCabinet == m_announced)
        return;
    m_announced = m_readCabinet;
    if (m_onVolume)
        m_onVolume(volumeAt(m_readCabinet).path);
}

void CabExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                               CancelFlag* cancel, const std::string* destPath)
{
    const ArchiveEntry& entry = entryAt(volumeIndex, entryIndex);
    if (volumeIndex >= m_cabinets->size())
        throw std::out_of_range("cabinet index");
    if (progress != nullptr)
        progress->start(entry.originalSize);
    m_announced = volumeIndex;

    const uint64_t start = entry.dataOffset;
    const uint64_t end = start + entry.originalSize;
    uint32_t cabinet = volumeIndex;
    uint32_t folder = entry.auxValue;
    const uint16_t typeCompress = (*m_cabinets)[cabinet].folders.at(folder).typeCompress;
    findFolderOrigin(cabinet, folder);
    try {
        if (cabinet != m_cabinet || folder != m_folder || start < m_rangeStart || m_restartPending) {
            startFolder(cabinet, folder);
            chooseDecoder(typeCompress);
        }
        std::unique_ptr<OutputStream> output = createOutputStream(destPath);
        if (m_onPhase)
            m_onPhase(true);
        while (m_rangeEnd < start)
            decodeBlock(typeCompress, cancel);
        if (m_onPhase)
            m_onPhase(false);
        for (uint64_t at = start; at < end;) {
            if (at >= m_rangeEnd) {
                decodeBlock(typeCompress, cancel);
                continue;
            }
            uint32_t n = static_cast<uint32_t>(std::min(end, m_rangeEnd) - at);
            output->write(m_block.data() + (at - m_rangeStart), n);
            at += n;
            if (progress != nullptr)
                progress->set(static_cast<uint32_t>(at - start));
        }
        finishOutput(*output);
    } catch (...) {
        // The folder's decoding state is unknown now: the next member restarts.
        m_restartPending = true;
        throw;
    }
}

namespace {

// The method column of a listing, from the folder's compression type.
std::string methodName(uint32_t method)
{
    static constexpr const char* kNames[] = {"None", "MSZIP", "Quantum", "LZX"};
    return (method & 0xF) < std::size(kNames) ? kNames[method & 0xF] : "?";
}

} // namespace

const FormatDescriptor kFormat = {
    .id = FormatId::Cab,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".cab.",
    .byExtension = ProbeMode::AtStart,
    .signatureRank = 90,
    .bySignature = ProbeMode::Search,
    .methodName = methodName,
};

} // namespace Lk::Cab
