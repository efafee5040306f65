// Compress (.Z) files: one member named after the file, an LZW code stream
// of 9 to 16-bit codes.
#pragma once

#include "archive/Archive.h"
#include "archive/Decoder.h"
#include "formats/Detection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Lk::Compress {

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The member name made up from the file's name; nameUnusable is set for the
// ".uncompressed" fallback.
std::string derivedName(const std::string& archivePath, bool& nameUnusable);

// The LZW decoder; its method argument is the header's flags byte.
class LzwDecoder : public Decoder {
public:
    explicit LzwDecoder(uint32_t methodId);
    ~LzwDecoder() override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

class CompressArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class CompressExtractor : public EntryExtractor {
protected:
    MemberPlan planMember(const EntryData& data) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Compress
