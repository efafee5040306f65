// The byte source of the bit buffers; see BitBuffer.h.
#include "archive/BitBuffer.h"

#include <algorithm>

namespace Lk {

namespace {
constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kDirectPiece = 1u << 20; // in place, the stream moves on a MiB at a time
// A file is read into a buffer of this size rather than in place: through
// the mapping every 64 KiB would cost a page fault, and the pages passed
// would be unmapped again, both on the decoder's thread; a read into one
// reused buffer costs less than the two.
constexpr uint32_t kFilePiece = 256u << 10;
}

void ByteSource::open(InputStream& stream, uint32_t budget)
{
    m_stream = &stream;
    m_budget = std::min(budget, stream.remaining());
    m_readFile = dynamic_cast<FileInputStream*>(&stream) != nullptr;
    zeroBytesFed = 0;
}

ByteSource::Range ByteSource::nextRange()
{
    if (m_budget == 0)
        return {nullptr, nullptr};
    const uint8_t* in = m_readFile ? nullptr : m_stream->contiguous();
    if (in != nullptr) {
        uint32_t n = std::min(m_budget, kDirectPiece);
        Range r{in, in + n};
        m_stream->skip(n);
        m_budget -= n;
        return r;
    }
    const uint32_t size = m_readFile ? kFilePiece : kPieceSize;
    if (m_pieceSize < size) {
        m_piece.reset(new uint8_t[size]);
        m_pieceSize = size;
    }
    uint32_t n = m_stream->read(m_piece.get(), std::min(m_budget, size));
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
