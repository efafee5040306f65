// uuencode, xxencode and base64 text ("begin" ... "end", "begin-base64" ... "====").
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"
#include "formats/text/TextLines.h"

#include <cstdint>

namespace Lk::Uuencode {

// Framing kinds of a begin line (stored as the entry's method).
enum Framing : uint32_t { FramingNone = 0, FramingBegin = 1, FramingBase64 = 3 };
// Alphabets of a "begin" entry, chosen from its first data line.
enum Variant : uint32_t { VariantUuencode = 1, VariantXxencode = 2, VariantBase64 = 3 };

// The framing of a begin line of `length` bytes (terminator included), or FramingNone.
Framing beginLineFraming(const uint8_t* line, uint32_t length);

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

class UuArchive : public MultiVolumeArchive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    bool isLastVolume() override;

private:
    uint32_t m_openFraming = FramingNone; // the framing of the entry open when a part ended
};

class UuExtractor : public TextCoding::PartExtractor {
protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Uuencode
