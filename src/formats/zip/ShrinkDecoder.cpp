// Shrink: LZW with codes of 9 to 13 bits and partial clearing.
//
// Code 256 introduces a subcode: 1 widens the codes by one bit, 2 frees
// every entry that is no other entry's prefix. New entries take the lowest
// free code. Leaves are kept in a list (with a child count per entry), so a
// partial clear costs the number of leaves it frees rather than a walk over
// the whole table; free codes are found in a bitmap a 64-bit word at a time.
#include "formats/zip/ZipDecoders.h"

#include "archive/Error.h"

#include <cstring>

namespace Lk::Zip {
namespace {

// Zero bytes the bit reader may feed past the member before the data counts
// as broken: its look-ahead of 8 bytes plus the 4 a primed reader may take.
constexpr uint32_t kOverrunLimit = 12;
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kCodes = 8192;
constexpr unsigned kMinBits = 9, kMaxBits = 13;
constexpr uint16_t kControl = 256, kFirstFree = 257;
constexpr uint16_t kFreeEntry = 0xFFFF; // prefix of a code not in use
constexpr uint16_t kNoLeaf = 0xFFFF;

} // namespace

struct ShrinkDecoder::State {
    uint16_t prefix[kCodes];
    uint8_t suffix[kCodes];
    uint16_t children[kCodes];   // entries in use whose prefix is this code
    uint16_t leaves[kCodes];     // codes in use without children
    uint16_t leafIndex[kCodes];  // position in leaves, or kNoLeaf
    uint32_t leafCount = 0;
    uint64_t freeMap[kCodes / 64]; // set bit: code free
    uint8_t stack[kCodes];
    uint8_t window[kWindowSize];

    void start()
    {
        for (uint32_t c = 0; c < kCodes; ++c) {
            prefix[c] = c < kControl ? kControl : kFreeEntry;
            suffix[c] = static_cast<uint8_t>(c);
            children[c] = 0;
            leafIndex[c] = kNoLeaf;
        }
        leafCount = 0;
        std::memset(freeMap, 0xFF, sizeof freeMap);
        freeMap[0] = freeMap[1] = freeMap[2] = freeMap[3] = 0; // literals
        freeMap[4] = ~uint64_t(1);                              // 256 is the control code
    }
    bool isFree(uint32_t c) const { return (freeMap[c / 64] >> (c % 64)) & 1; }
    void setFree(uint32_t c, bool free)
    {
        if (free)
            freeMap[c / 64] |= uint64_t(1) << (c % 64);
        else
            freeMap[c / 64] &= ~(uint64_t(1) << (c % 64));
    }
    // Lowest free code from c on, or kCodes.
    uint32_t nextFree(uint32_t c) const
    {
        for (uint32_t w = c / 64; w < kCodes / 64; ++w) {
            uint64_t bits = freeMap[w];
            if (w == c / 64)
                bits &= ~uint64_t(0) << (c % 64);
            if (bits != 0)
                return w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        }
        return kCodes;
    }
    void addLeaf(uint16_t c)
    {
        leafIndex[c] = static_cast<uint16_t>(leafCount);
        leaves[leafCount++] = c;
    }
    void removeLeaf(uint16_t c)
    {
        uint16_t at = leafIndex[c];
        uint16_t last = leaves[--leafCount];
        leaves[at] = last;
        leafIndex[last] = at;
        leafIndex[c] = kNoLeaf;
    }
    // A code counts the entries that name it as their prefix even while it
    // is free: an entry made right after a clear may point at a freed code,
    // and that code is then nobody's leaf once it is taken again.
    void add(uint16_t c, uint16_t parent, uint8_t byte)
    {
        prefix[c] = parent;
        suffix[c] = byte;
        setFree(c, false);
        if (children[c] == 0)
            addLeaf(c);
        if (parent >= kFirstFree && children[parent]++ == 0 && leafIndex[parent] != kNoLeaf)
            removeLeaf(parent);
    }
    // Frees the entries that are leaves now; their parents may become leaves
    // for the next clear, not for this one.
    void partialClear()
    {
        uint32_t count = leafCount;
        uint16_t freed[kCodes];
        std::memcpy(freed, leaves, count * sizeof freed[0]);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t c = freed[i];
            removeLeaf(c);
            uint16_t parent = prefix[c];
            prefix[c] = kFreeEntry;
            setFree(c, true);
            if (parent >= kFirstFree && parent < kCodes && --children[parent] == 0 && !isFree(parent))
                addLeaf(parent);
        }
    }
};

ShrinkDecoder::ShrinkDecoder(uint32_t methodId) : Decoder(methodId), m_state(new State) {}
ShrinkDecoder::~ShrinkDecoder() = default;

bool ShrinkDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t, ProgressCounter* progress,
                           CancelFlag* cancel)
{
    State& s = *m_state;
    s.start();
    startProgress(progress, originalSize);
    LsbBitInput in(*m_input, packedSize);
    uint32_t position = 0, produced = 0;
    auto put = [&](uint8_t byte) {
        s.window[position++] = byte;
        if (position == kWindowSize) {
            flush(s.window, kWindowSize, progress, cancel, true);
            position = 0;
        }
    };

    unsigned codeBits = kMinBits;
    uint32_t freeCode = kFirstFree;
    uint32_t previous = kCodes; // none yet
    uint8_t first = 0;
    while (produced < originalSize) {
        if (in.zeroBytesFed() > kOverrunLimit)
            fail(Msg::DataBroken); // the codes ran far past the member
        uint32_t code = in.read(codeBits);
        if (code == kControl) {
            uint32_t sub = in.read(codeBits);
            if (sub == 1 && codeBits < kMaxBits)
                ++codeBits;
            else if (sub == 2)
                s.partialClear(), freeCode = s.nextFree(kFirstFree);
            else
                fail(Msg::DataBroken);
            continue;
        }
        if (previous == kCodes) { // the first code is a literal
            if (code > 0xFF)
                fail(Msg::DataBroken);
            put(static_cast<uint8_t>(code));
            ++produced;
            previous = code;
            first = static_cast<uint8_t>(code);
            continue;
        }
        // Walk the string back to its root byte.
        uint32_t top = kCodes;
        uint32_t walk = code;
        if (s.prefix[code] == kFreeEntry) { // the string being defined: previous + its first byte
            if (code != freeCode)
                fail(Msg::DataBroken);
            s.stack[--top] = first;
            walk = previous;
        }
        while (walk >= kControl) {
            if (top == 0 || s.prefix[walk] == kFreeEntry)
                fail(Msg::DataBroken);
            s.stack[--top] = s.suffix[walk];
            walk = s.prefix[walk];
        }
        if (top == 0)
            fail(Msg::DataBroken);
        s.stack[--top] = static_cast<uint8_t>(walk);
        first = static_cast<uint8_t>(walk);
        for (; top < kCodes && produced < originalSize; ++top, ++produced)
            put(s.stack[top]);

        if (freeCode < kCodes) {
            s.add(static_cast<uint16_t>(freeCode), static_cast<uint16_t>(previous), first);
            freeCode = s.nextFree(freeCode + 1);
        }
        previous = code;
    }
    flush(s.window, position, progress, cancel, false);
    return true;
}

} // namespace Lk::Zip
