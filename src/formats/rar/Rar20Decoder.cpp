// The RAR 2.0 decompressor. See Rar20Decoder.h.
//
// A member is a series of blocks, each opened by a set of code tables. In
// LZ mode one table codes literals, match kinds and long-match lengths;
// two more code distances and the lengths of repeated distances. In audio
// mode each channel has its own table of prediction errors. Tables are sent
// as 4-bit deltas to the previous ones through a small run-length code, so
// a solid member can continue with the tables of the one before it.
#include "formats/rar/Rar20Decoder.h"

#include "archive/Error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Lk::Rar {
namespace {

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                       7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                       15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Symbols of the literal/length table.
constexpr uint32_t kRepeatLast = 256, kFirstRecent = 257, kFirstShort = 261, kNewTables = 269, kFirstLong = 270;
constexpr uint32_t kLastLong = 297;
constexpr uint32_t kAudioNewTables = 256;

// Bit-length code symbols above the plain deltas.
constexpr uint32_t kRepeatPrevious = 16, kShortZeros = 17;

// A valid stream never reads past its end by more than the bit buffer's
// look-ahead; beyond this many zero bytes the data is cut short and
// decoding stops (the CRC check then reports it).
constexpr uint32_t kOverrunBytes = 16;

// Trailing table change after the last symbol of a member: only looked for
// when at least this many bytes of the member are left.
constexpr uint32_t kTrailingTablesMinimum = 5;

} // namespace

// ---- input ------------------------------------------------------------------

uint32_t RarInput::unreadBytes() const
{
    int64_t n = int64_t(source.budgetLeft()) + (bits.end - bits.next) + (bits.count + 7) / 8 - zeroBytesFed();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// ---- window ----------------------------------------------------------------

RarWindowDecoder::RarWindowDecoder(uint32_t methodId) : Decoder(methodId), m_window(new uint8_t[kWindowSize]()) {}

bool RarWindowDecoder::reset()
{
    std::memset(m_window.get(), 0, kWindowSize);
    m_writePosition = m_flushedPosition = 0;
    m_lastLength = m_lastDistance = 0;
    std::memset(m_recentDistances, 0, sizeof m_recentDistances);
    m_recentIndex = 0;
    m_tablesPending = true;
    return true;
}

void RarWindowDecoder::wrapWindow()
{
    flush(m_window.get() + m_flushedPosition, kWindowSize - m_flushedPosition, m_progress, m_cancel, true);
    m_flushedPosition = 0;
    m_writePosition = 0;
}

void RarWindowDecoder::flushTail()
{
    flush(m_window.get() + m_flushedPosition, m_writePosition - m_flushedPosition, m_progress, m_cancel, false);
    m_flushedPosition = m_writePosition;
}

void RarWindowDecoder::copyMatch(uint32_t length, uint32_t distance)
{
    m_recentDistances[m_recentIndex] = distance;
    m_recentIndex = (m_recentIndex + 1) & 3;
    m_lastLength = length;
    m_lastDistance = distance;

    uint8_t* w = m_window.get();
    uint32_t dst = m_writePosition;
    if (dst + length < kWindowSize && distance - 1 < dst) {
        // Neither end wraps and the window end is not reached.
        const uint8_t* src = w + dst - distance;
        uint8_t* out = w + dst;
        if (distance >= length) {
            std::memcpy(out, src, length);
        } else {
            uint32_t i = 0;
            if (distance >= 8)
                for (; i + 8 <= length; i += 8)
                    std::memcpy(out + i, src + i, 8);
            for (; i < length; ++i)
                out[i] = src[i];
        }
        m_writePosition = dst + length;
        return;
    }
    uint32_t src = (dst - distance) & kWindowMask;
    for (uint32_t i = 0; i < length; ++i) {
        w[m_writePosition] = w[src];
        src = (src + 1) & kWindowMask;
        if (++m_writePosition == kWindowSize)
            wrapWindow();
    }
}

// ---- RAR 2.0 ---------------------------------------------------------------

bool Rar20Decoder::reset()
{
    RarWindowDecoder::reset();
    std::memset(m_previousLengths, 0, sizeof m_previousLengths);
    std::memset(m_audio, 0, sizeof m_audio);
    m_channelDelta = 0;
    m_currentChannel = 0;
    m_channelCount = 1;
    m_audioMode = false;
    return true;
}

void Rar20Decoder::readTables(RarInput& in)
{
    bool audio = in.read(1) != 0;
    bool keep = in.read(1) != 0;
    uint8_t lengths[sizeof m_previousLengths] = {};
    if (keep)
        std::memcpy(lengths, m_previousLengths, sizeof lengths);
    uint32_t channels = m_channelCount;
    uint32_t tableSize = kLzTableSize;
    if (audio) {
        channels = in.read(2) + 1;
        tableSize = kAudioSymbols * channels;
    }
    uint8_t bitLengths[kBitLengthSymbols];
    for (uint8_t& length : bitLengths)
        length = static_cast<uint8_t>(in.read(4));
    HuffmanDecoder bitLengthTable;
    bitLengthTable.build(bitLengths, kBitLengthSymbols, RarInput::kPrimaryBits);

    for (uint32_t i = 0; i < tableSize;) {
        uint32_t s = in.decode(bitLengthTable);
        if (s < kRepeatPrevious) {
            lengths[i] = static_cast<uint8_t>((lengths[i] + s) & 15);
            ++i;
        } else if (s == kRepeatPrevious) {
            uint32_t n = 3 + in.read(2);
            uint8_t previous = i == 0 ? 0 : lengths[i - 1];
            for (; n != 0 && i < tableSize; --n)
                lengths[i++] = previous;
        } else {
            uint32_t n = s == kShortZeros ? 3 + in.read(3) : 11 + in.read(7);
            for (; n != 0 && i < tableSize; --n)
                lengths[i++] = 0;
        }
    }

    // Everything was read: only now does the decoder take the new tables.
    std::memcpy(m_previousLengths, lengths, sizeof lengths);
    m_audioMode = audio;
    if (audio) {
        m_channelCount = channels;
        if (m_currentChannel >= channels)
            m_currentChannel = 0;
        for (uint32_t c = 0; c < channels; ++c)
            m_audioTables[c].build(lengths + c * kAudioSymbols, kAudioSymbols, RarInput::kPrimaryBits);
    } else {
        m_literalTable.build(lengths, kLiteralSymbols, RarInput::kPrimaryBits);
        m_distanceTable.build(lengths + kLiteralSymbols, kDistanceSymbols, RarInput::kPrimaryBits);
        m_repeatTable.build(lengths + kLiteralSymbols + kDistanceSymbols, kRepeatSymbols, RarInput::kPrimaryBits);
    }
}

// A member may end with the table change that opens the next member of a
// solid archive. It is taken when it is there; anything else after the
// last symbol is ignored, as is a change that cannot be read.
void Rar20Decoder::readTrailingTables(RarInput& in)
{
    if (in.unreadBytes() < kTrailingTablesMinimum)
        return;
    try {
        if (m_audioMode) {
            if (in.decode(m_audioTables[m_currentChannel]) == kAudioNewTables)
                readTables(in);
        } else if (in.decode(m_literalTable) == kNewTables) {
            readTables(in);
        }
    } catch (const Exception::RuntimeError&) {
    }
}

// Copies a match that neither wraps nor reaches the window end. Short
// copies use two overlapping moves when the distance allows it.
static inline void copyInWindow(uint8_t* out, const uint8_t* src, uint32_t length, uint32_t distance)
{
    if (distance >= 8 && length >= 8) {
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8)
            std::memcpy(out + i, src + i, 8);
        std::memcpy(out + length - 8, src + length - 8, 8);
    } else if (distance >= 4 && length >= 4 && length < 8) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(&b, src + length - 4, 4);
        std::memcpy(out + length - 4, &b, 4);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            out[i] = src[i];
    }
}

// The length and distance of a match symbol (256 and up, not kNewTables).
inline __attribute__((always_inline)) void Rar20Decoder::decodeMatch(uint32_t s, RarInput& in, uint32_t& length,
                                                                     uint32_t& distance)
{
    if (s >= kFirstLong) {
        if (s > kLastLong)
            fail(Msg::DataBroken);
        uint32_t k = s - kFirstLong;
        length = kLengthBase[k] + 3 + in.read(kLengthBits[k]);
        uint32_t d = in.decode(m_distanceTable);
        distance = kDistanceBase[d] + 1 + in.read(kDistanceBits[d]);
        length += (distance >= 0x2000) + (distance >= 0x40000);
    } else if (s == kRepeatLast) {
        length = m_lastLength;
        distance = m_lastDistance;
    } else if (s < kFirstShort) {
        distance = m_recentDistances[(m_recentIndex - 1 - (s - kFirstRecent)) & 3];
        uint32_t r = in.decode(m_repeatTable);
        length = kLengthBase[r] + 2 + in.read(kLengthBits[r]);
        length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
    } else {
        uint32_t k = s - kFirstShort;
        length = 2;
        distance = kShortDistanceBase[k] + 1 + in.read(kShortDistanceBits[k]);
    }
}

bool Rar20Decoder::decodeLzFast(RarInput& in, uint64_t& left)
{
    constexpr uint32_t kMargin = 512; // above the longest match
    uint8_t* w = m_window.get();
    uint32_t pos = m_writePosition;
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(kWindowSize, pos + left)) - kMargin;
    bool sameMode = true;
    while (pos < end && in.zeroBytesFed() <= kOverrunBytes) {
        uint32_t s = in.decode(m_literalTable);
        if (s < 256) {
            w[pos++] = static_cast<uint8_t>(s);
            continue;
        }
        if (s == kNewTables) {
            readTables(in);
            if (m_audioMode) {
                sameMode = false;
                break;
            }
            continue;
        }
        uint32_t length, distance;
        decodeMatch(s, in, length, distance);
        m_recentDistances[m_recentIndex] = distance;
        m_recentIndex = (m_recentIndex + 1) & 3;
        m_lastLength = length;
        m_lastDistance = distance;
        if (distance - 1 < pos) {
            copyInWindow(w + pos, w + pos - distance, length, distance);
        } else {
            uint32_t src = (pos - distance) & kWindowMask;
            for (uint32_t i = 0; i < length; ++i, src = (src + 1) & kWindowMask)
                w[pos + i] = w[src];
        }
        pos += length;
    }
    left -= pos - m_writePosition;
    m_writePosition = pos;
    return sameMode;
}

void Rar20Decoder::decodeLz(RarInput& in, uint64_t& left)
{
    constexpr uint32_t kFastMinimum = 4096;
    while (left != 0 && in.zeroBytesFed() <= kOverrunBytes) {
        if (kWindowSize - m_writePosition > kFastMinimum && left > kFastMinimum) {
            if (!decodeLzFast(in, left))
                return;
            continue;
        }
        uint32_t s = in.decode(m_literalTable);
        if (s < 256) {
            putByte(static_cast<uint8_t>(s));
            --left;
            continue;
        }
        if (s == kNewTables) {
            readTables(in);
            if (m_audioMode)
                return;
            continue;
        }
        uint32_t length, distance;
        decodeMatch(s, in, length, distance);
        copyMatch(length, distance);
        left -= std::min<uint64_t>(left, length);
    }
    if (left != 0)
        left = 0; // the input ran out long ago
}

// The deltas of a channel are stored one by one and read back two bytes
// later; packing the stores into one vector store would make those loads
// wait for the slowest of the four.
#if defined(__GNUC__) && !defined(__clang__)
#define QUIB_SCALAR_STATE __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define QUIB_SCALAR_STATE
#endif

// Every 32nd byte of a channel: the weight whose change would have made
// the smallest error sum moves one step that way.
void Rar20Decoder::adaptWeights(AudioChannel& v)
{
    int32_t sums[12];
    std::memcpy(sums, v.e, sizeof sums);
    unsigned smallest = 0;
    for (unsigned i = 1; i < 11; ++i)
        if (sums[i] < sums[smallest])
            smallest = i;
    std::memset(v.e, 0, sizeof v.e);
    if (smallest == 0)
        return;
    int32_t& w = v.w[(smallest - 1) / 2];
    if (smallest & 1) {
        if (w >= -16)
            --w;
    } else if (w < 16) {
        ++w;
    }
}

QUIB_SCALAR_STATE inline uint8_t Rar20Decoder::predictAudio(AudioChannel& v, int32_t& channelDelta, uint32_t delta)
{
    ++v.byteCount;
    int32_t d1 = v.lastDelta, d2 = v.lastDelta - v.d[0], d3 = v.d[1], d4 = v.d[2];
    v.d[0] = d1;
    v.d[1] = d2;
    v.d[2] = d3;
    v.d[3] = d4;
    int32_t cd = channelDelta;
    int32_t p = 8 * int32_t(v.lastByte) + v.w[0] * d1 + v.w[1] * d2 + v.w[2] * d3 + v.w[3] * d4 + v.w[4] * cd;
    p = (p >> 3) & 0xFF;
    uint32_t out = static_cast<uint32_t>(p - int32_t(delta)) & 0xFF;

    // e0 += |E|, e1 += |E - d1|, e2 += |E + d1|, ... e10 += |E + channel delta|.
    int32_t e = 8 * int32_t(static_cast<int8_t>(delta));
    Lanes base = {e, e, e, e};
    Lanes t[3] = {base + Lanes{0, -d1, d1, -d2}, base + Lanes{d2, -d3, d3, -d4}, base + Lanes{d4, -cd, cd, -e}};
    for (int i = 0; i < 3; ++i) {
        Lanes sign = t[i] >> 31;
        v.e[i] += (t[i] ^ sign) - sign;
    }

    channelDelta = v.lastDelta = static_cast<int8_t>(out - v.lastByte);
    v.lastByte = out;

    if ((v.byteCount & 0x1F) == 0)
        adaptWeights(v);
    return static_cast<uint8_t>(out);
}

QUIB_SCALAR_STATE void Rar20Decoder::decodeAudio(RarInput& in, uint64_t& left)
{
    // The channel and the shared delta stay in registers between tables.
    uint32_t channel = m_currentChannel;
    int32_t channelDelta = m_channelDelta;
    while (left != 0 && in.zeroBytesFed() <= kOverrunBytes) {
        uint32_t s = in.decode(m_audioTables[channel]);
        if (s == kAudioNewTables) {
            m_currentChannel = channel;
            readTables(in);
            channel = m_currentChannel;
            if (!m_audioMode)
                break;
            continue;
        }
        putByte(predictAudio(m_audio[channel], channelDelta, s));
        --left;
        if (++channel == m_channelCount)
            channel = 0;
    }
    m_currentChannel = channel;
    m_channelDelta = channelDelta;
    if (left != 0 && m_audioMode)
        left = 0; // the input ran out long ago
}

bool Rar20Decoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t, ProgressCounter* progress,
                          CancelFlag* cancel)
{
    startProgress(progress, originalSize);
    m_progress = progress;
    m_cancel = cancel;
    RarInput in(*m_input, packedSize);
    if (m_tablesPending) {
        readTables(in);
        m_tablesPending = false;
    }
    uint64_t left = originalSize;
    while (left != 0) {
        if (m_audioMode)
            decodeAudio(in, left);
        else
            decodeLz(in, left);
    }
    readTrailingTables(in);
    flushTail();
    return true;
}

} // namespace Lk::Rar
