// Inflate (RFC 1951), built for speed; see InflateDecoder.h for the contract.
//
// Table entries carry everything a symbol needs in one 32-bit word:
//   bits 16..31  literal byte, length base, distance base or subtable start
//   bit  15      subtable pointer        bit 14  literal
//   bit  13      end of block            bit 12  invalid (no code reaches it)
//   bits  8..11  extra bits to read after the code (subtable: its index bits)
//   bits  0..7   code bits to drop
// so decoding a symbol is one lookup, one shift and at most one more lookup.
//
// The bit buffer is refilled branch-free from an 8-byte load while eight
// input bytes are at hand; after a refill it holds at least 56 bits, enough
// for a whole length/distance pair (15 + 5 + 15 + 13 bits). Near the end of
// the input the careful loop refills byte by byte and feeds zero bytes past
// it, counting them: consuming more than 4 bytes beyond the member is an error.
#include "formats/zip/InflateDecoder.h"

#include "archive/Error.h"
#include "archive/HuffmanDecoder.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Lk::Zip {
namespace {

constexpr uint32_t kHistory = 32768;           // the deflate window
constexpr uint32_t kChunk = 256 * 1024;        // output produced between flushes
constexpr uint32_t kSlop = 320;                // room for the fast loop's over-writes
constexpr uint32_t kBufferSize = kHistory + kChunk + kSlop;
constexpr uint32_t kFastOutMargin = 258 + 16;  // a whole match plus word over-write
constexpr uint32_t kPullSize = 65536;          // input taken at once from a filter stream
constexpr uint32_t kDirectPiece = 1u << 20;    // input in place: the stream moves on a MiB at a time

constexpr uint32_t kSub = 0x8000, kLit = 0x4000, kEnd = 0x2000, kBad = 0x1000;
constexpr unsigned kLitlenBits = 11, kDistBits = 8;
constexpr uint32_t kLitlenSymbols = 288, kDistSymbols = 32, kMaxLength = 15;
// Main table plus every possible subtable (at most one per long code).
constexpr uint32_t kLitlenEntries = (1u << kLitlenBits) + kLitlenSymbols * (1u << (kMaxLength - kLitlenBits));
constexpr uint32_t kDistEntries = (1u << kDistBits) + kDistSymbols * (1u << (kMaxLength - kDistBits));

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

uint32_t litlenEntry(uint32_t symbol)
{
    if (symbol < 256)
        return symbol << 16 | kLit;
    if (symbol == 256)
        return kEnd;
    if (symbol >= 286)
        return kBad;
    uint32_t i = symbol - 257;
    return uint32_t(kLengthBase[i]) << 16 | uint32_t(kLengthExtra[i]) << 8;
}

uint32_t distEntry(uint32_t symbol)
{
    if (symbol >= 30)
        return kBad;
    return uint32_t(kDistBase[symbol]) << 16 | uint32_t(kDistExtra[symbol]) << 8;
}

inline uint32_t reverseBits(uint32_t code, unsigned length)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// Builds a two-level decoding table for codes read least-significant bit
// first, with the entries above (HuffmanDecoder's are for codes read most
// significant bit first). Over-subscribed lengths throw; an incomplete set leaves entries
// marked invalid, which throw when the stream reaches them.
void buildTable(uint32_t* table, const uint8_t* lengths, uint32_t symbolCount, unsigned rootBits,
                uint32_t (*entryOf)(uint32_t))
{
    uint32_t count[kMaxLength + 1] = {};
    for (uint32_t s = 0; s < symbolCount; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    unusedCodeSpace(count, kMaxLength);
    unsigned maxLength = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len)
        if (count[len] != 0)
            maxLength = len;
    uint32_t offset[kMaxLength + 2] = {};
    for (unsigned len = 1; len <= kMaxLength; ++len)
        offset[len + 1] = offset[len] + count[len];
    uint16_t sorted[kLitlenSymbols];
    for (uint32_t s = 0; s < symbolCount; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);

    const uint32_t rootSize = 1u << rootBits;
    std::fill(table, table + rootSize, kBad | rootBits);
    uint32_t code = 0, index = 0, nextFree = rootSize;
    uint32_t subPrefix = ~0u, subStart = 0, subBits = 0;
    for (unsigned len = 1; len <= maxLength; ++len, code <<= 1) {
        uint32_t remaining = count[len];
        for (; remaining != 0; --remaining, ++code, ++index) {
            uint32_t entry = entryOf(sorted[index]);
            uint32_t reversed = reverseBits(code, len);
            if (len <= rootBits) {
                for (uint32_t i = reversed; i < rootSize; i += 1u << len)
                    table[i] = entry | len;
                continue;
            }
            uint32_t prefix = reversed & (rootSize - 1);
            if (prefix != subPrefix) {
                // Size the subtable by the codes still to come under this prefix.
                subBits = len - rootBits;
                int32_t room = int32_t(1) << subBits;
                room -= int32_t(remaining);
                for (unsigned l = len + 1; l <= maxLength && room > 0; ++l) {
                    room = (room << 1) - int32_t(count[l]);
                    ++subBits;
                }
                subPrefix = prefix;
                subStart = nextFree;
                nextFree += 1u << subBits;
                std::fill(table + subStart, table + nextFree, kBad | (len - rootBits));
                table[prefix] = subStart << 16 | kSub | subBits << 8 | rootBits;
            }
            for (uint32_t i = reversed >> rootBits; i < (1u << subBits); i += 1u << (len - rootBits))
                table[subStart + i] = entry | (len - rootBits);
        }
    }
}

} // namespace

// The whole decoder state: window, tables, and the bit stream of one call.
struct InflateDecoder::State {
    uint8_t window[kBufferSize];   // [0, kHistory) starts zeroed; output from kHistory on
    uint32_t litlen[kLitlenEntries];
    uint32_t dist[kDistEntries];
    uint32_t position = kHistory;  // next output byte
    uint32_t flushed = kHistory;   // first byte not yet written out

    // Bit stream.
    const uint8_t* inStart = nullptr;
    const uint8_t* inNext = nullptr;
    const uint8_t* inEnd = nullptr;
    uint64_t bitBuffer = 0;
    unsigned bitCount = 0;
    uint64_t bytesFetched = 0;     // real bytes taken into the bit buffer before inNext
    uint32_t zeroBytes = 0;        // zero bytes fed after the input
    uint64_t allowedBits = 0;      // 8 * the bytes the member may use
    uint32_t budget = 0;           // bytes still to take from the stream
    bool direct = false;           // taken in place (inStart is the member's first byte)
    std::unique_ptr<uint8_t[]> pullBuffer;
    bool fixedBuilt = false;

    uint64_t consumedBits() const
    {
        return (bytesFetched + uint64_t(inNext - inStart) + zeroBytes) * 8 - bitCount;
    }
};

InflateDecoder::InflateDecoder(uint32_t methodId, bool blockPrefix)
    : Decoder(methodId), m_state(new State), m_blockPrefix(blockPrefix)
{
    reset();
}

InflateDecoder::~InflateDecoder() = default;

bool InflateDecoder::reset()
{
    std::memset(m_state->window, 0, kHistory);
    m_state->position = m_state->flushed = kHistory;
    return true;
}

namespace {

using State = InflateDecoder::State;

// ---- input -----------------------------------------------------------------

// Input in memory is taken in place, the stream moving on a large piece at
// a time; a filter stream (decryption) is read in pieces into the pull buffer.
bool pullInput(State& s, InputStream& input)
{
    if (s.budget == 0)
        return false;
    if (s.direct) {
        uint32_t n = std::min(s.budget, kDirectPiece);
        input.skip(n);
        s.inEnd += n;
        s.budget -= n;
        return true;
    }
    uint32_t kept = static_cast<uint32_t>(s.inEnd - s.inNext);
    s.bytesFetched += static_cast<uint64_t>(s.inNext - s.inStart);
    std::memmove(s.pullBuffer.get(), s.inNext, kept);
    uint32_t n = input.read(s.pullBuffer.get() + kept, std::min(s.budget, kPullSize - kept));
    s.budget = n == 0 ? 0 : s.budget - n;
    s.inStart = s.inNext = s.pullBuffer.get();
    s.inEnd = s.inStart + kept + n;
    return n != 0;
}

// Branch-free refill: needs 8 readable bytes at inNext.
inline void refillFast(State& s)
{
    s.bitBuffer |= load64(s.inNext) << s.bitCount;
    s.inNext += (63 - s.bitCount) >> 3;
    s.bitCount |= 56;
}

// Refill near the end of the input: byte by byte, zeros past it.
void refillCareful(State& s, InputStream& input)
{
    if (s.inEnd - s.inNext < 32)
        pullInput(s, input);
    if (s.inEnd - s.inNext >= 8) {
        refillFast(s);
        return;
    }
    while (s.bitCount <= 56) {
        uint64_t byte = 0;
        if (s.inNext < s.inEnd)
            byte = *s.inNext++;
        else
            ++s.zeroBytes;
        s.bitBuffer |= byte << s.bitCount;
        s.bitCount += 8;
    }
    if (s.consumedBits() > s.allowedBits)
        fail(Msg::DataBroken);
}

inline uint32_t bits(State& s, unsigned n) { return static_cast<uint32_t>(s.bitBuffer & ((uint64_t(1) << n) - 1)); }
inline void dropBits(State& s, unsigned n)
{
    s.bitBuffer >>= n;
    s.bitCount -= n;
}

uint32_t readBits(State& s, InputStream& input, unsigned n)
{
    if (s.bitCount < n)
        refillCareful(s, input);
    uint32_t v = bits(s, n);
    dropBits(s, n);
    return v;
}

// ---- output ----------------------------------------------------------------

// Decodes an entry (with its subtable) for the bits in the buffer.
inline uint32_t lookup(const uint32_t* table, uint64_t buffer, unsigned rootBits)
{
    uint32_t e = table[buffer & ((1u << rootBits) - 1)];
    if (e & kSub) {
        uint32_t subBits = (e >> 8) & 0xF;
        e = table[(e >> 16) + ((buffer >> rootBits) & ((1u << subBits) - 1))] + rootBits;
    }
    return e;
}

// Copies a match of length len from distance dist, 16 bytes per pass; it may
// write up to 15 bytes past the end of the match. With dist >= 8 every word
// read lies before the word being written, or was written by the previous
// store of the same pass, so overlapping matches come out right.
inline void copyMatchFast(uint8_t* out, uint32_t dist, uint32_t len)
{
    const uint8_t* src = out - dist;
    uint8_t* end = out + len;
    if (dist >= 8) {
        do {
            store64(out, load64(src));
            store64(out + 8, load64(src + 8));
            out += 16;
            src += 16;
        } while (out < end);
    } else if (dist == 1) {
        uint64_t v = 0x0101010101010101ull * *src;
        do {
            store64(out, v);
            store64(out + 8, v);
            out += 16;
        } while (out < end);
    } else {
        do
            *out++ = *src++;
        while (out < end);
    }
}

} // namespace

// Everything between two window flushes lives in these few members; the
// decode loop below is written out once and works on locals for speed.
class InflateRun {
public:
    // write receives the produced bytes in order.
    using Writer = std::function<void(const uint8_t*, uint32_t)>;
    InflateRun(State& s, InputStream& input, Writer write) : m_s(s), m_input(input), m_write(std::move(write)) {}

    // One deflate stream until its final block.
    void stream(ProgressCounter* progress, CancelFlag* cancel);
    // Writes out everything produced so far; the history stays.
    void flushOutput();

private:
    void storedBlock();
    void fixedTables();
    void dynamicTables();
    void huffmanBlock();
    void makeRoom(uint32_t needed);

    State& m_s;
    InputStream& m_input;
    Writer m_write;
};

void InflateRun::makeRoom(uint32_t needed)
{
    State& s = m_s;
    if (s.position + needed <= kHistory + kChunk)
        return;
    m_write(s.window + s.flushed, s.position - s.flushed);
    std::memmove(s.window, s.window + s.position - kHistory, kHistory);
    s.position = s.flushed = kHistory;
}

void InflateRun::storedBlock()
{
    State& s = m_s;
    dropBits(s, s.bitCount % 8);
    uint32_t len = readBits(s, m_input, 16);
    uint32_t nlen = readBits(s, m_input, 16);
    if ((len ^ 0xFFFF) != nlen)
        fail(Msg::DataBroken);
    // Give the whole bytes still in the bit buffer back to the input.
    while (s.bitCount >= 8 && len != 0) {
        makeRoom(1);
        s.window[s.position++] = static_cast<uint8_t>(bits(s, 8));
        dropBits(s, 8);
        --len;
    }
    if (s.bitCount == 0)
        s.bitBuffer = 0; // its look-ahead bits would now stand at the wrong place
    while (len != 0) {
        if (s.inNext == s.inEnd && !pullInput(s, m_input)) {
            fail(Msg::DataBroken); // the stored bytes go past the input
        }
        uint32_t piece = std::min<uint32_t>(len, static_cast<uint32_t>(s.inEnd - s.inNext));
        piece = std::min(piece, kChunk);
        makeRoom(piece);
        std::memcpy(s.window + s.position, s.inNext, piece);
        s.position += piece;
        s.inNext += piece;
        len -= piece;
    }
    if (s.consumedBits() > s.allowedBits)
        fail(Msg::DataBroken);
}

void InflateRun::fixedTables()
{
    State& s = m_s;
    if (s.fixedBuilt)
        return;
    uint8_t lengths[kLitlenSymbols + kDistSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    buildTable(s.litlen, lengths, kLitlenSymbols, kLitlenBits, litlenEntry);
    buildTable(s.dist, lengths + kLitlenSymbols, kDistSymbols, kDistBits, distEntry);
    s.fixedBuilt = true;
}

void InflateRun::dynamicTables()
{
    State& s = m_s;
    s.fixedBuilt = false;
    uint32_t hlit = readBits(s, m_input, 5) + 257;
    uint32_t hdist = readBits(s, m_input, 5) + 1;
    uint32_t hclen = readBits(s, m_input, 4) + 4;
    uint8_t codeLengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i)
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(s, m_input, 3));
    uint32_t clTable[(1u << 7) + 19 * 1];
    buildTable(clTable, codeLengths, 19, 7, [](uint32_t symbol) { return symbol << 16; });

    uint8_t lengths[kLitlenSymbols + kDistSymbols] = {};
    uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
        if (s.bitCount < 14)
            refillCareful(s, m_input);
        uint32_t e = clTable[bits(s, 7)];
        if (e & kBad)
            fail(Msg::DataBroken);
        dropBits(s, e & 0xFF);
        uint32_t symbol = e >> 16;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (i == 0)
                fail(Msg::DataBroken);
            value = lengths[i - 1];
            repeat = 3 + readBits(s, m_input, 2);
        } else if (symbol == 17) {
            repeat = 3 + readBits(s, m_input, 3);
        } else {
            repeat = 11 + readBits(s, m_input, 7);
        }
        if (repeat > total - i)
            fail(Msg::DataBroken);
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    // Distance lengths follow the literal/length ones in the same sequence.
    uint8_t distLengths[kDistSymbols] = {};
    std::memcpy(distLengths, lengths + hlit, hdist);
    std::memset(lengths + hlit, 0, kLitlenSymbols - hlit);
    buildTable(s.litlen, lengths, kLitlenSymbols, kLitlenBits, litlenEntry);
    buildTable(s.dist, distLengths, kDistSymbols, kDistBits, distEntry);
}

void InflateRun::huffmanBlock()
{
    State& s = m_s;
    const uint32_t* litlen = s.litlen;
    const uint32_t* dist = s.dist;
    for (;;) {
        // Fast loop: far from the end of the input and of the buffer.
        uint8_t* out = s.window + s.position;
        uint8_t* const outFastEnd = s.window + kHistory + kChunk - kFastOutMargin;
        uint64_t buffer = s.bitBuffer;
        unsigned count = s.bitCount;
        const uint8_t* in = s.inNext;
        // Two refills per pass may each advance 7 bytes and then load 8.
        const uint8_t* const inFastEnd = s.inEnd - s.inNext > 16 ? s.inEnd - 16 : s.inNext;
        while (in < inFastEnd && out < outFastEnd) {
            buffer |= load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
            uint32_t e = lookup(litlen, buffer, kLitlenBits);
            if (e & kLit) {
                buffer >>= e & 0xFF;
                count -= e & 0xFF;
                *out++ = static_cast<uint8_t>(e >> 16);
                // A second literal without refilling: 56 bits cover two codes of 15 bits.
                e = lookup(litlen, buffer, kLitlenBits);
                if (e & kLit) {
                    buffer >>= e & 0xFF;
                    count -= e & 0xFF;
                    *out++ = static_cast<uint8_t>(e >> 16);
                    continue;
                }
                if (count < 48) { // a length/distance pair needs up to 48 bits
                    buffer |= load64(in) << count;
                    in += (63 - count) >> 3;
                    count |= 56;
                }
            }
            if (e & (kEnd | kBad)) {
                buffer >>= e & 0xFF;
                count -= e & 0xFF;
                s.bitBuffer = buffer;
                s.bitCount = count;
                s.inNext = in;
                s.position = static_cast<uint32_t>(out - s.window);
                if (e & kBad)
                    fail(Msg::DataBroken);
                return;
            }
            buffer >>= e & 0xFF;
            count -= e & 0xFF;
            unsigned extra = (e >> 8) & 0xF;
            uint32_t length = (e >> 16) + static_cast<uint32_t>(buffer & ((1u << extra) - 1));
            buffer >>= extra;
            count -= extra;
            uint32_t d = lookup(dist, buffer, kDistBits);
            if (d & kBad) {
                s.bitBuffer = buffer;
                s.bitCount = count;
                s.inNext = in;
                s.position = static_cast<uint32_t>(out - s.window);
                fail(Msg::DataBroken);
            }
            buffer >>= d & 0xFF;
            count -= d & 0xFF;
            extra = (d >> 8) & 0xF;
            uint32_t distance = (d >> 16) + static_cast<uint32_t>(buffer & ((1u << extra) - 1));
            buffer >>= extra;
            count -= extra;
            copyMatchFast(out, distance, length);
            out += length;
        }
        s.bitBuffer = buffer;
        s.bitCount = count;
        s.inNext = in;
        s.position = static_cast<uint32_t>(out - s.window);

        // Careful loop: one symbol at a time, then back to the fast loop.
        if (s.position + kFastOutMargin > kHistory + kChunk)
            makeRoom(kFastOutMargin + 1);
        for (int n = 0; n < 64; ++n) {
            if (s.bitCount < 48)
                refillCareful(s, m_input);
            uint32_t e = lookup(litlen, s.bitBuffer, kLitlenBits);
            dropBits(s, e & 0xFF);
            if (e & kBad)
                fail(Msg::DataBroken);
            if (e & kLit) {
                s.window[s.position++] = static_cast<uint8_t>(e >> 16);
                continue;
            }
            if (e & kEnd)
                return;
            unsigned extra = (e >> 8) & 0xF;
            uint32_t length = (e >> 16) + bits(s, extra);
            dropBits(s, extra);
            uint32_t d = lookup(dist, s.bitBuffer, kDistBits);
            dropBits(s, d & 0xFF);
            if (d & kBad)
                fail(Msg::DataBroken);
            extra = (d >> 8) & 0xF;
            uint32_t distance = (d >> 16) + bits(s, extra);
            dropBits(s, extra);
            makeRoom(length);
            uint8_t* o = s.window + s.position;
            const uint8_t* from = o - distance;
            for (uint32_t k = 0; k < length; ++k)
                o[k] = from[k];
            s.position += length;
            if (s.position + kFastOutMargin > kHistory + kChunk)
                makeRoom(kFastOutMargin + 1);
        }
        if (s.position + kFastOutMargin > kHistory + kChunk)
            makeRoom(kFastOutMargin + 1);
    }
}

void InflateRun::stream(ProgressCounter* progress, CancelFlag* cancel)
{
    State& s = m_s;
    for (;;) {
        uint32_t header = readBits(s, m_input, 3);
        switch (header >> 1) {
        case 0:
            storedBlock();
            break;
        case 1:
            fixedTables();
            huffmanBlock();
            break;
        case 2:
            dynamicTables();
            huffmanBlock();
            break;
        default:
            fail(Msg::ReservedField);
        }
        if (s.consumedBits() > s.allowedBits)
            fail(Msg::DataBroken);
        if (progress != nullptr)
            progress->set(static_cast<uint32_t>((s.consumedBits() + 7) / 8));
        if (cancel != nullptr && cancel->isSet())
            fail(Msg::Cancelled);
        if (header & 1)
            return;
    }
}

void InflateRun::flushOutput()
{
    State& s = m_s;
    m_write(s.window + s.flushed, s.position - s.flushed);
    s.flushed = s.position;
    if (s.position > kChunk) { // slide early, while the copy is cheap
        std::memmove(s.window, s.window + s.position - kHistory, kHistory);
        s.position = s.flushed = kHistory;
    }
}

bool InflateDecoder::decode(uint32_t packedSize, uint32_t, uint32_t, ProgressCounter* progress, CancelFlag* cancel)
{
    State& s = *m_state;
    InputStream& input = *m_input;
    if (progress != nullptr)
        progress->start(packedSize);
    m_produced = 0;

    // The member's bytes plus the 4 the bit reader may take beyond them, as
    // far as the input has them: using any bit past those is an error.
    uint32_t budget = std::min<uint64_t>(uint64_t(packedSize) + 4, input.remaining());
    s.allowedBits = uint64_t(budget) * 8;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.bytesFetched = 0;
    s.zeroBytes = 0;
    const uint8_t* direct = input.contiguous();
    s.direct = direct != nullptr;
    if (s.direct) {
        s.inStart = s.inNext = s.inEnd = direct;
    } else {
        if (!s.pullBuffer)
            s.pullBuffer.reset(new uint8_t[kPullSize]);
        s.inStart = s.inNext = s.inEnd = s.pullBuffer.get();
    }
    s.budget = budget;

    InflateRun run(s, input, [this](const uint8_t* data, uint32_t count) {
        if (count == 0)
            return;
        m_output->write(data, count);
        m_checksum->update(data, count);
        m_produced += count;
    });
    if (m_blockPrefix && (readBits(s, input, 8) != 'C' || readBits(s, input, 8) != 'K'))
        fail(Msg::DataBroken);
    run.stream(progress, cancel);
    run.flushOutput();

    // Leave the input on the byte after the last one used.
    uint64_t used = (s.consumedBits() + 7) / 8;
    uint64_t pulled = budget - s.budget;
    if (pulled > used && input.position() >= pulled - used)
        input.seek(-static_cast<int64_t>(pulled - used), SeekCur);
    return true;
}

} // namespace Lk::Zip
