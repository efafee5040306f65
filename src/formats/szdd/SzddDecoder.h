// The LZSS decoder of SZDD files: a 4096-byte window, flag bytes whose bits
// (lowest first) choose between a literal byte and a 12-bit window position
// with a 4-bit length.
#pragma once

#include "archive/Decoder.h"

#include <cstdint>

namespace Lk::Szdd {

class SzddDecoder : public Decoder {
public:
    static constexpr uint32_t kWindowSize = 4096;

    explicit SzddDecoder(uint32_t methodId) : Decoder(methodId) {}
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;
    // True when the last member needed bytes beyond the end of the file:
    // it was cut short, and decoding stopped there.
    bool inputExhausted() const { return m_inputExhausted; }

private:
    // The standard scheme starts writing at window position 4080 and names
    // absolute positions; counting from the first output byte instead moves
    // every stored position by 16 and makes each flush one aligned block.
    static constexpr uint32_t kPositionBias = 16;
    uint8_t m_window[kWindowSize];
    bool m_inputExhausted = false;
};

} // namespace Lk::Szdd
