// ARJ's own fast method (method 4): literals and matches with unary-prefixed
// lengths and positions, a 26624-byte window, no Huffman tables.
#pragma once

#include "archive/Decoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Arj {

class ArjFastDecoder : public Decoder {
public:
    static constexpr uint32_t kWindowSize = 0x6800;

    explicit ArjFastDecoder(uint32_t methodId);
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

private:
    // Longest match the codes can express.
    static constexpr uint32_t kMaxMatch = 256;
    // Zero bytes the bit reader may fetch past the data while the last codes
    // are still in its buffer; more means the data is used up.
    static constexpr uint32_t kLookahead = 16;
    // Room behind the window for the last word of a fast copy.
    static constexpr uint32_t kSlack = 16;

    void copySlow(uint32_t& pos, uint32_t distance, uint32_t length, ProgressCounter* progress,
                  CancelFlag* cancel);

    // The window keeps its bytes from one member to the next; a member
    // starts writing at position 0.
    std::unique_ptr<uint8_t[]> m_window;
};

} // namespace Lk::Arj
