// The shared LZ loop of the LZH methods; see LzDecoder.h.
#include "formats/lzh/LzDecoder.h"

#include <algorithm>

namespace Lk::Lzh {

// Decodes one member through a 64 KiB ring: decode() resets the state, calls the method's start(),
// then turns codes into literals or matches until enough bytes exist. A wrap writes out the whole
// ring, and endMember() writes the remainder. The ring holds no defined bytes until reset() fills
// it.
LzDecoder::LzDecoder(uint32_t methodId) : Decoder(methodId), m_window(new uint8_t[kWindowSize]) {}

bool LzDecoder::reset()
{
    std::memset(m_window.get(), ' ', kWindowSize);
    m_pos = 0;
    m_decoded = 0;
    m_bits = MsbBitBuffer();
    return true;
}

void LzDecoder::beginMember(uint32_t packedSize, uint32_t originalSize, ProgressCounter* progress)
{
    reset();
    startProgress(progress, originalSize);
    m_source.open(*m_input, packedSize);
    // Bits are loaded before start() runs, so a method can read from them there.
    m_bits.refill(m_source);
}

void LzDecoder::endMember(ProgressCounter* progress, CancelFlag* cancel)
{
    flush(m_window.get(), m_pos, progress, cancel, false);
    m_pos = 0;
}

uint32_t LzDecoder::windowFull(ProgressCounter* progress, CancelFlag* cancel)
{
    flush(m_window.get(), kWindowSize, progress, cancel, true);
    return 0;
}

// Each byte is read after the previous store, so an overlapping match repeats itself: distance 1
// with length 5 writes the preceding byte five times.
uint32_t LzDecoder::copyBytes(uint32_t pos, uint32_t src, uint32_t length, ProgressCounter* progress,
                              CancelFlag* cancel)
{
    uint8_t* window = m_window.get();
    while (length-- != 0) {
        window[pos] = window[src];
        src = (src + 1) & kWindowMask;
        if (++pos == kWindowSize)
            pos = windowFull(progress, cancel);
    }
    return pos;
}

bool LzDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                       CancelFlag* cancel)
{
    beginMember(packedSize, originalSize, progress);
    start(method);
    // Tested only between codes, so a final match can carry m_decoded past originalSize.
    while (m_decoded < originalSize && m_source.zeroBytesFed <= kOverrunLimit) {
        uint32_t c = decodeCode();
        if (c < 256) {
            m_pos = putLiteral(m_window.get(), m_pos, static_cast<uint8_t>(c), progress, cancel);
            ++m_decoded;
            continue;
        }
        // With the default offset of 253, code 256 gives 3 bytes.
        uint32_t length = c - m_lengthOffset;
        uint32_t distance = decodePosition() + 1;
        m_pos = putMatch(m_window.get(), m_pos, distance, length, progress, cancel);
        m_decoded += length;
    }
    endMember(progress, cancel);
    return true;
}

} // namespace Lk::Lzh
