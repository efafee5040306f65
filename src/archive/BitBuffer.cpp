// The byte source of the bit buffers; see BitBuffer.h.
#include "archive/BitBuffer.h"

#include <algorithm>

namespace Lk {

namespace {
constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kDirectPiece = 1u << 20; // in place, the stream moves on a MiB at a time
// A long stream in a file is read in pieces of this size by a thread of the
// stream's (FileInputStream::readAhead), the next while the decoder is on
// one, rather than in place: through the mapping every 64 KiB would cost
// the decoder's thread a page fault, and the pages passed would be unmapped
// again. A short one (a member of a tree) is cheapest in place.
constexpr uint32_t kFilePiece = 256u << 10;
constexpr uint32_t kReadFrom = 1u << 20;
}

void ByteSource::open(InputStream& stream, uint32_t budget)
{
    m_stream = &stream;
    m_budget = std::min(budget, stream.remaining());
    m_readFile = m_budget >= kReadFrom && dynamic_cast<FileInputStream*>(&stream) != nullptr;
    zeroBytesFed = 0;
}

ByteSource::Range ByteSource::nextRange()
{
    if (m_budget == 0)
        return {nullptr, nullptr};
    if (m_readFile) {
        // The piece after this one is read while this one is decoded.
        auto& file = static_cast<FileInputStream&>(*m_stream);
        uint32_t n = std::min({m_budget, kFilePiece, file.remaining()});
        const uint8_t* in = file.readAhead(n, std::min(m_budget - n, kFilePiece));
        m_budget = n == 0 ? 0 : m_budget - n;
        return {in, in + n};
    }
    if (const uint8_t* in = m_stream->contiguous()) {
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

void ByteSource::skipRest()
{
    if (m_stream != nullptr)
        m_stream->skip(m_budget);
    m_budget = 0;
}

} // namespace Lk
