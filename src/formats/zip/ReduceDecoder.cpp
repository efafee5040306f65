// Reduce: bytes coded by follower sets, then expanded by the DLE rule.
//
// For every byte value the stream first lists up to 63 likely followers.
// A byte whose predecessor has followers is either a 1 bit and 8 literal
// bits, or a 0 bit and the follower's index; then the byte 0x90 (DLE)
// introduces a match whose length and distance share the next bytes
// according to the compression factor.
#include "formats/zip/ZipDecoders.h"

#include "archive/Error.h"

#include <cstring>

namespace Lk::Zip {
namespace {

// Zero bytes the bit reader may feed past the member before the data counts
// as broken: its look-ahead of 8 bytes plus the 4 a primed reader may take.
constexpr uint32_t kOverrunLimit = 12;
constexpr uint32_t kWindowSize = 8192;
constexpr uint8_t kDle = 0x90;

// Bits needed to index a follower set of n entries (n >= 1).
unsigned indexBits(unsigned n)
{
    unsigned bits = 1;
    while ((1u << bits) < n)
        ++bits;
    return bits;
}

} // namespace

struct ReduceDecoder::State {
    uint8_t followers[256][64];
    uint8_t followerCount[256];
    uint8_t window[kWindowSize];
};

ReduceDecoder::ReduceDecoder(uint32_t methodId) : Decoder(methodId), m_state(new State) {}
ReduceDecoder::~ReduceDecoder() = default;

bool ReduceDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t, ProgressCounter* progress,
                           CancelFlag* cancel)
{
    State& s = *m_state;
    const unsigned factor = methodId() - 1; // 1..4
    const uint32_t lengthMask = 0xFFu >> factor;
    startProgress(progress, originalSize);
    LsbBitInput in(*m_input, packedSize);
    std::memset(s.window, 0, kWindowSize);

    for (int byte = 255; byte >= 0; --byte) {
        uint32_t n = in.read(6);
        s.followerCount[byte] = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; ++i)
            s.followers[byte][i] = static_cast<uint8_t>(in.read(8));
    }

    uint32_t position = 0, produced = 0;
    auto put = [&](uint8_t byte) {
        s.window[position++] = byte;
        ++produced;
        if (position == kWindowSize) {
            flush(s.window, kWindowSize, progress, cancel, true);
            position = 0;
        }
    };

    uint8_t last = 0;
    unsigned state = 0;
    uint32_t lengthByte = 0, length = 0;
    while (produced < originalSize) {
        if (in.zeroBytesFed() > kOverrunLimit)
            fail(Msg::DataBroken); // the codes ran far past the member
        uint8_t c;
        unsigned n = s.followerCount[last];
        if (n == 0 || in.read(1) == 1) {
            c = static_cast<uint8_t>(in.read(8));
        } else {
            uint32_t index = in.read(indexBits(n));
            if (index >= n)
                fail(Msg::DataBroken);
            c = s.followers[last][index];
        }
        last = c;
        switch (state) {
        case 0: // plain byte, or DLE
            if (c == kDle)
                state = 1;
            else
                put(c);
            break;
        case 1: // after DLE: 0 is a literal DLE, else length and distance bits
            if (c == 0) {
                put(kDle);
                state = 0;
                break;
            }
            lengthByte = c;
            length = c & lengthMask;
            state = length == lengthMask ? 2 : 3;
            break;
        case 2: // a long length continues in this byte
            length += c;
            state = 3;
            break;
        default: { // the low distance byte: copy the match
            uint32_t distance = ((lengthByte >> (8 - factor)) << 8) + c + 1;
            uint32_t from = (position - distance) & (kWindowSize - 1);
            for (uint32_t k = length + 3; k != 0 && produced < originalSize; --k) {
                put(s.window[from]);
                from = (from + 1) & (kWindowSize - 1);
            }
            state = 0;
            break;
        }
        }
    }
    flush(s.window, position, progress, cancel, false);
    return true;
}

} // namespace Lk::Zip
