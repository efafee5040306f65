// Clipboard text detection: three searching probes over a bounded prefix,
// so a large clipboard costs no more than 4 KiB of scanning.
#include "formats/text/ClipboardText.h"

#include "formats/text/BinHex.h"
#include "formats/text/Mime.h"
#include "formats/text/Uuencode.h"

#include <algorithm>

namespace Lk::ClipboardText {

FormatId detectEncodedText(const uint8_t* text, uint32_t blockSize)
{
    struct Detector {
        FormatId id;
        ProbeFunction probe;
    };
    static const Detector kDetectors[] = {
        {FormatId::Uuencode, Uuencode::probe},
        {FormatId::BinHex, BinHex::probe},
        {FormatId::Mime, Mime::probe},
    };
    uint32_t length = std::min(blockSize, kProbeLength);
    for (const Detector& detector : kDetectors) {
        ProbeResult result;
        if (length != 0 && detector.probe(text, length, true, result))
            return detector.id;
    }
    return FormatId::None;
}

} // namespace Lk::ClipboardText
