// Tar archives: old-style, POSIX ustar and GNU headers; member data is copied.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>

namespace Lk::Tar {

constexpr uint32_t kBlockSize = 512;

enum class HeaderKind { Valid, EndOfArchive, NotAHeader };

// Classifies one 512-byte block by its checksum (unsigned or signed sums).
HeaderKind testHeader(const uint8_t* block);

// Reads an octal field: digits shift in, spaces and NULs are skipped wherever
// they stand; false for any other byte.
bool readOctal(const uint8_t* field, unsigned width, uint32_t& value);

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

class TarArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class TarExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Tar
