// Gzip files: one member named by its header or by the file's own name,
// inflated and checked against the trailer's CRC-32 and length.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>

namespace Lk::Gzip {

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The member name made up from the gzip file's name when the header has
// none; nameUnusable is set for the ".gunzipped" fallback.
std::string derivedName(const std::string& archivePath, bool& nameUnusable);

// True when a name stem ends in "_tar" (any case) after at least one more character.
bool endsWithTarSuffix(const std::string& stem);

class GzipArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class GzipExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
    void decodeMember(MemberPlan& plan, OutputStream& output, Checksum& checksum, ProgressCounter* progress,
                      CancelFlag* cancel) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Gzip
