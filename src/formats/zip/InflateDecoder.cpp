// Inflate (RFC 1951), built for speed; see InflateDecoder.h for the contract.
//
// Table entries carry everything a symbol needs in one 32-bit word:
//   bits 16..31  literal byte, length base, distance base or subtable start
//   bit  15      subtable pointer        bit 14  literal
//   bit  13      end of block            bit 12  invalid (no code reaches it)
//   bits  8..11  the code's own bits (subtable pointer: the subtable's index bits)
//   bits  0..7   bits to drop: the code and the extra bits that follow it
// so decoding a symbol is one lookup, one shift and at most one more lookup,
// and a length or distance is its base plus the bits of the saved buffer
// between the two counts.
//
// The bit buffer is the decoders' LsbBitBuffer over a ByteSource holding the
// member's bytes plus the 4 the reader may take beyond them. The fast loop
// runs while 2 * kRefillBytes of input are in hand, so each of its two word
// refills per step can load without a look at the end; after a refill the
// buffer holds at least kRefillBits, enough for a whole length/distance pair
// (15 + 5 + 15 + 13 bits). Near the end of a piece of input the careful loop
// refills through the source, which feeds zero bytes past the budget and
// counts them: consuming any of them is an error.
//
// The tables come from the decoders' one builder (fillHuffmanTable) in its
// least-significant-bit-first form, with the entries above; matches are
// copied by copyMatch, for which the output buffer keeps its slack.
#include "formats/zip/InflateDecoder.h"

#include "archive/BitBuffer.h"
#include "archive/Error.h"
#include "archive/HuffmanDecoder.h"
#include "archive/MatchCopy.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Lk::Zip {
namespace {

constexpr uint32_t kHistory = 32768;           // the deflate window
constexpr uint32_t kChunk = 256 * 1024;        // output produced between flushes
constexpr uint32_t kSlop = 320;                // room for the fast loop's over-writes
constexpr uint32_t kBufferSize = kHistory + kChunk + kSlop;
constexpr uint32_t kMaxMatch = 258;
// Most deflate matches are shorter than 32 bytes: two sure steps of copyMatch.
constexpr unsigned kSureCopySteps = 2;
constexpr uint32_t kFastOutMargin = kMaxMatch + kMatchCopySlack; // a whole match and its over-write
static_assert(kSlop >= kFastOutMargin);
// Two word refills per step of the fast loop, each of which may move on by
// up to kRefillBytes - 1 and then load kRefillBytes.
constexpr ptrdiff_t kFastInMargin = 2 * kRefillBytes;

constexpr uint32_t kSub = 0x8000, kLit = 0x4000, kEnd = 0x2000, kBad = 0x1000;
constexpr unsigned kLitlenBits = 11, kDistBits = 8;
constexpr uint32_t kLitlenSymbols = 288, kDistSymbols = 32, kMaxLength = 15;
// Main table plus every possible subtable (at most one per long code).
constexpr uint32_t kLitlenEntries = (1u << kLitlenBits) + kLitlenSymbols * (1u << (kMaxLength - kLitlenBits));
constexpr uint32_t kDistEntries = (1u << kDistBits) + kDistSymbols * (1u << (kMaxLength - kDistBits));
static_assert(kLitlenEntries >= huffmanTableSize(kLitlenSymbols, kLitlenBits, kMaxLength - kLitlenBits) &&
              kDistEntries >= huffmanTableSize(kDistSymbols, kDistBits, kMaxLength - kDistBits));
// The code-length code: 19 symbols of at most 7 bits, one lookup each.
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr unsigned kCodeLengthBits = 7;
// The most one step of the fast loop consumes after one refill: three
// literals, or a length code, its extra bits, a distance code and its extra bits.
static_assert(3 * kMaxLength <= kRefillBits && kMaxLength + 5 + kMaxLength + 13 <= kRefillBits);
constexpr unsigned kPairBits = kMaxLength + 5 + kMaxLength + 13;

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

// The entry of a symbol whose code has `length` bits.
uint32_t litlenEntry(uint32_t symbol, unsigned length)
{
    if (symbol < 256)
        return symbol << 16 | kLit | length << 8 | length;
    if (symbol == 256)
        return kEnd | length << 8 | length;
    if (symbol >= 286)
        return kBad | length;
    uint32_t i = symbol - 257;
    return uint32_t(kLengthBase[i]) << 16 | length << 8 | (length + kLengthExtra[i]);
}

uint32_t distEntry(uint32_t symbol, unsigned length)
{
    if (symbol >= 30)
        return kBad | length;
    return uint32_t(kDistBase[symbol]) << 16 | length << 8 | (length + kDistExtra[symbol]);
}

uint32_t codeLengthEntry(uint32_t symbol, unsigned length) { return symbol << 16 | length; }

// The entries above for the decoders' table builder: a symbol's entry with
// its code length, a subtable entry with the subtable's start and width.
template <uint32_t (*kEntryOf)(uint32_t, unsigned)>
struct Layout {
    unsigned subBits;
    static uint32_t symbol(uint32_t s, unsigned length) { return kEntryOf(s, length); }
    uint32_t subtable(uint32_t, uint32_t start) const { return start << 16 | kSub | subBits << 8; }
    static uint32_t invalid() { return kBad; }
};

// A table for lengths[0..symbolCount) of at most kMaxLength bits; the
// primary part has rootBits. Over-subscribed lengths throw; an incomplete
// set leaves entries marked invalid, which throw when the stream reaches them.
template <uint32_t (*kEntryOf)(uint32_t, unsigned)>
void buildTable(uint32_t* table, const uint8_t* lengths, uint32_t symbolCount, unsigned rootBits, unsigned maxLength)
{
    const CodeLengthCounts counts = countCodeLengths(lengths, symbolCount, maxLength);
    fillHuffmanTable<BitOrder::LsbFirst>(table, counts, lengths, symbolCount, rootBits,
                                         Layout<kEntryOf>{huffmanSubBits(counts, rootBits)});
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
    LsbBitBuffer bits;
    ByteSource source;
    uint32_t budget = 0;           // the bytes the member may use, given to the source
    bool fixedBuilt = false;

    // Bytes handed out by the source that the stream has not used: those at
    // bits.next and the whole ones still in the buffer, without the zeros fed
    // past the budget (they sit on top).
    uint32_t bytesUnused() const
    {
        uint32_t held = bits.count / 8;
        held = held > source.zeroBytesFed ? held - source.zeroBytesFed : 0;
        return static_cast<uint32_t>(bits.end - bits.next) + held;
    }
    uint32_t bytesUsed() const { return budget - source.budgetLeft() - bytesUnused(); }
    // Whether the stream has used bits of the zeros fed past the budget.
    bool overrun() const { return source.zeroBytesFed * 8 > bits.count; }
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

// Refill outside the fast loop: through the source, zeros past the budget.
void refillCareful(State& s)
{
    s.bits.refill(s.source);
    if (s.overrun())
        fail(Msg::DataBroken);
}

uint32_t readBits(State& s, unsigned n)
{
    if (s.bits.count < n)
        refillCareful(s);
    uint32_t v = s.bits.peek(n);
    s.bits.drop(n);
    return v;
}

// ---- symbols ---------------------------------------------------------------

// The primary entry for the bits at the bottom of the buffer, and the
// subtable entry a subtable pointer leads to.
inline uint32_t primary(const uint32_t* table, uint64_t bits, unsigned rootBits)
{
    return table[bits & ((1u << rootBits) - 1)];
}
inline uint32_t subEntry(const uint32_t* table, uint32_t e, uint64_t bits, unsigned rootBits)
{
    const uint32_t subBits = (e >> 8) & 0xF;
    return table[(e >> 16) + ((bits >> rootBits) & ((1u << subBits) - 1))];
}
// The entry (a subtable's if the code is long) for the bits at the bottom of the buffer.
inline uint32_t lookup(const uint32_t* table, uint64_t bits, unsigned rootBits)
{
    uint32_t e = primary(table, bits, rootBits);
    if (e & kSub)
        e = subEntry(table, e, bits, rootBits);
    return e;
}

// A length or distance: the entry's base plus the extra bits that followed
// its code in `saved`, the buffer before the entry's bits were dropped.
inline uint32_t valueOf(uint32_t e, uint64_t saved)
{
    return (e >> 16) + static_cast<uint32_t>((saved & ((uint64_t(1) << (e & 0xFF)) - 1)) >> ((e >> 8) & 0xF));
}

} // namespace

// Everything between two window flushes lives in these few members; the
// decode loop below is written out once and works on locals for speed.
class InflateRun {
public:
    // write receives the produced bytes in order.
    using Writer = std::function<void(const uint8_t*, uint32_t)>;
    InflateRun(State& s, Writer write) : m_s(s), m_write(std::move(write)) {}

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
    LsbBitBuffer& b = s.bits;
    b.drop(b.count % 8);
    uint32_t len = readBits(s, 16);
    uint32_t nlen = readBits(s, 16);
    if ((len ^ 0xFFFF) != nlen)
        fail(Msg::DataBroken);
    // The whole bytes still in the bit buffer come first.
    while (b.count >= 8 && len != 0) {
        makeRoom(1);
        s.window[s.position++] = static_cast<uint8_t>(b.peek(8));
        b.drop(8);
        --len;
    }
    if (b.count == 0)
        b.bits = 0; // its look-ahead bits would now stand at the wrong place
    // Then the rest in place from the input.
    while (len != 0) {
        if (!b.nextRange(s.source))
            fail(Msg::DataBroken); // the stored bytes go past the input
        uint32_t piece = std::min<uint32_t>(len, static_cast<uint32_t>(b.end - b.next));
        piece = std::min(piece, kChunk);
        makeRoom(piece);
        std::memcpy(s.window + s.position, b.next, piece);
        s.position += piece;
        b.next += piece;
        len -= piece;
    }
    if (s.overrun())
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
    buildTable<litlenEntry>(s.litlen, lengths, kLitlenSymbols, kLitlenBits, kMaxLength);
    buildTable<distEntry>(s.dist, lengths + kLitlenSymbols, kDistSymbols, kDistBits, kMaxLength);
    s.fixedBuilt = true;
}

void InflateRun::dynamicTables()
{
    State& s = m_s;
    LsbBitBuffer& b = s.bits;
    s.fixedBuilt = false;
    uint32_t hlit = readBits(s, 5) + 257;
    uint32_t hdist = readBits(s, 5) + 1;
    uint32_t hclen = readBits(s, 4) + 4;
    uint8_t codeLengths[kCodeLengthSymbols] = {};
    for (uint32_t i = 0; i < hclen; ++i)
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(s, 3));
    uint32_t clTable[1u << kCodeLengthBits];
    buildTable<codeLengthEntry>(clTable, codeLengths, kCodeLengthSymbols, kCodeLengthBits, kCodeLengthBits);

    uint8_t lengths[kLitlenSymbols + kDistSymbols] = {};
    uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
        if (b.count < kCodeLengthBits + 7)
            refillCareful(s);
        uint32_t e = clTable[b.peek(kCodeLengthBits)];
        if (e & kBad)
            fail(Msg::DataBroken);
        b.drop(e & 0xFF);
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
            repeat = 3 + readBits(s, 2);
        } else if (symbol == 17) {
            repeat = 3 + readBits(s, 3);
        } else {
            repeat = 11 + readBits(s, 7);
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
    buildTable<litlenEntry>(s.litlen, lengths, kLitlenSymbols, kLitlenBits, kMaxLength);
    buildTable<distEntry>(s.dist, distLengths, kDistSymbols, kDistBits, kMaxLength);
}

void InflateRun::huffmanBlock()
{
    State& s = m_s;
    const uint32_t* litlen = s.litlen;
    const uint32_t* dist = s.dist;
    for (;;) {
        // Fast loop: far from the end of the input and of the buffer. Each
        // step starts with at least kRefillBits in the buffer and the primary
        // entry of the next code already looked up: a refill leaves the bits below
        // the count alone, so the lookup is made as soon as the previous code
        // is dropped, before the branches on it and before a match is copied.
        uint8_t* out = s.window + s.position;
        uint8_t* const outFastEnd = s.window + kHistory + kChunk - kFastOutMargin;
        LsbBitBuffer b = s.bits;
        const uint8_t* const inFastEnd = b.end - b.next > kFastInMargin ? b.end - kFastInMargin : b.next;
        auto leave = [&] {
            s.bits = b;
            s.position = static_cast<uint32_t>(out - s.window);
        };
        if (b.next < inFastEnd && out < outFastEnd) {
            b.refillWord();
            uint32_t e = primary(litlen, b.bits, kLitlenBits);
            do {
                // A primary entry: a literal goes without a look at subtables
                // (a subtable pointer is never marked literal).
                if (e & kLit) {
                    // Up to three literals from one refill (3 * 15 bits).
                    b.drop(e & 0xFF);
                    *out++ = static_cast<uint8_t>(e >> 16);
                    e = primary(litlen, b.bits, kLitlenBits);
                    if (e & kLit) {
                        b.drop(e & 0xFF);
                        *out++ = static_cast<uint8_t>(e >> 16);
                        e = primary(litlen, b.bits, kLitlenBits);
                        if (e & kLit) {
                            b.drop(e & 0xFF);
                            *out++ = static_cast<uint8_t>(e >> 16);
                            b.refillWord();
                            e = primary(litlen, b.bits, kLitlenBits);
                            continue;
                        }
                    }
                    if (b.count < kPairBits)
                        b.refillWord();
                }
                if (e & kSub) [[unlikely]] {
                    e = subEntry(litlen, e, b.bits, kLitlenBits);
                    if (e & kLit) {
                        b.drop(e & 0xFF);
                        *out++ = static_cast<uint8_t>(e >> 16);
                        b.refillWord();
                        e = primary(litlen, b.bits, kLitlenBits);
                        continue;
                    }
                }
                if (e & (kEnd | kBad)) [[unlikely]] {
                    b.drop(e & 0xFF);
                    leave();
                    if (e & kBad)
                        fail(Msg::DataBroken);
                    return;
                }
                uint64_t saved = b.bits;
                b.drop(e & 0xFF);
                const uint32_t length = valueOf(e, saved);
                const uint32_t d = lookup(dist, b.bits, kDistBits);
                if (d & kBad) [[unlikely]] {
                    leave();
                    fail(Msg::DataBroken);
                }
                saved = b.bits;
                b.drop(d & 0xFF);
                const uint32_t distance = valueOf(d, saved);
                b.refillWord();
                e = primary(litlen, b.bits, kLitlenBits);
                copyMatch<kSureCopySteps>(out, out - distance, length);
                out += length;
            } while (b.next < inFastEnd && out < outFastEnd);
        }
        leave();

        // Careful loop: one symbol at a time, then back to the fast loop.
        if (s.position + kFastOutMargin > kHistory + kChunk)
            makeRoom(kFastOutMargin + 1);
        for (int n = 0; n < 64; ++n) {
            LsbBitBuffer& c = s.bits;
            if (c.count < kPairBits)
                refillCareful(s);
            uint32_t e = lookup(litlen, c.bits, kLitlenBits);
            if (e & kBad)
                fail(Msg::DataBroken);
            uint64_t saved = c.bits;
            c.drop(e & 0xFF);
            if (e & kLit) {
                s.window[s.position++] = static_cast<uint8_t>(e >> 16);
                continue;
            }
            if (e & kEnd)
                return;
            uint32_t length = valueOf(e, saved);
            uint32_t d = lookup(dist, c.bits, kDistBits);
            if (d & kBad)
                fail(Msg::DataBroken);
            saved = c.bits;
            c.drop(d & 0xFF);
            uint32_t distance = valueOf(d, saved);
            makeRoom(length);
            uint8_t* o = s.window + s.position;
            copyMatch<kSureCopySteps>(o, o - distance, length);
            s.position += length;
            if (s.position + kFastOutMargin > kHistory + kChunk)
                makeRoom(kFastOutMargin + 1);
        }
    }
}

void InflateRun::stream(ProgressCounter* progress, CancelFlag* cancel)
{
    State& s = m_s;
    for (;;) {
        uint32_t header = readBits(s, 3);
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
        if (s.overrun())
            fail(Msg::DataBroken);
        if (progress != nullptr)
            progress->set(s.bytesUsed());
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
    s.source.open(input, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(packedSize) + 4, UINT32_MAX)));
    s.budget = s.source.budgetLeft();
    s.bits = LsbBitBuffer();

    InflateRun run(s, [this](const uint8_t* data, uint32_t count) {
        if (count == 0)
            return;
        m_output->writeChecked(data, count, *m_checksum);
        m_produced += count;
    });
    if (m_blockPrefix && (readBits(s, 8) != 'C' || readBits(s, 8) != 'K'))
        fail(Msg::DataBroken);
    run.stream(progress, cancel);
    run.flushOutput();

    // Leave the input on the byte after the last one used.
    uint32_t unused = s.bytesUnused();
    if (unused != 0 && input.position() >= unused)
        input.seek(-static_cast<int64_t>(unused), SeekCur);
    return true;
}

} // namespace Lk::Zip
