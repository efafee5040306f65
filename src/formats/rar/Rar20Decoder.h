// The RAR 2.0 decompressor (unpack version 20): LZ77 over a 1 MiB window
// with Huffman-coded literals, lengths and distances, four recent
// distances, and a "multimedia" mode that codes bytes as errors of an
// adaptive linear predictor on up to four interleaved channels.
//
// Why it is fast: symbols are resolved with one lookup of the next ten
// bits (longer codes with one more), matches that neither
// wrap nor touch the window end are copied with memcpy or eight bytes at a
// time, and output leaves in whole windows, one write per 1 MiB.
#pragma once

#include "archive/BitBuffer.h"
#include "archive/Decoder.h"
#include "archive/HuffmanDecoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Rar {

// The bit input of a member: the bit buffer and its source, topped up
// before each code and each field. It can also tell how much of the
// member's data lies after the current bit.
struct RarInput : MsbBitInput {
    static constexpr unsigned kPrimaryBits = 10; // one lookup for codes of up to 10 bits

    using MsbBitInput::MsbBitInput;
    inline uint32_t decode(const HuffmanDecoder& table)
    {
        ensure(HuffmanDecoder::kMaxLength);
        return HuffmanDecoder::decode<kPrimaryBits>(table.view(), bits);
    }
    // Bytes of real input from the byte holding the next bit to the end.
    uint32_t unreadBytes() const;
};

// The sliding window and the match history shared by the RAR decoders.
class RarWindowDecoder : public Decoder {
public:
    static constexpr uint32_t kWindowSize = 0x100000;
    static constexpr uint32_t kWindowMask = kWindowSize - 1;

    explicit RarWindowDecoder(uint32_t methodId);
    bool reset() override;

protected:
    inline void putByte(uint8_t b)
    {
        m_window[m_writePosition++] = b;
        if (m_writePosition == kWindowSize)
            wrapWindow();
    }
    // Stores the match in the history and copies it into the window.
    void copyMatch(uint32_t length, uint32_t distance);
    // Writes the window from the flushed position to its end and starts over.
    void wrapWindow();
    // Writes what the member filled since the last flush.
    void flushTail();

    std::unique_ptr<uint8_t[]> m_window;
    uint32_t m_writePosition = 0;
    uint32_t m_flushedPosition = 0;
    uint32_t m_lastLength = 0;
    uint32_t m_lastDistance = 0;
    uint32_t m_recentDistances[4] = {};
    uint32_t m_recentIndex = 0; // 2 bits
    bool m_tablesPending = true;
    ProgressCounter* m_progress = nullptr;
    CancelFlag* m_cancel = nullptr;
};

class Rar20Decoder : public RarWindowDecoder {
public:
    static constexpr unsigned kLiteralSymbols = 298, kDistanceSymbols = 48, kRepeatSymbols = 28;
    static constexpr unsigned kBitLengthSymbols = 19, kAudioSymbols = 257, kMaxChannels = 4;
    static constexpr unsigned kLzTableSize = kLiteralSymbols + kDistanceSymbols + kRepeatSymbols;

    explicit Rar20Decoder(uint32_t methodId) : RarWindowDecoder(methodId) {}
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;
    bool reset() override;

private:
    using Lanes = int32_t __attribute__((vector_size(16)));

    // The predictor of one audio channel.
    struct AudioChannel {
        Lanes e[3];     // error sums e0..e10, summed four at a time (lane 11 unused)
        int32_t w[5];   // weights w1..w5
        int32_t d[4];   // deltas d1..d4
        int32_t lastDelta;
        uint32_t byteCount;
        uint32_t lastByte;
    };

    void readTables(RarInput& in);
    void readTrailingTables(RarInput& in);
    // Decode until `left` bytes are produced or new tables switch the mode.
    void decodeLz(RarInput& in, uint64_t& left);
    // The bulk of decodeLz: symbols far from the window end and from the
    // member's end need no checks per byte. False when the mode changed.
    bool decodeLzFast(RarInput& in, uint64_t& left);
    void decodeMatch(uint32_t symbol, RarInput& in, uint32_t& length, uint32_t& distance);
    void decodeAudio(RarInput& in, uint64_t& left);
    static uint8_t predictAudio(AudioChannel& v, int32_t& channelDelta, uint32_t delta);
    static void adaptWeights(AudioChannel& v);

    uint8_t m_previousLengths[kAudioSymbols * kMaxChannels] = {};
    bool m_audioMode = false;
    uint32_t m_channelCount = 1;
    uint32_t m_currentChannel = 0;
    int32_t m_channelDelta = 0;
    AudioChannel m_audio[kMaxChannels] = {};
    HuffmanDecoder m_literalTable, m_distanceTable, m_repeatTable;
    HuffmanDecoder m_audioTables[kMaxChannels];
};

} // namespace Lk::Rar
