// SZDD's LZSS decoder.
//
// Decoding stops when the input runs out: a cut file fails its size check
// either way, and its stored size (up to 4 GiB) must not turn a few bytes
// into gigabytes of filler.
//
// The loop takes the input bytes in place from the mapped file (zeros after
// its end, which is what a truncated file decodes to) and copies matches
// without wrapping arithmetic whenever neither end of the copy crosses the
// window's edge, which is all but one match in 230. The window is written
// out as one block each time it fills.
#include "formats/szdd/SzddDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lk::Szdd {
namespace {

// The member's bytes, in place when the stream sits in memory; zeros past the end.
class ByteSource {
public:
    explicit ByteSource(InputStream& in)
    {
        uint32_t length = in.remaining();
        const uint8_t* data = in.contiguous();
        if (data == nullptr) {
            m_copy.resize(length);
            in.read(m_copy.data(), length);
            data = m_copy.data();
            m_last = data + length;
        } else {
            m_stream = &in; // in place, the stream moves on a large piece at a time
            m_last = data + length;
            length = 0;
        }
        m_next = data;
        m_end = data + length;
    }
    ~ByteSource()
    {
        if (m_stream != nullptr)
            m_stream->skip(static_cast<uint32_t>(m_last - m_end)); // past the member, as a copy reads it
    }
    inline uint8_t next()
    {
        if (m_next != m_end || takePiece())
            return *m_next++;
        ++m_zeros;
        return 0;
    }
    uint32_t zerosFed() const { return m_zeros; }

private:
    bool takePiece()
    {
        if (m_end == m_last)
            return false;
        uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(m_last - m_end, 1 << 20));
        m_stream->skip(n);
        m_end += n;
        return true;
    }
    uint32_t m_zeros = 0;
    const uint8_t* m_next;
    const uint8_t* m_end;
    const uint8_t* m_last;
    InputStream* m_stream = nullptr;
    std::vector<uint8_t> m_copy;
};

constexpr unsigned kMaxMatch = 18;

} // namespace

bool SzddDecoder::decode(uint32_t, uint32_t originalSize, uint32_t, ProgressCounter* progress, CancelFlag* cancel)
{
    startProgress(progress, originalSize);
    std::memset(m_window, ' ', kWindowSize);
    uint32_t pos = 0;
    uint64_t produced = 0;
    ByteSource in(*m_input);
    if (originalSize != 0) {
        for (;;) {
            // A file cut short fails its size check whatever follows: stop
            // at its end instead of producing filler up to the stored size.
            if (in.zerosFed() != 0)
                goto done;
            unsigned flags = in.next();
            for (unsigned bit = 0; bit < 8; ++bit, flags >>= 1) {
                if (flags & 1) {
                    m_window[pos++] = in.next();
                    ++produced;
                    if (pos == kWindowSize) {
                        flush(m_window, kWindowSize, progress, cancel, true);
                        pos = 0;
                    }
                } else {
                    unsigned lo = in.next();
                    unsigned hi = in.next();
                    unsigned length = (hi & 0x0F) + 3;
                    uint32_t src = (((hi & 0xF0) << 4 | lo) + kPositionBias) % kWindowSize;
                    produced += length;
                    if (pos + kMaxMatch < kWindowSize && src + kMaxMatch < kWindowSize) {
                        uint8_t* d = m_window + pos;
                        const uint8_t* s = m_window + src;
                        for (unsigned i = 0; i < length; ++i) // byte by byte: overlaps repeat data
                            d[i] = s[i];
                        pos += length;
                    } else {
                        for (unsigned i = 0; i < length; ++i) {
                            m_window[pos++] = m_window[src];
                            src = (src + 1) % kWindowSize;
                            if (pos == kWindowSize) {
                                flush(m_window, kWindowSize, progress, cancel, true);
                                pos = 0;
                            }
                        }
                    }
                }
                if (produced >= originalSize)
                    goto done;
            }
            if (progress != nullptr)
                progress->set(static_cast<uint32_t>(produced));
        }
    }
done:
    m_inputExhausted = in.zerosFed() != 0;
    flush(m_window, pos, progress, cancel, false);
    return true;
}

} // namespace Lk::Szdd
