// The match copy of the LZ decoders.
//
// copyMatch copies `length` bytes (at least 1) from src to dst within one
// buffer, front to back, so a source that overlaps the destination repeats
// its pattern as LZ77 means it to. It moves 16 bytes at a time when the
// source lies at least 16 bytes behind the destination or anywhere ahead
// of it, and 8 at a time from 8 behind. Closer than that the bytes repeat
// every `distance`: one behind is a fill, 8 bytes at a time; otherwise,
// once the first multiple of the distance that is at least 8 is in place,
// the rest moves 8 at a time from that far back.
//
// The first kSureSteps steps (one by default) are written before the length
// is looked at. Where most matches are short and their lengths vary (deflate),
// two sure steps cover most matches whole: the loop's exit, a branch the
// processor cannot predict, is then met only by the long ones. Where matches
// run longer, the one step does better.
//
// The steps may run past the match: the buffer must have
// kMatchCopySlack bytes it may write after dst + length and read after
// src + length. Those bytes lie ahead of the output and are overwritten
// before they count; a decoder gives its window that slack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Lk {

constexpr size_t kMatchCopySlack = 32;

// One step of the copy, through a register: the source may overlap the
// destination when they lie exactly one step apart.
[[gnu::always_inline]] inline void copy16(uint8_t* dst, const uint8_t* src)
{
    uint8_t word[16];
    std::memcpy(word, src, 16);
    std::memcpy(dst, word, 16);
}
[[gnu::always_inline]] inline void copy8(uint8_t* dst, const uint8_t* src)
{
    uint64_t word;
    std::memcpy(&word, src, 8);
    std::memcpy(dst, &word, 8);
}

template <unsigned kSureSteps = 1>
[[gnu::always_inline]] inline void copyMatch(uint8_t* dst, const uint8_t* src, uint32_t length)
{
    static_assert(kSureSteps >= 1 && 16 * kSureSteps <= kMatchCopySlack);
    uint8_t* const stop = dst + length;
    // Behind: the distance; ahead: wraps to a huge gap, which the wide step
    // handles, as every store lands before the next load's bytes.
    size_t gap = static_cast<size_t>(reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src));
    if (gap >= 16) [[likely]] {
        for (unsigned k = 0; k < kSureSteps; ++k)
            copy16(dst + 16 * k, src + 16 * k);
        for (dst += 16 * kSureSteps, src += 16 * kSureSteps; dst < stop; dst += 16, src += 16)
            copy16(dst, src);
    } else if (gap >= 8) {
        for (unsigned k = 0; k < kSureSteps; ++k)
            copy8(dst + 8 * k, src + 8 * k);
        for (dst += 8 * kSureSteps, src += 8 * kSureSteps; dst < stop; dst += 8, src += 8)
            copy8(dst, src);
    } else if (gap <= 1) { // 0 does not occur: every distance is at least 1
        const uint64_t run = 0x0101010101010101ull * *src;
        for (unsigned k = 0; k < kSureSteps; ++k)
            std::memcpy(dst + 8 * k, &run, 8);
        for (dst += 8 * kSureSteps; dst < stop; dst += 8)
            std::memcpy(dst, &run, 8);
    } else {
        const size_t step = gap * ((8 + gap - 1) / gap);
        const size_t head = step < length ? step : length; // a short match is all head
        for (size_t k = 0; k < head; ++k)
            dst[k] = src[k];
        for (dst += step; dst < stop; dst += 8) {
            uint64_t word;
            std::memcpy(&word, dst - step, 8);
            std::memcpy(dst, &word, 8);
        }
    }
}

} // namespace Lk
