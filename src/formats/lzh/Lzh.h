// LZH archives (LHA and LArc methods), header levels 0, 1 and 2, including
// archives appended to a self-extracting program.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lk::Lzh {

// Method ids kept in ArchiveEntry::method.
namespace Method {
constexpr uint32_t Unknown = 0, Lh0 = 1, Lh1 = 2, Lh2 = 3, Lh3 = 4, Lh4 = 5, Lh5 = 6, Lh6 = 7, Lh7 = 8,
                   Lhd = 9, Lzs = 10, Lz4 = 11, Lz5 = 12;
}

// The id of a five-byte method string such as "-lh5-"; Unknown if none.
uint32_t methodFromString(const uint8_t* text);

// One header read whole into memory, with what the walk over it found.
struct RawHeader {
    std::vector<uint8_t> bytes; // the whole header, extended headers included
    unsigned level = 0;
    uint32_t extendedSize = 0;  // level 1: the total size of the extended headers
    int64_t crcPosition = -1;   // level 2: offset of the header CRC's data in `bytes`
};

enum class HeaderRead { Header, End, NotAHeader };

// Reads one header at the stream's position (leaving the stream after it).
HeaderRead readHeader(InputStream& in, RawHeader& header);
// The checksum (levels 0, 1) or header CRC (level 2) holds.
bool headerCheckPasses(const RawHeader& header);
// The entry a checked header describes; dataOffset/headerOffset are the caller's.
ArchiveEntry parseHeader(const RawHeader& header);

bool isLzhAt(const uint8_t* bytes, uint32_t length);
bool findLzh(const uint8_t* bytes, uint32_t length, bool searchAllowed, uint32_t& startOffset);
bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

class LzhArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class LzhExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Lzh
