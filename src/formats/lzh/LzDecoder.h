// The sliding-window loop shared by the LZ-based LZH methods.
//
// The dynamic and fixed-table methods (-lh1- to -lh3-, -lzs-, -lz5-) decode
// into one 64 KiB ring that starts full of spaces; a code below 256 is a
// literal, a code c >= 256 a match of c - lengthOffset bytes at a distance
// the method decodes next. The ring is written out whenever it wraps, so
// output leaves in whole 64 KiB blocks. The static-Huffman methods
// (LhStaticDecoder) share the bit reader but decode
// into a linear buffer of their own; see LhStaticDecoder.h.
//
// Why it is fast: the packed data is read through an MsbBitBuffer held by
// value in the decoding loop (so it lives in registers) and refilled eight
// bytes at a time; a match that sits
// in one piece of the ring is copied eight bytes at a time. The byte-by-byte
// meaning is kept exactly: overlapping copies at distances below eight, and
// copies whose source or destination crosses the end of the ring, go byte
// by byte.
#pragma once

#include "archive/BitBuffer.h"
#include "archive/Decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace Lk::Lzh {

class LzDecoder : public Decoder {
public:
    static constexpr uint32_t kWindowSize = 65536;
    static constexpr uint32_t kWindowMask = kWindowSize - 1;
    // Zero bytes fed past the packed data after which a member is known to
    // be cut short. Decoding stops there (the CRC check then fails) instead
    // of spinning out an original size of up to 4 GiB from nothing.
    static constexpr uint32_t kOverrunLimit = 64;

    explicit LzDecoder(uint32_t methodId);
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;
    bool reset() override;

protected:
    // The three steps of a method, called by the shared loop.
    virtual void start(uint32_t method) = 0;
    virtual uint32_t decodeCode() = 0;
    virtual uint32_t decodePosition() = 0; // distance - 1

    // Set up before start(): the window full of spaces, position 0, the bits.
    void beginMember(uint32_t packedSize, uint32_t originalSize, ProgressCounter* progress);
    // Writes out what the window holds since the last wrap.
    void endMember(ProgressCounter* progress, CancelFlag* cancel);

    // Stores one literal at pos; returns the next position, writing the
    // window out when it wraps.
    inline uint32_t putLiteral(uint8_t* window, uint32_t pos, uint8_t c, ProgressCounter* progress,
                               CancelFlag* cancel)
    {
        window[pos] = c;
        if (++pos == kWindowSize) [[unlikely]]
            return windowFull(progress, cancel);
        return pos;
    }
    // Copies `length` bytes from `distance` (1..65536) behind pos; returns the next position.
    inline uint32_t putMatch(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length,
                             ProgressCounter* progress, CancelFlag* cancel)
    {
        uint32_t src = (pos - distance) & kWindowMask;
        if (wordsFit(pos, src, distance, length)) [[likely]] {
            copyWords(window + pos, window + src, length);
            return pos + length;
        }
        return copyBytes(pos, src, length, progress, cancel);
    }
    // A match can be copied in words when neither side crosses the end of
    // the window (the destination not even reaching it) and either the
    // source is at least a word behind, or wholly ahead of the destination
    // (a wrapped distance into bytes not yet overwritten).
    static inline bool wordsFit(uint32_t pos, uint32_t src, uint32_t distance, uint32_t length)
    {
        bool behind = src < pos && distance >= 8;
        bool ahead = src >= pos + length;
        return pos + length < kWindowSize && src + length <= kWindowSize && (behind || ahead);
    }
    // Writes out the full window; returns the new position, 0.
    uint32_t windowFull(ProgressCounter* progress, CancelFlag* cancel);

    std::unique_ptr<uint8_t[]> m_window;
    uint32_t m_pos = 0;             // window position
    uint32_t m_lengthOffset = 253;  // code c >= 256 is a match of c - m_lengthOffset bytes
    uint64_t m_decoded = 0;         // bytes produced in the member so far
    MsbBitBuffer m_bits;
    ByteSource m_source;

    // dst - src >= 8 or the ranges do not overlap; both lie inside the window.
    static inline void copyWords(uint8_t* dst, const uint8_t* src, uint32_t length)
    {
        uint64_t w;
        if (length < 8) {
            uint32_t a, b;
            if (length >= 4) {
                std::memcpy(&a, src, 4);
                std::memcpy(&b, src + length - 4, 4);
                std::memcpy(dst, &a, 4);
                std::memcpy(dst + length - 4, &b, 4);
            } else {
                uint16_t h, t;
                std::memcpy(&h, src, 2);
                std::memcpy(&t, src + length - 2, 2);
                std::memcpy(dst, &h, 2);
                std::memcpy(dst + length - 2, &t, 2);
            }
            return;
        }
        uint32_t i = 0;
        do {
            std::memcpy(&w, src + i, 8);
            std::memcpy(dst + i, &w, 8);
            i += 8;
        } while (i + 8 <= length);
        // The last word ends exactly at the end of the match; the bytes it
        // rewrites already hold their final values.
        std::memcpy(&w, src + length - 8, 8);
        std::memcpy(dst + length - 8, &w, 8);
    }
    // The byte-by-byte copy, writing the window out when it wraps.
    uint32_t copyBytes(uint32_t pos, uint32_t src, uint32_t length, ProgressCounter* progress, CancelFlag* cancel);
};

} // namespace Lk::Lzh
