// SZDD files of the MS-DOS and Windows COMPRESS tool: a 14-byte header and
// LZSS data; one member, named after the file with its last character put back.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>

namespace Lk::Szdd {

constexpr uint32_t kHeaderSize = 14;
constexpr uint8_t kModeA = 0x41;

// The eight bytes "SZDD" 0x88 0xF0 0x27 0x33 at offset 0.
bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The member's name: the file name with its last character replaced by the
// stored missing character, upper case when the extension has more upper-
// than lower-case letters; a missing character of 0 drops the last
// character and sets nameUnusable.
std::string memberName(const std::string& archivePath, uint8_t missing, bool& nameUnusable);

class SzddArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class SzddExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
    void checkMember(const MemberPlan& plan, const ArchiveEntry& entry, const Checksum& checksum,
                     const OutputStream& output) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Szdd
