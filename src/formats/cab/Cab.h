// Microsoft cabinet files: CFHEADER, CFFOLDER, CFFILE and CFDATA records,
// cabinets behind a program stub, and sets whose folders span cabinets.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Lk::Cab {

constexpr uint32_t kHeaderProbeSize = 24;
constexpr uint32_t kSearchWindow = 0x40000;
constexpr uint32_t kMaxBlockUncompressed = 32768; // cbUncomp of one CFDATA
constexpr uint32_t kMaxBlockCompressed = 38912;   // cbData of one CFDATA, continuations included

// CFHEADER flags.
namespace HeaderFlag {
constexpr uint16_t PrevCabinet = 0x0001, NextCabinet = 0x0002, ReservePresent = 0x0004;
}

// iFolder values of members that span cabinets.
namespace FolderIndex {
constexpr uint16_t ContinuedFromPrev = 0xFFFD, ContinuedToNext = 0xFFFE, ContinuedPrevAndNext = 0xFFFF;
}

// typeCompress & 0x000F.
namespace CompressType {
constexpr uint16_t None = 0, MsZip = 1, Quantum = 2, Lzx = 3;
}

struct Folder {
    uint32_t coffCabStart = 0; // absolute offset of its first CFDATA
    uint16_t cCFData = 0;
    uint16_t typeCompress = 0;
};

struct FileRecord {
    uint32_t cbFile = 0;
    uint32_t uoffFolderStart = 0;
    uint16_t iFolder = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t attribs = 0;
    std::string szName;
};

// Everything read from one cabinet, handed to the extractor.
struct Cabinet {
    uint32_t startOffset = 0;
    uint32_t cbCabinet = 0;
    uint32_t coffFiles = 0; // absolute
    uint16_t cFolders = 0;
    uint16_t cFiles = 0;
    uint16_t flags = 0;
    uint16_t setID = 0;
    uint16_t iCabinet = 0;
    uint16_t cbCFHeader = 0;
    uint8_t cbCFFolder = 0;
    uint8_t cbCFData = 0;
    std::string szCabinetPrev, szDiskPrev, szCabinetNext, szDiskNext;
    std::vector<Folder> folders;
    std::vector<FileRecord> files;
};

// The cabinets read, in volume order (a deque: appending keeps references valid).
using CabinetList = std::deque<Cabinet>;

// The checksum of the published cabinet format over n bytes, from a seed.
uint32_t checksum(const uint8_t* data, uint32_t n, uint32_t seed);

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The archive fills the cabinet list its factory keeps; the extractor of the
// same factory reads it.
class CabArchive : public MultiVolumeArchive {
public:
    explicit CabArchive(CabinetList& cabinets) : m_cabinets(cabinets) {}
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    bool isLastVolume() override;
    void clear() override;
    Start checkStart() const override;
    bool beganBeforeFirstVolume(uint32_t volumeIndex, const ArchiveEntry& entry) const override
    {
        return volumeIndex == 0 && (entry.flags & EntryFlag::ContinuedFromPrevious);
    }
    bool missingVolumeEndsExtraction() const override { return true; }
    bool testsVolume(uint32_t volumeIndex) const override { return volumeIndex == 0; }
    const CabinetList& cabinets() const { return m_cabinets; }

private:
    CabinetList& m_cabinets;
};

class CabExtractor : public EntryExtractor {
public:
    explicit CabExtractor(const CabinetList& cabinets);
    ~CabExtractor() override;

protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;

private:
    void startFolder(uint32_t cabinet, uint32_t folder);
    void chooseDecoder(uint16_t typeCompress);
    void decodeBlock(uint16_t typeCompress, CancelFlag* cancel);
    uint32_t readBlockPiece(uint32_t at, uint16_t& cbUncomp);
    void nextBlockOrNextCabinet();
    void moveToNextCabinet();
    void announceVolume();
    void findFolderOrigin(uint32_t& cabinet, uint32_t& folder);
    bool continuesPrevious(uint32_t cabinet);

    const CabinetList* m_cabinets;
    // Block state kept between members: a folder's members extracted in
    // order are decoded in one pass.
    uint32_t m_cabinet = 0;       // cabinet of the member in use
    uint32_t m_folder = 0;        // its folder
    uint32_t m_readCabinet = 0;   // cabinet the folder's blocks are read from
    uint32_t m_readFolder = 0;    // the folder there (0 once the folder went on into a later cabinet)
    uint32_t m_announced = 0;     // cabinet last named through onVolume for this member
    uint32_t m_nextBlock = 0;     // file offset of the next CFDATA there
    uint32_t m_blocksLeft = 0;    // CFDATA records of the folder left in that cabinet
    uint64_t m_rangeStart = 0;    // the folder's uncompressed bytes held in m_block
    uint64_t m_rangeEnd = 0;
    bool m_restartPending = true;
    std::vector<uint8_t> m_block;      // 32768 decoded bytes
    std::vector<uint8_t> m_compressed; // 38912 bytes of one CFDATA
    std::vector<int8_t> m_continues;   // per cabinet: lists a member continued from the previous one (-1 unknown)
};

// The decoder of a folder's typeCompress; Quantum, unknown types and LZX
// windows outside 15..21 throw Msg::UnsupportedMethod.
std::unique_ptr<Decoder> createFolderDecoder(uint16_t typeCompress);

extern const FormatDescriptor kFormat;

} // namespace Lk::Cab
