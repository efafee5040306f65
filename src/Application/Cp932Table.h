// The CP932 code table, compiled in so that the text layer converts the same
// way on every platform, whatever converter the system has.
#pragma once

#include <cstdint>

namespace Lk::Cp932 {

constexpr unsigned kLeadCount = 60;   // 0x81..0x9F, 0xE0..0xFC
constexpr unsigned kTrailCount = 189; // 0x40..0xFC
constexpr unsigned kPreferredCount = 373;

struct PreferredCode {
    uint16_t unicode;
    uint16_t code;
};

extern const uint16_t kDoubleByte[kLeadCount][kTrailCount];
extern const PreferredCode kPreferred[kPreferredCount];

} // namespace Lk::Cp932
