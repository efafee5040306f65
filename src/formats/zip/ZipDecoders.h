// The older ZIP methods: shrink (LZW with partial clearing), reduce
// (probabilistic followers with DLE-coded matches) and implode
// (Shannon-Fano coded sliding dictionary). They decode until the member's
// original size is produced and keep their tables for one member.
#pragma once

#include "archive/BitBuffer.h"
#include "archive/Decoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Zip {

class ShrinkDecoder : public Decoder {
public:
    explicit ShrinkDecoder(uint32_t methodId);
    ~ShrinkDecoder() override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Constructed with the ZIP method 2..5 (compression factor = method - 1).
class ReduceDecoder : public Decoder {
public:
    explicit ReduceDecoder(uint32_t methodId);
    ~ReduceDecoder() override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The general-purpose flags in the high half of method choose the
// dictionary (bit 1: 8 KiB, else 4 KiB) and the literal tree (bit 2).
class ImplodeDecoder : public Decoder {
public:
    explicit ImplodeDecoder(uint32_t methodId);
    ~ImplodeDecoder() override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace Lk::Zip
