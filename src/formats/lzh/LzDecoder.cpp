// The shared LZ loop of the LZH methods; see LzDecoder.h.
#include "formats/lzh/LzDecoder.h"

#include <algorithm>

namespace Lk::Lzh {

namespace {
constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kDirectPiece = 1u << 20;
}

void PackedSource::open(InputStream& stream, uint32_t budget)
{
    m_stream = &stream;
    m_budget = std::min(budget, stream.remaining());
    zeroBytesFed = 0;
}

PackedSource::Range PackedSource::nextRange()
{
    if (m_budget == 0)
        return {nullptr, nullptr};
    if (const uint8_t* in = m_stream->contiguous()) {
        // In place, a large piece at a time.
        uint32_t n = std::min(m_budget, kDirectPiece);
        Range r{in, in + n};
        m_stream->skip(n);
        m_budget -= n;
        return r;
    }
    if (!m_piece)
        m_piece.reset(new uint8_t[kPieceSize]);
    uint32_t n = m_stream->read(m_piece.get(), std::min(m_budget, kPieceSize));
    m_budget = n == 0 ? 0 : m_budget - n;
    return {m_piece.get(), m_piece.get() + n};
}

LzDecoder::LzDecoder(uint32_t methodId) : Decoder(methodId), m_window(new uint8_t[kWindowSize]) {}

bool LzDecoder::reset()
{
    std::memset(m_window.get(), ' ', kWindowSize);
    m_pos = 0;
    m_decoded = 0;
    m_bits = PackedBits();
    return true;
}

void LzDecoder::beginMember(uint32_t packedSize, uint32_t originalSize, ProgressCounter* progress)
{
    reset();
    startProgress(progress, originalSize);
    m_source.open(*m_input, packedSize);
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
    while (m_decoded < originalSize && m_source.zeroBytesFed <= kOverrunLimit) {
        uint32_t c = decodeCode();
        if (c < 256) {
            m_pos = putLiteral(m_window.get(), m_pos, static_cast<uint8_t>(c), progress, cancel);
            ++m_decoded;
            continue;
        }
        uint32_t length = c - m_lengthOffset;
        uint32_t distance = decodePosition() + 1;
        m_pos = putMatch(m_window.get(), m_pos, distance, length, progress, cancel);
        m_decoded += length;
    }
    endMember(progress, cancel);
    return true;
}

} // namespace Lk::Lzh
