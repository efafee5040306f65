// The LHA static Huffman method; see LhStaticDecoder.h.
//
// Why it is fast: decode() is its own loop rather than the shared one. The
// bit buffer is a local copy (registers, not memory, across the window
// stores), one refill per code covers the longest literal-or-match (C code,
// P code and extra bits: at most 48 bits), and C and P codes resolve through
// two-level tables, one lookup for codes of up to 12 (C) or 8 (P) bits; the
// next C entry is loaded before the branch on the current code. Output goes
// to a linear buffer (64 KiB of history, a 256 KiB chunk, slack) instead of
// a ring, so a match is copied 16 bytes at a time without wrap checks and
// may run past its end; the chunk is written out whole and the history
// moved to the front.
#include "formats/lzh/LhStaticDecoder.h"

#include "archive/Error.h"
#include "archive/MatchCopy.h"

#include <algorithm>
#include <cstring>

namespace Lk::Lzh {

namespace {
constexpr unsigned kCPrimaryBits = 12, kPrimaryBits = 8;
constexpr uint32_t kMaxBlockSize = 65536; // a block size field of 0 stands for 65536 codes
constexpr uint32_t kLengthOffset = 253;
// The most one literal-or-match consumes: a C code, a P code and the extra bits.
constexpr unsigned kBitsPerCode = 3 * HuffmanDecoder::kMaxLength;
static_assert(kBitsPerCode <= kRefillBits, "one refill per code");
}

LhStaticDecoder::LhStaticDecoder(uint32_t methodId) : LzDecoder(methodId) {}

LhStaticDecoder::LhStaticDecoder(uint32_t methodId, LhStaticConfig config) : LzDecoder(methodId), m_fixed(config)
{
    if (config.np == 0 || config.np > kMaxNP || config.pbit == 0 || config.pbit > 5)
        fail(Msg::UnsupportedMethod);
}

std::optional<LhStaticConfig> LhStaticDecoder::configFor(uint32_t method)
{
    switch (method) {
    case 5: // -lh4-
    case 6: // -lh5-
        return LhStaticConfig{14, 4};
    case 7: // -lh6-
        return LhStaticConfig{16, 5};
    case 8: // -lh7-
        return LhStaticConfig{17, 5};
    default:
        return std::nullopt;
    }
}

void LhStaticDecoder::start(uint32_t method)
{
    std::optional<LhStaticConfig> config = m_fixed ? m_fixed : configFor(method);
    if (!config)
        fail(Msg::UnsupportedMethod);
    m_config = *config;
    m_blockSize = 0; // the first code starts a block
}

// A table of code lengths (T or P): a count, then 3-bit lengths where 7 is
// extended by one per following 1 bit; after `special` lengths a 2-bit count
// of zero lengths follows. A count of 0 sends the one symbol instead.
void LhStaticDecoder::readLengthTable(HuffmanDecoder& table, unsigned countBits, int special, unsigned symbols)
{
    MsbBitBuffer& b = m_bits;
    uint32_t k = b.take(countBits, m_source);
    if (k == 0) {
        uint32_t symbol = b.take(countBits, m_source);
        if (symbol >= symbols)
            fail(Msg::DataBroken);
        table.buildConstant(symbol, kPrimaryBits);
        return;
    }
    if (k > symbols)
        fail(Msg::DataBroken);
    uint8_t lengths[kNT > kMaxNP ? kNT : kMaxNP] = {};
    unsigned i = 0;
    while (i < k) {
        if (b.count < 32)
            b.refill(m_source);
        uint32_t length = b.peek(3);
        b.drop(3);
        if (length == 7) {
            while (b.peek(1) != 0) {
                b.drop(1);
                if (++length > HuffmanDecoder::kMaxLength)
                    fail(Msg::DataBroken);
                if (b.count < 8)
                    b.refill(m_source);
            }
            b.drop(1);
        }
        lengths[i++] = static_cast<uint8_t>(length);
        if (static_cast<int>(i) == special)
            for (uint32_t zeros = b.take(2, m_source); zeros != 0 && i < symbols; --zeros)
                lengths[i++] = 0;
    }
    table.build(lengths, symbols, kPrimaryBits);
}

// The C table: its lengths are coded with T, where T codes 0-2 are runs of
// zero lengths (1, 3-18, 20-531) and a T code t > 2 is the length t - 2.
void LhStaticDecoder::readCodeTable()
{
    MsbBitBuffer& b = m_bits;
    uint32_t k = b.take(kCBits, m_source);
    if (k == 0) {
        uint32_t symbol = b.take(kCBits, m_source);
        if (symbol >= kNC)
            fail(Msg::DataBroken);
        m_c.buildConstant(symbol, kCPrimaryBits);
        return;
    }
    if (k > kNC)
        fail(Msg::DataBroken);
    uint8_t lengths[kNC] = {};
    unsigned i = 0;
    while (i < k) {
        if (b.count < 32)
            b.refill(m_source);
        uint32_t t = m_t.decode(b);
        if (t > 2) {
            lengths[i++] = static_cast<uint8_t>(t - 2);
            continue;
        }
        uint32_t zeros = t == 0 ? 1 : t == 1 ? b.peek(4) + 3 : b.peek(kCBits) + 20;
        b.drop(t == 0 ? 0 : t == 1 ? 4 : kCBits);
        if (i + zeros > kNC)
            fail(Msg::DataBroken);
        i += zeros; // the lengths are zero already
    }
    m_c.build(lengths, kNC, kCPrimaryBits);
}

void LhStaticDecoder::readBlockHeader()
{
    m_blockSize = m_bits.take(16, m_source);
    if (m_blockSize == 0)
        m_blockSize = kMaxBlockSize;
    readLengthTable(m_t, kTBits, 3, kNT);
    readCodeTable();
    readLengthTable(m_p, m_config.pbit, -1, m_config.np);
}

uint32_t LhStaticDecoder::decodeCode()
{
    if (m_blockSize == 0)
        readBlockHeader();
    --m_blockSize;
    if (m_bits.count < kBitsPerCode)
        m_bits.refill(m_source);
    return m_c.decode(m_bits);
}

uint32_t LhStaticDecoder::decodePosition()
{
    if (m_bits.count < 32)
        m_bits.refill(m_source);
    uint32_t p = m_p.decode(m_bits);
    if (p < 2)
        return p;
    uint32_t d = (1u << (p - 1)) + m_bits.peek(p - 1);
    m_bits.drop(p - 1);
    return d;
}

bool LhStaticDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                             CancelFlag* cancel)
{
    startProgress(progress, originalSize);
    m_source.open(*m_input, packedSize);
    m_bits = MsbBitBuffer();
    m_bits.refill(m_source);
    start(method);
    if (!m_buffer)
        m_buffer.reset(new uint8_t[kBufferSize]);
    uint8_t* const buffer = m_buffer.get();
    std::memset(buffer, ' ', kHistory); // what a match reaching before the first byte sees
    MsbBitBuffer b = m_bits;
    uint32_t pos = kHistory;
    uint32_t blockSize = 0;
    HuffmanDecoder::View c = m_c.view(), p = m_p.view();
    // The loop runs to `limit`: the end of the chunk, or where the member's
    // output is complete, so one comparison covers both.
    auto limitAt = [&]() -> uint32_t {
        uint64_t done = uint64_t(m_produced) + (pos - kHistory);
        uint64_t left = originalSize > done ? originalSize - done : 0;
        return pos + static_cast<uint32_t>(std::min<uint64_t>(left, kHistory + kChunk - pos));
    };
    uint32_t limit = limitAt();
    bool cut = false;
    // Before each code: at least kBitsPerCode bits in the buffer. Topping it up every
    // time costs less than the branch on its fill level would, which the
    // processor cannot predict. False once the input is known to be cut short.
    auto topUp = [&](MsbBitBuffer& bits) {
        if (bits.end - bits.next >= static_cast<ptrdiff_t>(kRefillBytes)) [[likely]] {
            bits.refill(m_source);
        } else if (bits.count < kBitsPerCode) {
            bits.refill(m_source);
            if (m_source.zeroBytesFed > kOverrunLimit) [[unlikely]]
                return false;
        }
        return true;
    };
    for (;;) {
        while (pos < limit) {
            if (blockSize == 0) [[unlikely]] {
                m_bits = b;
                readBlockHeader();
                b = m_bits;
                blockSize = m_blockSize;
                c = m_c.view();
                p = m_p.view();
            }
            --blockSize;
            if (!topUp(b)) [[unlikely]] {
                cut = true;
                break;
            }
            // A run of literals: the entry of the next code is loaded before
            // the branch on this one, so a mispredicted branch does not wait
            // for it. A refill leaves the bits it was looked up with alone.
            uint32_t e = HuffmanDecoder::lookup<kCPrimaryBits>(c, b);
            uint32_t code;
            for (;;) {
                code = HuffmanDecoder::consume(c, e, b);
                uint32_t next = HuffmanDecoder::lookup<kCPrimaryBits>(c, b);
                if (code >= 256)
                    break;
                buffer[pos++] = static_cast<uint8_t>(code);
                if (pos >= limit || blockSize == 0)
                    break;
                --blockSize;
                if (!topUp(b)) [[unlikely]] {
                    cut = true;
                    break;
                }
                e = next;
            }
            if (code < 256) {
                if (cut)
                    break;
                continue;
            }
            uint32_t length = code - kLengthOffset;
            uint32_t bits = HuffmanDecoder::decode<kPrimaryBits>(p, b);
            uint32_t distance = bits + 1;
            if (bits >= 2) {
                distance = (1u << (bits - 1)) + b.peek(bits - 1) + 1;
                b.drop(bits - 1);
            }
            copyMatch(buffer + pos, buffer + pos - distance, length);
            pos += length;
        }
        if (cut || pos < kHistory + kChunk)
            break; // the member's output is complete (or its input gone)
        // A full chunk goes out; the last 64 KiB and what a match wrote past
        // the chunk move to the front.
        flush(buffer + kHistory, kChunk, progress, cancel, true);
        std::memmove(buffer, buffer + kChunk, pos - kChunk);
        pos -= kChunk;
        limit = limitAt();
    }
    m_bits = b;
    m_blockSize = blockSize;
    flush(buffer + kHistory, pos - kHistory, progress, cancel, false);
    return true;
}

} // namespace Lk::Lzh
