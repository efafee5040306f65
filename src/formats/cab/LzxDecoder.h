// The LZX decoder of cabinet folders (window bits 15..21, E8 call
// translation). One decode() call is one CFDATA block: its compressed bytes
// in, exactly its cbUncomp bytes (one frame) out. All state, including an
// unfinished LZX block, carries over to the next call until reset(), which
// the extractor calls at the start of every folder.
#pragma once

#include "archive/Decoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Cab {

constexpr unsigned kLzxMinWindowBits = 15, kLzxMaxWindowBits = 21;
constexpr uint32_t kLzxFrameSize = 32768;

class LzxDecoder : public Decoder {
public:
    LzxDecoder(uint32_t methodId, unsigned windowBits);
    ~LzxDecoder() override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;
    bool reset() override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The E8 call translation of one output frame, in place. frameOffset is the
// number of bytes the folder produced before the frame.
void lzxTranslateE8(uint8_t* data, uint32_t n, uint32_t frameOffset, uint32_t translationSize);
// The same on the way from one buffer to another (to == from is in place).
void lzxCopyTranslatingE8(uint8_t* to, const uint8_t* from, uint32_t n, uint32_t frameOffset,
                          uint32_t translationSize);

} // namespace Lk::Cab
