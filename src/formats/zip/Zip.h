// ZIP archives: listing by the central directory, extraction of the stored,
// shrunk, reduced, imploded and deflated methods, traditional encryption.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>

namespace Lk::Zip {

// Searches the last 64 KiB backwards for the end-of-central-directory record.
bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

class ZipArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    // Bytes in front of the archive proper (a self-extractor's program).
    uint32_t startCorrection() const { return m_startCorrection; }

private:
    uint32_t m_startCorrection = 0;
};

class ZipExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
    void decodeFailed(const MemberPlan& plan, const Exception::RuntimeError& error) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Zip
