// LZX decoding, following the format's published description section by
// section: the translation header, block headers with their delta-coded
// trees, verbatim / aligned-offset / uncompressed blocks, and the E8 call
// translation of every output frame.
//
// Why it is fast:
// - The window is a linear buffer: the last window_size bytes of history
//   sit right before the write position, with room for at least one more
//   window and a frame after it. Once per frame, when that room runs out,
//   the history is moved back to the start in one memmove. Symbols
//   therefore never wrap: literals are plain stores, and a match source is
//   simply the write position minus the distance (distances that reach
//   back a whole window or more are reduced once, where they arise).
// - The bit stream is a Word16BitBuffer: 64 bits fed 16-bit little-endian
//   words. The symbol loop tops it up, eight input bytes at once, to at
//   least 48 bits after every main code and after every match: enough for
//   a length code, the largest extra bits and an aligned code with no
//   further checks. The next main code's table entry is fetched before the
//   branch on literal or match, and the length code (needed by about a
//   third of the matches) is read without a branch.
// - Every tree is a HuffmanDecoder: a code of up to 12 (main), 9 (length)
//   or 8 (aligned) bits resolves with one table lookup; longer codes take
//   exactly one more lookup in a second-level table under their prefix.
// - Matches are copied a machine word at a time by copyMatch, and may
//   write up to kCopySlack bytes past their end (bytes not yet output,
//   rewritten before anything reads them). Every overlap stays byte-exact.
// - A frame is handed to the output in one call straight from the buffer;
//   with E8 translation on it is translated on its way into a scratch copy,
//   so the history keeps the untranslated bytes that later matches refer to.
#include "formats/cab/LzxDecoder.h"

#include "archive/BitBuffer.h"
#include "archive/Error.h"
#include "archive/HuffmanDecoder.h"
#include "archive/MatchCopy.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lk::Cab {
namespace {

constexpr unsigned kNumChars = 256;
constexpr unsigned kMaxSlots = 50;
constexpr unsigned kMainMax = kNumChars + 8 * kMaxSlots;
constexpr unsigned kLengthSymbols = 249;
constexpr unsigned kAlignedSymbols = 8;
constexpr unsigned kPretreeSymbols = 20;
constexpr unsigned kMinMatch = 2;
constexpr unsigned kMaxExtraBits = 17; // of a verbatim position slot
constexpr unsigned kMainTableBits = 12, kLengthTableBits = 9, kAlignedTableBits = 8;
// Matches may write this many bytes past their end.
constexpr uint32_t kCopySlack = kMatchCopySlack;

enum BlockType : unsigned { NoBlock = 0, Verbatim = 1, Aligned = 2, Uncompressed = 3 };

// An E8 byte this close to the end of a frame is never translated. The
// encoder skips the last ten bytes of every frame, so the decoder must too:
// an E8 among them was written untranslated.
constexpr uint32_t kE8Margin = 10;
// Translation stops once this many frames have been output.
constexpr uint32_t kE8MaxFrames = 32768;

unsigned slotsForWindow(unsigned windowBits)
{
    static constexpr unsigned kSlots[] = {30, 32, 34, 36, 38, 42, 50};
    return kSlots[windowBits - kLzxMinWindowBits];
}

struct SlotTables {
    uint8_t extra_bits[kMaxSlots];
    uint32_t position_base[kMaxSlots];
    SlotTables()
    {
        uint32_t base = 0;
        for (unsigned s = 0; s < kMaxSlots; ++s) {
            extra_bits[s] = static_cast<uint8_t>(s < 4 ? 0 : std::min(kMaxExtraBits, (s - 2) / 2));
            position_base[s] = base;
            base += 1u << extra_bits[s];
        }
    }
};
const SlotTables kSlotTables;

// The length tree's stand-in for matches that need no length code.
struct NoLengthTable : HuffmanDecoder {
    NoLengthTable() { buildConstant(0, kLengthTableBits); }
};
const NoLengthTable kNoLength;

[[noreturn]] void broken() { fail(Msg::DataBroken); }

// 0..32 bits the buffer already holds, with no look at its count.
inline uint32_t takeBuffered(Word16BitBuffer& b, unsigned n)
{
    const uint32_t v = static_cast<uint32_t>((b.bits >> 1) >> (kBitBufferBits - 1 - n));
    b.drop(n);
    return v;
}

// One CFDATA block's bytes as the bit stream reads them: 16-bit
// little-endian words, most significant bit first, from the start of the
// block (every block starts afresh on a word), zeros past its end. The
// uncompressed blocks work in byte offsets within the block: position()
// is the first byte no bit has been taken from, restartAt() drops the bits
// and reads on from an offset (zeros when it lies past the end).
struct BlockInput {
    std::optional<MemoryInputStream> block;
    uint32_t length = 0;
    ByteSource source;
    Word16BitBuffer bits;

    void start(const uint8_t* bytes, uint32_t n)
    {
        block.emplace(bytes, n);
        length = n;
        restartAt(0);
    }
    void restartAt(uint32_t at)
    {
        bits = Word16BitBuffer();
        const uint32_t within = std::min(at, length);
        positionAt(*block, within);
        source.open(*block, length - within);
        source.zeroBytesFed = at - within;
    }
    // Whole bytes only: the bits held are a multiple of 8 here.
    uint32_t position() const
    {
        const uint32_t ahead = static_cast<uint32_t>(bits.end - bits.next) + bits.count / 8;
        return block->position() + source.zeroBytesFed - ahead;
    }
    // n bytes from block offset `at` on, zeros past the end.
    void copyOut(uint32_t at, uint8_t* to, uint32_t n) const
    {
        const uint32_t avail = at < length ? std::min(n, length - at) : 0;
        if (avail != 0)
            std::memcpy(to, block->base() + at, avail);
        std::memset(to + avail, 0, n - avail);
    }

    inline uint32_t read(unsigned n) { return bits.take(n, source); } // 0..32 bits
    inline void ensure(unsigned n)
    {
        if (bits.count < n)
            bits.refill(source);
    }
    // The padding to the next word: 1..16 bits, a whole word when the
    // stream already stands on one.
    void skipToNextWord()
    {
        ensure(1);
        bits.drop(1);
        bits.drop(bits.count % 16);
    }
};

// A tree of the format: canonical codes, absent when every length is zero.
// An absent tree still gets a table, one whose every entry reaches no
// symbol: a code read from it throws as a broken stream, so the decoding
// loop needs no check of its own.
class Tree {
public:
    // False when the tree is absent.
    bool build(const uint8_t* lengths, unsigned symbolCount, unsigned tableBits)
    {
        m_present = std::any_of(lengths, lengths + symbolCount, [](uint8_t l) { return l != 0; });
        m_decoder.build(lengths, symbolCount, tableBits);
        return m_present;
    }
    bool present() const { return m_present; }
    HuffmanDecoder::View view() const { return m_decoder.view(); }
    // At least 16 bits must be buffered.
    inline uint32_t decode(Word16BitBuffer& in) const { return m_decoder.decode(in); }

private:
    HuffmanDecoder m_decoder;
    bool m_present = false;
};

} // namespace

// The copy runs 32 bytes a step and looks for E8 bytes in the same step:
// calls sit close together in code, often a few bytes apart, so the search
// stays in line rather than calling a library search per call. After a
// call, the step starts again behind its operand; bytes a step stored past
// that point are stored again.
void lzxCopyTranslatingE8(uint8_t* to, const uint8_t* from, uint32_t n, uint32_t frameOffset,
                          uint32_t translationSize)
{
    if (n <= kE8Margin) {
        std::memmove(to, from, n);
        return;
    }
    const int64_t size = translationSize;
    const uint8_t* p = from;
    const uint8_t* const end = from + (n - kE8Margin);
    uint8_t* q = to;
    for (;;) {
#if defined(__SSE2__)
        const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
        uint32_t hits = 0;
        for (; end - p >= 32; p += 32, q += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), b);
            hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, e8))) |
                   static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, e8))) << 16;
            if (hits != 0)
                break;
        }
        if (hits != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(hits));
            p += k;
            q += k;
        } else
#endif
        {
            while (p < end && *p != 0xE8)
                *q++ = *p++;
            if (p >= end)
                break;
        }
        // An E8 at p: its operand is translated when it lies in range.
        const int64_t c = static_cast<int64_t>(frameOffset) + (p - from);
        int32_t v;
        std::memcpy(&v, p + 1, 4);
        if (v >= -c && v < size)
            v = static_cast<int32_t>(static_cast<uint32_t>(v >= 0 ? v - c : v + size));
        *q = 0xE8;
        std::memcpy(q + 1, &v, 4);
        p += 5;
        q += 5;
    }
    // The last bytes, and an operand's tail past the search end.
    std::memmove(q, p, static_cast<size_t>(from + n - p));
}

void lzxTranslateE8(uint8_t* data, uint32_t n, uint32_t frameOffset, uint32_t translationSize)
{
    lzxCopyTranslatingE8(data, data, n, frameOffset, translationSize);
}

struct LzxDecoder::State {
    unsigned windowBits = 0;
    uint32_t window_size = 0;
    uint32_t window_mask = 0;
    // The linear buffer: history in [window_posn - window_size, window_posn);
    // a frame starts at window_posn <= slide_limit, so it ends within
    // slide_limit + kLzxFrameSize, and matches may overrun that by
    // kCopySlack.
    std::unique_ptr<uint8_t[]> window;
    uint32_t slide_limit = 0;
    uint32_t window_posn = 0;
    unsigned num_slots = 0;
    uint32_t R0 = 1, R1 = 1, R2 = 1;

    // Previous code lengths; new trees arrive as deltas to them.
    uint8_t MAINTREE_len[kMainMax] = {};
    uint8_t LENGTH_len[kLengthSymbols] = {};
    uint8_t ALIGNED_len[kAlignedSymbols] = {};
    Tree maintree, lengthtree, alignedtree, pretree;

    unsigned block_type = NoBlock;
    uint32_t block_remaining = 0;
    bool header_pending = true;

    bool intel_on = false;
    uint32_t intel_filesize = 0;
    uint32_t frame = 0;
    uint32_t offset = 0;    // bytes output by the folder so far
    uint64_t consumed = 0;  // compressed bytes of the folder's earlier blocks
    std::unique_ptr<uint8_t[]> e8_buf;

    BlockInput in;

    void resetAll()
    {
        std::memset(window.get(), 0, window_size);
        window_posn = window_size;
        R0 = R1 = R2 = 1;
        std::memset(MAINTREE_len, 0, sizeof MAINTREE_len);
        std::memset(LENGTH_len, 0, sizeof LENGTH_len);
        std::memset(ALIGNED_len, 0, sizeof ALIGNED_len);
        maintree = Tree();
        lengthtree = Tree();
        alignedtree = Tree();
        block_type = NoBlock;
        block_remaining = 0;
        header_pending = true;
        intel_on = false;
        intel_filesize = 0;
        frame = 0;
        offset = 0;
        consumed = 0;
    }

    void readTranslationHeader()
    {
        if (in.read(1) == 1) {
            uint32_t high = in.read(16);
            uint32_t low = in.read(16);
            intel_filesize = high << 16 | low;
            intel_on = true;
        }
        header_pending = false;
    }

    // One section [first, last) of a tree's lengths, delta-coded through a pretree.
    void readLengths(uint8_t* lens, unsigned first, unsigned last)
    {
        uint8_t pre[kPretreeSymbols];
        for (unsigned i = 0; i < kPretreeSymbols; ++i)
            pre[i] = static_cast<uint8_t>(in.read(4));
        if (!pretree.build(pre, kPretreeSymbols, 5))
            broken();
        for (unsigned x = first; x < last;) {
            in.ensure(HuffmanDecoder::kMaxLength);
            uint32_t z = pretree.decode(in.bits);
            if (z <= 16) {
                lens[x] = static_cast<uint8_t>((lens[x] + 17 - z) % 17);
                ++x;
                continue;
            }
            unsigned run;
            uint8_t value = 0;
            if (z == 17) {
                run = 4 + in.read(4);
            } else if (z == 18) {
                run = 20 + in.read(5);
            } else {
                run = 4 + in.read(1);
                in.ensure(HuffmanDecoder::kMaxLength);
                uint32_t t = pretree.decode(in.bits);
                if (t > 16)
                    broken();
                value = static_cast<uint8_t>((lens[x] + 17 - t) % 17);
            }
            if (run > last - x)
                broken(); // a run past the end of its section
            std::memset(lens + x, value, run);
            x += run;
        }
    }

    void readBlockHeader()
    {
        block_type = in.read(3);
        uint32_t hi = in.read(8), mid = in.read(8), lo = in.read(8);
        block_remaining = hi << 16 | mid << 8 | lo;
        switch (block_type) {
        case Aligned:
            for (unsigned i = 0; i < kAlignedSymbols; ++i)
                ALIGNED_len[i] = static_cast<uint8_t>(in.read(3));
            alignedtree.build(ALIGNED_len, kAlignedSymbols, kAlignedTableBits);
            [[fallthrough]];
        case Verbatim: {
            const unsigned mainCount = kNumChars + 8 * num_slots;
            readLengths(MAINTREE_len, 0, kNumChars);
            readLengths(MAINTREE_len, kNumChars, mainCount);
            maintree.build(MAINTREE_len, mainCount, kMainTableBits);
            readLengths(LENGTH_len, 0, kLengthSymbols);
            lengthtree.build(LENGTH_len, kLengthSymbols, kLengthTableBits);
            break;
        }
        case Uncompressed: {
            // Padding to a word, then R0, R1 and R2 as 32-bit little-endian
            // values, then the raw bytes.
            in.skipToNextWord();
            const uint32_t at = in.position();
            uint32_t r[3];
            uint8_t raw[sizeof r];
            in.copyOut(at, raw, sizeof raw);
            for (unsigned i = 0; i < 3; ++i)
                r[i] = raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 | uint32_t(raw[4 * i + 3]) << 24;
            R0 = reduceDistance(r[0]);
            R1 = reduceDistance(r[1]);
            R2 = reduceDistance(r[2]);
            in.restartAt(at + sizeof raw);
            break;
        }
        default:
            broken();
        }
    }

    // A repeated offset from an uncompressed block may be any 32-bit value;
    // in a window only its remainder counts, and 0 stands for a whole window
    // back (the bytes a match then copies are those already in place).
    uint32_t reduceDistance(uint32_t distance) const
    {
        distance &= window_mask;
        return distance == 0 ? window_size : distance;
    }

    // Decodes exactly `run` bytes of a verbatim or aligned block. The bit
    // stream, the window position and the repeated offsets live in locals
    // here: the window is written through byte pointers, which could alias
    // any member.
    template <bool kAligned>
    void decodeCompressed(uint32_t run)
    {
        if (!maintree.present())
            broken();
        uint8_t* out = window.get() + window_posn;
        uint8_t* const end = out + run;
        const HuffmanDecoder::View mainTable = maintree.view();
        const HuffmanDecoder::View lengthTable = lengthtree.view(), alignedTable = alignedtree.view();
        const uint32_t* const noLength = kNoLength.view().entries;
        Word16BitBuffer bits = in.bits;
        ByteSource& source = in.source;
        uint32_t r0 = R0, r1 = R1, r2 = R2;
        // The buffer is topped up after every main code and after every
        // match, so a match finds its length code, extra bits and aligned
        // code in it with no further look; and the entry of the code after
        // a literal is looked up before the branch on the literal.
        static_assert(HuffmanDecoder::kMaxLength + kMaxExtraBits + 7 <= Word16BitBuffer::kRefillBits);
        bits.refill(source);
        uint32_t entry = HuffmanDecoder::lookup<kMainTableBits>(mainTable, bits);
        while (out < end) {
            // The main tree holds only symbols below 256 + 8 * num_slots.
            uint32_t main = HuffmanDecoder::consume(mainTable, entry, bits);
            bits.refill(source);
            entry = HuffmanDecoder::lookup<kMainTableBits>(mainTable, bits);
            if (main < kNumChars) {
                *out++ = static_cast<uint8_t>(main);
                continue;
            }
            main -= kNumChars;
            const uint32_t slot = main >> 3;
            // A length header of 7 (a third of the matches, or two) goes on
            // in the length tree. Which way is hard to foresee, so there is
            // no branch: the other way reads a table that gives 0 for no bits.
            uint32_t length = main & 7;
            HuffmanDecoder::View lengths = lengthTable;
            lengths.entries = length == 7 ? lengthTable.entries : noLength;
            length += HuffmanDecoder::decode<kLengthTableBits>(lengths, bits);
            length += kMinMatch;
            uint32_t distance;
            if (slot >= 3) [[likely]] {
                const unsigned extra = kSlotTables.extra_bits[slot];
                uint32_t value;
                if (kAligned && extra >= 3) {
                    value = takeBuffered(bits, extra - 3) << 3;
                    value += HuffmanDecoder::decode<kAlignedTableBits>(alignedTable, bits);
                } else {
                    value = takeBuffered(bits, extra);
                }
                distance = kSlotTables.position_base[slot] + value - 2;
                r2 = r1;
                r1 = r0;
                r0 = distance;
            } else if (slot == 0) {
                distance = r0;
            } else if (slot == 1) {
                distance = r1;
                r1 = r0;
                r0 = distance;
            } else {
                distance = r2;
                r2 = r0;
                r0 = distance;
            }
            if (length > static_cast<uint32_t>(end - out))
                broken(); // a match past the end of its block or frame
            bits.refill(source);
            entry = HuffmanDecoder::lookup<kMainTableBits>(mainTable, bits);
            copyMatch(out, out - distance, length);
            out += length;
        }
        in.bits = bits;
        window_posn = static_cast<uint32_t>(out - window.get());
        R0 = r0;
        R1 = r1;
        R2 = r2;
    }

    // Raw bytes of an uncompressed block into the window; zeros past the
    // end of the input.
    void copyRaw(uint32_t run)
    {
        const uint32_t at = in.position();
        in.copyOut(at, window.get() + window_posn, run);
        window_posn += run;
        in.restartAt(at + run);
    }

    // Before a frame: moves the history back to the buffer start when the
    // frame might not fit after it.
    void slide()
    {
        if (window_posn <= slide_limit)
            return;
        std::memmove(window.get(), window.get() + window_posn - window_size, window_size);
        window_posn = window_size;
    }
};
LzxDecoder::LzxDecoder(uint32_t methodId, unsigned windowBits) : Decoder(methodId), m_state(new State)
{
    State& s = *m_state;
    s.windowBits = windowBits;
    s.window_size = 1u << windowBits;
    s.window_mask = s.window_size - 1;
    s.slide_limit = 2 * s.window_size;
    const size_t capacity = size_t(s.slide_limit) + kLzxFrameSize + kCopySlack;
    s.window.reset(new uint8_t[capacity]);
    std::memset(s.window.get(), 0, capacity);
    s.e8_buf.reset(new uint8_t[kLzxFrameSize]);
    s.num_slots = slotsForWindow(windowBits);
    s.resetAll();
}

LzxDecoder::~LzxDecoder() = default;

bool LzxDecoder::reset()
{
    m_state->resetAll();
    return true;
}

bool LzxDecoder::decode(uint32_t packedSize, uint32_t originalSize, uint32_t, ProgressCounter* progress,
                        CancelFlag* cancel)
{
    State& s = *m_state;
    startProgress(progress, originalSize);
    if (originalSize > kLzxFrameSize)
        broken();

    // The block's bytes, in place when the input sits in memory.
    uint32_t length = std::min(packedSize, m_input->remaining());
    std::vector<uint8_t> copy;
    const uint8_t* bytes = m_input->contiguous();
    if (bytes == nullptr) {
        copy.resize(length);
        length = m_input->read(copy.data(), length);
        bytes = copy.data();
    } else {
        m_input->skip(length);
    }
    s.in.start(bytes, length);

    if (s.header_pending)
        s.readTranslationHeader();

    s.slide();
    const uint32_t frameStart = s.window_posn;
    uint32_t left = originalSize;
    while (left != 0) {
        if (s.block_remaining == 0)
            s.readBlockHeader();
        uint32_t run = std::min(s.block_remaining, left);
        switch (s.block_type) {
        case Verbatim:
            s.decodeCompressed<false>(run);
            break;
        case Aligned:
            s.decodeCompressed<true>(run);
            break;
        default:
            s.copyRaw(run);
            break;
        }
        s.block_remaining -= run;
        left -= run;
        if (s.block_type == Uncompressed && s.block_remaining == 0) {
            // An uncompressed block ends on an even byte of the folder's stream.
            const uint32_t at = s.in.position();
            if ((s.consumed + at) & 1)
                s.in.restartAt(at + 1);
        }
    }

    // Out goes the frame: translated in a copy, or straight from the window.
    const uint8_t* frame = s.window.get() + frameStart;
    if (s.intel_on && s.frame < kE8MaxFrames) {
        uint8_t* t = s.e8_buf.get();
        lzxCopyTranslatingE8(t, frame, originalSize, s.offset, s.intel_filesize);
        flush(t, originalSize, progress, cancel, true);
    } else {
        flush(frame, originalSize, progress, cancel, true);
    }
    ++s.frame;
    s.consumed += packedSize;
    s.offset += originalSize;
    return true;
}

} // namespace Lk::Cab
