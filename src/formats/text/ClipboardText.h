// Whether text taken from the clipboard holds something the text formats
// can decode: the detectors of uuencode (with xxencode and base64 framing),
// BinHex and MIME, in that order, each searching the first 4 KiB.
#pragma once

#include "formats/Detection.h"

#include <cstdint>

namespace Lk::ClipboardText {

// Only the start of a clipboard block is looked at.
constexpr uint32_t kProbeLength = 4096;

// The format of the first detector that recognises the text, or FormatId::None.
FormatId detectEncodedText(const uint8_t* text, uint32_t blockSize);

} // namespace Lk::ClipboardText
