// The decoder framework: the Decoder base, the stored-data CopyDecoder and
// the two stream-bound bit readers. The decoding loops' own bit buffers,
// Huffman tables and match copy are in BitBuffer.h, HuffmanDecoder.h and
// MatchCopy.h.
//
// Bit readers take their bytes from an InputStream within a byte budget (the
// member's packed size) and feed zero bytes once it is spent, so a decoder
// can never read into the next member and a truncated member simply decodes
// zeros until its size or CRC check fails. Over a stream that sits in memory
// they read the bytes in place; over a filter (decryption, spanning volumes)
// they pull 4 KiB at a time. Both keep a 64-bit buffer so that a request of
// up to 32 bits needs at most one refill, and the refill loads eight bytes at
// once when eight are at hand.
#pragma once

#include "archive/Archive.h"
#include "archive/Checksum.h"
#include "archive/Streams.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Lk {

class Decoder {
public:
    explicit Decoder(uint32_t methodId) : m_methodId(methodId) {}
    virtual ~Decoder() = default;
    virtual bool init(InputStream* input, OutputStream* output, Checksum* checksum);
    virtual bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                        CancelFlag* cancel) = 0;
    virtual bool finish() { return true; }
    virtual bool reset() { return true; }
    uint32_t methodId() const { return m_methodId; }

protected:
    // Hands a block of decoded bytes to the output and then the checksum,
    // advances the progress and, when pollCancel, throws 0x2001 if cancelled.
    // Decoders call it once per full window (pollCancel true) and once for
    // the filled part at the end of a member (pollCancel false).
    void flush(const uint8_t* data, uint32_t count, ProgressCounter* progress, CancelFlag* cancel, bool pollCancel);
    void startProgress(ProgressCounter* progress, uint32_t originalSize);

    InputStream* m_input = nullptr;
    OutputStream* m_output = nullptr;
    Checksum* m_checksum = nullptr;
    uint32_t m_produced = 0; // bytes flushed in the current member

private:
    uint32_t m_methodId;
};

// Stored data: copies originalSize bytes in pieces of 64 KiB, or, file to
// file with no checksum to keep, inside the system.
class CopyDecoder : public Decoder {
public:
    explicit CopyDecoder(uint32_t methodId) : Decoder(methodId) {}
    bool init(InputStream* input, OutputStream* output, Checksum* checksum) override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

private:
    bool copyInSystem(FileInputStream& file, FileOutputStream& out, uint32_t originalSize, ProgressCounter* progress,
                      CancelFlag* cancel);
    static constexpr uint32_t kBufferSize = 65536;
    std::unique_ptr<uint8_t[]> m_buffer;
};

// Budgeted bytes from a stream, zeros after the end.
class BitSource {
public:
    BitSource(InputStream& stream, uint32_t budget);
    // Gives back the bytes fetched from the stream but never consumed, so the
    // stream is positioned just after the last byte the reader used.
    void returnUnused(uint32_t bufferedBytes);
    // Number of zero bytes fed after the budget ran out. The readers buffer
    // up to 64 bits ahead, so this runs ahead of what the decoder consumed.
    uint32_t zeroBytesFed() const { return m_zeroBytes; }
    // Bytes of the budget (the member's real bytes) in all.
    uint32_t budgetBytes() const { return m_total; }

protected:
    bool refillRange();
    inline uint8_t nextByte()
    {
        if (m_next == m_end && !refillRange()) {
            ++m_zeroBytes;
            return 0;
        }
        return *m_next++;
    }
    // Real bytes handed to the bit buffer so far.
    uint32_t realBytesFed() const { return (m_total - m_budget) - static_cast<uint32_t>(m_end - m_next); }
    const uint8_t* m_next = nullptr;
    const uint8_t* m_end = nullptr;

private:
    InputStream& m_stream;
    uint32_t m_total;  // the budget at construction
    uint32_t m_budget; // bytes not yet taken from the stream
    bool m_direct;
    uint32_t m_zeroBytes = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
};

// Most-significant bit first. With wordMode the input is taken in 16-bit
// little-endian words (the cabinet decoders), else byte by byte.
class MsbBitReader : public BitSource {
public:
    MsbBitReader(InputStream& stream, uint32_t budget, bool wordMode = false);

    // The next 32 bits, most significant first.
    inline uint32_t peek()
    {
        if (m_count < 32)
            refill();
        return static_cast<uint32_t>(m_bits >> 32);
    }
    inline void drop(unsigned n)
    {
        if (m_count < n)
            refill();
        m_bits <<= n;
        m_count -= n;
    }
    inline uint32_t read(unsigned n)
    {
        if (n == 0)
            return 0;
        uint32_t v = peek() >> (32 - n);
        drop(n);
        return v;
    }
    // Drops the bits left in the current 16-bit word (word mode).
    void alignWord() { drop(m_count % 16); }
    // Bits fetched but not yet used.
    unsigned bufferedBits() const { return m_count; }
    void returnUnused() { BitSource::returnUnused(m_count / 8); m_bits = 0; m_count = 0; }

private:
    void refill();
    uint64_t m_bits = 0; // next bit at bit 63
    unsigned m_count = 0;
    bool m_wordMode;
};

// Least-significant bit first (the ZIP methods, compress).
class LsbBitReader : public BitSource {
public:
    LsbBitReader(InputStream& stream, uint32_t budget);

    inline uint32_t peek()
    {
        if (m_count < 32)
            refill();
        return static_cast<uint32_t>(m_bits);
    }
    inline void drop(unsigned n)
    {
        if (m_count < n)
            refill();
        m_bits >>= n;
        m_count -= n;
    }
    inline uint32_t read(unsigned n)
    {
        if (n == 0)
            return 0;
        uint32_t v = peek() & ((n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1));
        drop(n);
        return v;
    }
    // Drops the bits left in the current byte (deflate stored blocks).
    void alignByte() { drop(m_count % 8); }
    unsigned bufferedBits() const { return m_count; }
    // Bits the decoder has taken (dropped or read) so far.
    uint64_t consumedBits() const { return 8 * (uint64_t(realBytesFed()) + zeroBytesFed()) - m_count; }
    void returnUnused() { BitSource::returnUnused(m_count / 8); m_bits = 0; m_count = 0; }

private:
    void refill();
    uint64_t m_bits = 0; // next bit at bit 0
    unsigned m_count = 0;
};

} // namespace Lk
