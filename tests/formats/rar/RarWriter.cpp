// The RAR 2.0 test writer. See RarWriter.h.
#include "formats/rar/RarWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <queue>
#include <stdexcept>

namespace RarWriter {
namespace {

// ---- checksum ----------------------------------------------------------------

struct CrcTable {
    uint32_t t[256];
    CrcTable()
    {
        // Each entry is the CRC register after one byte has passed through eight steps of the
        // bit-reversed CRC-32 division, so crc32() can take a byte at a time.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
    }
};
// Shared by crc32() and the cipher, which uses it both to shuffle its table and to advance its
// key.
const CrcTable kCrc;

// ---- constant tables of the format -------------------------------------------

const uint32_t kLengthBase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
// Code r covers kLengthBase[r] up to the next base without a gap: code 8 has one extra bit and
// stands for 8 and 9, and code 27 has five and ends at 224 + 31 = 255. lengthCode() relies on
// this.
const uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// From symbol 4 to 35 each pair of symbols shares a number of extra bits. Symbols 4 and 5 start at
// 4 and 6 with one bit each. From 36 on, every symbol covers a flat 0x10000 values, so symbol 47
// ends at 0xFFFFF. The values are distances minus one.
uint32_t distanceBase(unsigned d) { return d < 4 ? d : (d < 36 ? (2u + (d & 1)) << ((d - 2) / 2) : 0x40000u + (d - 36) * 0x10000u); }
uint32_t distanceBits(unsigned d) { return d < 4 ? 0 : (d < 36 ? (d - 2) / 2 : 16); }

// An LZ table holds three alphabets one after another: 298 literal and length symbols, 48
// distances and 28 repeat lengths, 374 in total. An audio alphabet has the 256 byte errors plus
// symbol 256, the table change.
const unsigned kLiterals = 298, kDistances = 48, kRepeats = 28, kLzSize = 374, kAudioSymbols = 257;

// Starting contents of the cipher's substitution table. Each Cipher shuffles its own copy with the
// password.
const uint8_t kSubst[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233, 14,  88,
    219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,  216, 40,  62,  29,
    217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178, 202, 67,  44,  235, 107, 250,
    75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,
    121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245,
    63,  11,  164, 200, 31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210,
    8,   226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134,
    59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129,
    224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132,
    22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184,
    160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84};

// ---- the cipher ----------------------------------------------------------------

class Cipher {
public:
    // Key setup has a fixed order: the password first shuffles the table, and is then encrypted in
    // place with the shuffled table. The second step is run only for its effect on m_key, which
    // encrypt() changes with every block.
    explicit Cipher(const std::string& password)
    {
        uint32_t init[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
        std::memcpy(m_key, init, sizeof m_key);
        std::memcpy(m_table, kSubst, 256);
        uint8_t psw[256] = {};
        // At most 255 bytes are used, so psw always ends in a zero. That keeps psw[i + 1] in
        // range, and it is the zero that pairs with the last byte of a password of odd length.
        size_t n = std::min<size_t>(password.size(), 255);
        std::memcpy(psw, password.data(), n);
        for (unsigned j = 0; j < 256; ++j)
            for (size_t i = 0; i < n; i += 2) {
                unsigned n1 = kCrc.t[(psw[i] - j) & 0xFF] & 0xFF;
                unsigned n2 = kCrc.t[(psw[i + 1] + j) & 0xFF] & 0xFF;
                // Walks from n1 up to n2 modulo 256 and makes one swap per step, so n1 = 254 and
                // n2 = 1 give three swaps. Equal values give none.
                for (unsigned k = 1; n1 != n2; n1 = (n1 + 1) & 0xFF, ++k)
                    std::swap(m_table[n1], m_table[(n1 + i + k) & 0xFF]);
            }
        for (size_t i = 0; i < n; i += 16)
            encrypt(psw + i);
    }

    // Encrypts 16 bytes in place and then mixes the result into the key. Blocks are therefore
    // chained: they must be passed in stream order, and a new member needs a new Cipher.
    void encrypt(uint8_t* b)
    {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = (uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                    uint32_t(b[4 * i + 3]) << 24) ^ m_key[i];
        // Each round derives new values for the first two words from the last two, then moves the
        // halves along. The 32 rounds use each of the four key words eight times.
        for (int r = 0; r < 32; ++r) {
            uint32_t k = m_key[r % 4];
            uint32_t t = (w[2] + rotl(w[3], 11)) ^ k;
            uint32_t a = w[0] ^ sub(t);
            t = (w[3] ^ rotl(w[2], 17)) + k;
            uint32_t c = w[1] ^ sub(t);
            w[0] = w[2];
            w[1] = w[3];
            w[2] = a;
            w[3] = c;
        }
        // The halves are written in swapped order, which undoes the exchange made by the last
        // round.
        uint32_t out[4] = {w[2] ^ m_key[0], w[3] ^ m_key[1], w[0] ^ m_key[2], w[1] ^ m_key[3]};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                b[4 * i + j] = uint8_t(out[i] >> (8 * j));
        // The key feedback uses the encrypted bytes, which a decoder also has before it decrypts.
        // Bytes 0, 4, 8 and 12 go into key word 0, and so on.
        for (int m = 0; m < 16; ++m)
            m_key[m & 3] ^= kCrc.t[b[m]];
    }

private:
    static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
    uint32_t sub(uint32_t t) const
    {
        return m_table[t & 255] | uint32_t(m_table[(t >> 8) & 255]) << 8 | uint32_t(m_table[(t >> 16) & 255]) << 16 |
               uint32_t(m_table[t >> 24]) << 24;
    }
    uint32_t m_key[4];
    uint8_t m_table[256];
};

// ---- bits and codes ------------------------------------------------------------

class BitWriter {
public:
    // Appends the low bits of the value, highest bit first. After put(5, 3) and put(3, 5) the
    // output is 10100011, or 0xA3. The width must stay below 32 because of the mask; the widest
    // field written here has 16 bits.
    void put(uint32_t value, unsigned bits)
    {
        if (bits == 0)
            return;
        m_acc = (m_acc << bits) | (value & ((1u << bits) - 1));
        m_count += bits;
        while (m_count >= 8) {
            // Fewer than 8 bits are left pending after the loop. Bits already written stay in
            // m_acc above them, and the cast to uint8_t drops them.
            m_count -= 8;
            out.push_back(uint8_t(m_acc >> m_count));
        }
    }
    // Fills the last byte with zero bits; on a byte boundary it adds nothing.
    void finish()
    {
        if (m_count)
            put(0, 8 - m_count);
    }
    std::vector<uint8_t> out;

private:
    uint64_t m_acc = 0;
    unsigned m_count = 0;
};

// Huffman code lengths limited to 15 bits; at least two symbols get codes.
std::vector<uint8_t> codeLengths(std::vector<uint64_t> freq)
{
    // A lone symbol would be the root of its tree with depth 0, and length 0 means "no code".
    // Unused symbols are given weight 1 until there are two, so even an empty alphabet yields two
    // codes of one bit.
    size_t used = std::count_if(freq.begin(), freq.end(), [](uint64_t f) { return f != 0; });
    for (size_t s = 0; used < 2 && s < freq.size(); ++s)
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    // Builds a plain Huffman tree and tries again with flatter weights while it is too deep.
    for (;;) {
        struct Node {
            uint64_t weight;
            // A leaf has left = -1 and keeps its symbol in right; an inner node has two node
            // indices.
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        // Items compare by weight and then by node index, so ties are settled the same way in
        // every run and the output is repeatable.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        for (size_t s = 0; s < freq.size(); ++s)
            if (freq[s]) {
                nodes.push_back({freq[s], -1, int(s)});
                heap.push({freq[s], int(nodes.size() - 1)});
            }
        while (heap.size() > 1) {
            auto a = heap.top();
            heap.pop();
            auto b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            heap.push({a.first + b.first, int(nodes.size() - 1)});
        }
        std::vector<uint8_t> lengths(freq.size(), 0);
        unsigned longest = 0;
        std::vector<std::pair<int, unsigned>> stack = {{heap.top().second, 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            if (nodes[n].left < 0) {
                lengths[nodes[n].right] = uint8_t(depth);
                longest = std::max(longest, depth);
            } else {
                stack.push_back({nodes[n].left, depth + 1});
                stack.push_back({nodes[n].right, depth + 1});
            }
        }
        if (longest <= 15)
            return lengths;
        // Halving rounds up, so a used symbol never falls to zero and loses its code: 1 stays 1
        // while 1000 becomes 500. Repeated halving brings the weights together until the tree fits
        // into 15 levels.
        for (uint64_t& f : freq)
            if (f)
                f = (f + 1) / 2;
    }
}

// A prefix code built from its lengths alone, since only the lengths are sent in the stream.
struct Code {
    std::vector<uint8_t> length;
    std::vector<uint32_t> bits;
    // Canonical numbering: shorter codes come first, and equal lengths follow symbol order.
    // Lengths {2, 1, 2} give symbol 1 the code 0, symbol 0 the code 10 and symbol 2 the code 11.
    // Lengths above 15 would overrun the count arrays.
    void assign(const std::vector<uint8_t>& lengths)
    {
        length = lengths;
        bits.assign(lengths.size(), 0);
        uint32_t count[16] = {}, next[16] = {};
        for (uint8_t l : lengths)
            ++count[l];
        // Symbols without a code must not push up the first code of length 1.
        count[0] = 0;
        for (int l = 1; l < 16; ++l)
            next[l] = (next[l - 1] + count[l - 1]) << 1;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s])
                bits[s] = next[lengths[s]]++;
    }
    void put(BitWriter& w, unsigned s) const
    {
        // Reached only if the planned items and the current tables disagree; writing zero bits
        // instead would silently damage the stream.
        if (s >= length.size() || length[s] == 0)
            throw std::logic_error("symbol without a code");
        w.put(bits[s], length[s]);
    }
};

// ---- the multimedia predictor ---------------------------------------------------

struct Predictor {
    // State of one audio channel: k are the weights of the five terms, d the recent delta and its
    // earlier differences. The fifth term, the delta of the byte coded just before on any channel,
    // is passed in because the channels share it.
    int k[5] = {}, d[4] = {}, lastDelta = 0;
    // Summed error sizes for eleven choices: the weights as they are, then each weight one lower
    // and one higher.
    unsigned dif[11] = {};
    unsigned count = 0, lastChar = 0;

    // Steps before the byte: returns the prediction.
    int predict(int channelDelta)
    {
        // learn() tests this count for its 32-byte period, so the two must be called in turn,
        // predict() first.
        ++count;
        d[3] = d[2];
        d[2] = d[1];
        // Needs the old d[0], so it has to run before the next line replaces it.
        d[1] = lastDelta - d[0];
        d[0] = lastDelta;
        // The sum is kept in eighths and shifted back below. While all weights are zero, the
        // prediction is simply the previous byte of the channel.
        int p = 8 * int(lastChar) + k[0] * d[0] + k[1] * d[1] + k[2] * d[2] + k[3] * d[3] + k[4] * channelDelta;
        return (p >> 3) & 0xFF;
    }
    // Steps after it, given the coded error and the byte.
    void learn(unsigned delta, unsigned byte, int& channelDelta)
    {
        // The error is read as a signed byte and scaled to eighths, the unit of the prediction
        // sum, so that d can be added to it directly.
        int e = int(int8_t(uint8_t(delta))) * 8;
        int cands[11] = {e, e - d[0], e + d[0], e - d[1], e + d[1], e - d[2], e + d[2], e - d[3], e + d[3],
                         e - channelDelta, e + channelDelta};
        for (int i = 0; i < 11; ++i)
            dif[i] += unsigned(std::abs(cands[i]));
        // Uses the previous lastChar, so it must come before the update below. It also sets the
        // shared delta that the next channel will see.
        channelDelta = lastDelta = int8_t(uint8_t(byte - lastChar));
        lastChar = byte;
        // Every 32 bytes at most one weight moves by one step, toward the choice with the smallest
        // summed error. Best 3 lowers k[1] and best 4 raises it; on a tie the lower index wins, so
        // the present weights are preferred.
        if (count % 32 == 0) {
            int best = 0;
            for (int i = 1; i < 11; ++i)
                if (dif[i] < dif[best])
                    best = i;
            std::fill(std::begin(dif), std::end(dif), 0u);
            if (best > 0) {
                int& w = k[(best - 1) / 2];
                if (best % 2 == 1) {
                    // The two tests keep each weight between -17 and 16.
                    if (w >= -16)
                        --w;
                } else if (w < 16) {
                    ++w;
                }
            }
        }
    }
};

// ---- the compressor --------------------------------------------------------------

struct Item {
    // One planned symbol with everything that follows it in the stream. Items are collected first
    // because the code tables must be built and sent before any of them can be written.
    uint16_t symbol;
    uint8_t channel;   // audio
    uint8_t extraBitsA, extraBitsB;
    int16_t sub;       // distance or repeat-length symbol, -1 none
    uint32_t extraA, extraB;
};

// Packs members into one continuing stream. Each block is planned into items, gets its tables or
// reuses the current ones, and is then written. History, recent distances, tables and predictors
// survive between members, so members must be given in archive order; a fresh start takes a new
// Encoder.
class Encoder {
public:
    Encoder(const Options& options, Stats& stats) : m_options(options), m_stats(stats)
    {
        m_head.assign(1u << kHashBits, -1);
        m_prev.assign(kWindow, -1);
    }

    // The packed data of one member; the state carries over to the next.
    std::vector<uint8_t> member(const Member& m, bool last)
    {
        BitWriter w;
        // A block size of zero means the whole member in one block. The minimum of 1 keeps the
        // step of the loop from being zero.
        size_t blockSize = m.blockSize ? m.blockSize : std::max<size_t>(m.data.size(), 1);
        size_t index = 0;
        // The second condition lets an empty member through once, so it still passes through
        // block(), which sends tables if none are usable.
        for (size_t start = 0; start < m.data.size() || (start == 0 && m.data.empty()); start += blockSize, ++index) {
            // With a cycle, the blocks take their packing and channel count from it in turn,
            // starting over at each member.
            Block b = m.cycle.empty() ? Block{m.packing, m.channels} : m.cycle[index % m.cycle.size()];
            size_t end = std::min(m.data.size(), start + blockSize);
            block(w, m.data, start, end, b, index == 0);
            if (m.data.empty())
                break;
        }
        // Repeats the current tables at the end of this member, so a following one can start with
        // them already read. The change symbol has to precede them, as it does between blocks.
        if (m_options.trailingTables && !last && m_tablesValid) {
            changeTables(w);
            sendTables(w, m_audio, m_channels);
        }
        // Each member's packed data ends on a byte boundary; the padding bytes come after it.
        w.finish();
        w.out.resize(w.out.size() + m_options.tailPadding, 0);
        return w.out;
    }

private:
    static constexpr unsigned kHashBits = 17;
    // Must be a power of two, since positions are reduced with kWindow - 1 as a mask.
    static constexpr uint32_t kWindow = 0x100000;
    static constexpr uint32_t kMaxDistance = kWindow - 0x100;
    static constexpr uint32_t kMaxMatch = 255;

    // Planning already advances the history and the predictors, so each range may be planned once
    // only, and in order.
    void block(BitWriter& w, const std::vector<uint8_t>& data, size_t start, size_t end, Block b, bool first)
    {
        std::vector<Item> items;
        std::vector<uint64_t> freq(b.packing == Packing::Audio ? kAudioSymbols * b.channels : kLzSize, 0);
        if (b.packing == Packing::Audio)
            planAudio(data, start, end, b.channels, items, freq);
        else
            planLz(data, start, end, items, freq);

        bool audio = b.packing == Packing::Audio;
        // Only the first block of a member may go on with the tables in force. Mode and channel
        // count are compared before covered() runs, because they decide how m_lengths is laid out.
        // Every later block is introduced by new tables.
        bool keep = first && m_tablesValid && audio == m_audio && (!audio || b.channels == m_channels) &&
                    std::all_of(items.begin(), items.end(), [&](const Item& it) { return covered(it, audio); });
        if (keep) {
            ++m_stats.tablesKept;
        } else {
            // The very first tables of a stream stand at its start, with no change symbol before
            // them. Later ones need it, written with the old codes, so this must come before
            // sendTables().
            if (m_tablesValid)
                changeTables(w);
            buildTables(freq, audio, b.channels);
            sendTables(w, audio, b.channels);
        }
        for (const Item& it : items)
            emit(w, it, audio);
        // Set only now, because changeTables() above had to use the channel on which the previous
        // block ended.
        if (audio)
            m_channelNow = m_pendingChannel;
    }

    // Tells whether the current tables have codes for all parts of an item: the main symbol, and
    // the distance symbol for 270 and up or the repeat length for 257 to 260.
    bool covered(const Item& it, bool audio) const
    {
        if (audio)
            return m_lengths[it.channel * kAudioSymbols + it.symbol] != 0;
        if (m_lengths[it.symbol] == 0)
            return false;
        if (it.symbol >= 270 && m_lengths[kLiterals + it.sub] == 0)
            return false;
        if (it.symbol >= 257 && it.symbol <= 260 && m_lengths[kLiterals + kDistances + it.sub] == 0)
            return false;
        return true;
    }

    // The change symbol in the current mode (decoded with the current tables).
    void changeTables(BitWriter& w)
    {
        if (m_audio)
            m_part[m_channelNow].put(w, 256);
        else
            m_part[0].put(w, 269);
    }

    void buildTables(std::vector<uint64_t> freq, bool audio, unsigned channels)
    {
        // The change symbol is given a count in every table, since it cannot be known here whether
        // another table will follow.
        if (audio)
            for (unsigned c = 0; c < channels; ++c)
                freq[c * kAudioSymbols + 256] += 1;
        else
            freq[269] += 1;
        // Raises every count above zero, so each symbol gets a code and a later member can keep
        // these tables whatever it contains.
        if (m_options.fullTables)
            for (uint64_t& f : freq)
                f += 1;
        std::vector<uint8_t> lengths(freq.size(), 0);
        auto part = [&](size_t from, size_t count) {
            std::vector<uint64_t> f(freq.begin() + from, freq.begin() + from + count);
            std::vector<uint8_t> l = codeLengths(f);
            std::copy(l.begin(), l.end(), lengths.begin() + from);
        };
        if (audio) {
            for (unsigned c = 0; c < channels; ++c)
                part(c * kAudioSymbols, kAudioSymbols);
        } else {
            part(0, kLiterals);
            part(kLiterals, kDistances);
            part(kLiterals + kDistances, kRepeats);
        }
        m_newLengths = lengths;
    }

    // Sends m_newLengths (or the current lengths again) and makes them current.
    void sendTables(BitWriter& w, bool audio, unsigned channels)
    {
        // After buildTables() there are new lengths waiting; without them, as for trailing tables,
        // the current ones are sent again.
        if (m_newLengths.empty())
            m_newLengths = m_lengths;
        const std::vector<uint8_t>& now = m_newLengths;
        size_t size = now.size();
        // The counter moves only after the first table, so the first is sent fresh, the second as
        // differences from the previous one, the third fresh, and so on.
        bool keep = m_sentOnce && (m_tableCount++ % 2 == 0); // alternate delta and fresh tables
        w.put(audio ? 1 : 0, 1);
        w.put(keep ? 1 : 0, 1);
        if (audio)
            w.put(channels - 1, 2);
        // For fresh tables the old lengths count as zero, so the differences below are the lengths
        // themselves.
        uint8_t old[1028] = {};
        if (keep)
            std::memcpy(old, m_previous, sizeof old);

        struct Rle {
            unsigned symbol, extra, bits;
        };
        std::vector<Rle> rle;
        for (size_t i = 0; i < size;) {
            unsigned v = now[i];
            size_t run = 1;
            if (v == 0) {
                while (i + run < size && now[i + run] == 0)
                    ++run;
                // Lets a final run of zeros claim up to five entries past the end of the table. A
                // last run of 20 is written as 25 (symbol 18, extra 14), while i still moves on by
                // only 20.
                size_t over = (m_options.overrunTableRepeat && i + run == size) ? 5 : 0;
                // Symbol 18 stands for 11 to 138 zeros in 7 extra bits, and symbol 17 below for 3
                // to 10 in 3 bits. Both mean plain zeros, not differences. Longer runs take
                // several turns of the loop.
                if (run >= 11) {
                    size_t r = std::min<size_t>(run + over, 138);
                    rle.push_back({18, unsigned(r - 11), 7});
                    i += std::min(r, run);
                    continue;
                }
                if (run >= 3) {
                    size_t r = std::min<size_t>(run + over, 10);
                    rle.push_back({17, unsigned(r - 3), 3});
                    i += std::min(r, run);
                    continue;
                }
            } else if (i > 0 && now[i - 1] == v) {
                while (i + run < size && now[i + run] == v)
                    ++run;
                if (run >= 3) {
                    size_t r = std::min<size_t>(run, 6);
                    rle.push_back({16, unsigned(r - 3), 2});
                    i += r;
                    continue;
                }
            }
            // The difference is taken modulo 16: going from 7 to 5 gives 14, and (7 + 14) & 15 is
            // 5 again.
            rle.push_back({(v - old[i]) & 15u, 0, 0});
            ++i;
        }
        std::vector<uint64_t> f(19, 0);
        for (const Rle& r : rle)
            ++f[r.symbol];
        Code bl;
        bl.assign(codeLengths(f));
        // All 19 lengths of the helper code go out in 4 bits each, which the 15-bit limit of
        // codeLengths() allows.
        for (int s = 0; s < 19; ++s)
            w.put(bl.length[s], 4);
        for (const Rle& r : rle) {
            bl.put(w, r.symbol);
            if (r.bits)
                w.put(r.extra, r.bits);
        }

        // The copy below overwrites only as many entries as this table has. Without the reset, a
        // short fresh table would leave old lengths behind it, and a later, larger delta table
        // would build on them.
        if (!keep)
            std::memset(m_previous, 0, sizeof m_previous);
        std::copy(now.begin(), now.end(), m_previous);
        // now refers to m_newLengths, so the copies have to be finished before it is cleared.
        m_lengths = now;
        m_newLengths.clear();
        m_audio = audio;
        m_channels = channels;
        // Happens when the new tables have fewer channels than before; planAudio() starts from the
        // same rule.
        if (audio && m_channelNow >= channels)
            m_channelNow = 0;
        m_tablesValid = true;
        m_sentOnce = true;
        ++m_stats.tableReads;
        if (audio) {
            for (unsigned c = 0; c < channels; ++c)
                m_part[c] = slice(c * kAudioSymbols, kAudioSymbols);
        } else {
            m_part[0] = slice(0, kLiterals);
            m_part[1] = slice(kLiterals, kDistances);
            m_part[2] = slice(kLiterals + kDistances, kRepeats);
        }
    }

    // Codes are numbered anew within each part, as every alphabet has its own code.
    Code slice(size_t from, size_t count) const
    {
        Code c;
        c.assign(std::vector<uint8_t>(m_lengths.begin() + from, m_lengths.begin() + from + count));
        return c;
    }

    void emit(BitWriter& w, const Item& it, bool audio)
    {
        if (audio) {
            m_part[it.channel].put(w, it.symbol);
            return;
        }
        // The order of the fields is fixed. A long match is length symbol, length bits, distance
        // symbol, distance bits; a recent distance is its symbol, a repeat-length symbol and its
        // bits; a short match is a symbol with distance bits.
        m_part[0].put(w, it.symbol);
        if (it.extraBitsA)
            w.put(it.extraA, it.extraBitsA);
        if (it.sub >= 0)
            m_part[it.symbol >= 270 ? 1 : 2].put(w, it.sub);
        if (it.extraBitsB)
            w.put(it.extraB, it.extraBitsB);
    }

    // ---- LZ planning ----

    void planLz(const std::vector<uint8_t>& data, size_t start, size_t end, std::vector<Item>& items,
                std::vector<uint64_t>& freq)
    {
        // The first block appends the whole member, so later blocks of the same member find it in
        // place and base comes out the same. Earlier members stay in front, which is what lets
        // solid matches reach back into them.
        if (start == 0)
            m_history.insert(m_history.end(), data.begin(), data.end());
        size_t base = m_history.size() - data.size();
        size_t pos = base + start, stop = base + end;
        while (pos < stop) {
            uint32_t bestLength = 0, bestDistance = 0;
            findMatch(pos, stop, bestLength, bestDistance);
            Item it{};
            it.sub = -1;
            if (bestLength >= 2 && plan(bestLength, bestDistance, it)) {
                // All positions inside a match are indexed too, so later matches can start in the
                // middle of it.
                for (uint32_t i = 0; i < bestLength; ++i)
                    insert(pos + i);
                pos += bestLength;
            } else {
                // plan() can refuse a match after trying several forms; the item is then reset and
                // a single literal is coded.
                it = Item{};
                it.sub = -1;
                it.symbol = m_history[pos];
                ++m_stats.literals;
                insert(pos);
                ++pos;
            }
            ++freq[it.symbol];
            if (it.symbol >= 270)
                ++freq[kLiterals + it.sub];
            else if (it.symbol >= 257 && it.symbol <= 260)
                ++freq[kLiterals + kDistances + it.sub];
            items.push_back(it);
        }
    }

    // Counts equal bytes at a and b, at most 255 and never past stop, so no match crosses a block.
    // The two ranges may overlap, because the history already holds the whole member.
    uint32_t matchLength(size_t a, size_t b, size_t stop) const
    {
        uint32_t n = 0, limit = uint32_t(std::min<size_t>(kMaxMatch, stop - b));
        const uint8_t* h = m_history.data();
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, h + a + n, 8);
            std::memcpy(&y, h + b + n, 8);
            // With the low byte first in memory, the lowest differing bit lies in the first
            // differing byte: bit 26 gives byte 3.
            if (x != y)
                return n + unsigned(__builtin_ctzll(x ^ y) / 8);
            n += 8;
        }
        while (n < limit && h[a + n] == h[b + n])
            ++n;
        return n;
    }

    uint32_t hashAt(size_t pos) const
    {
        // Reads three bytes, so callers check that they exist before calling.
        uint32_t v = uint32_t(m_history[pos]) << 16 | uint32_t(m_history[pos + 1]) << 8 | m_history[pos + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    void insert(size_t pos)
    {
        // Remembers only the latest position of each byte pair, which is the nearest one and so
        // the best for a short match.
        if (pos + 2 <= m_history.size())
            m_pair[uint32_t(m_history[pos]) << 8 | m_history[pos + 1]] = int64_t(pos);
        if (pos + 3 > m_history.size())
            return;
        uint32_t h = hashAt(pos);
        // Links this position to the previous one with the same hash. The slot is shared with
        // positions a window apart, so old links get overwritten; findMatch() allows for that.
        m_prev[pos & (kWindow - 1)] = m_head[h];
        m_head[h] = int64_t(pos);
    }

    void findMatch(size_t pos, size_t stop, uint32_t& bestLength, uint32_t& bestDistance)
    {
        // The recent distances first: they code cheaply.
        for (unsigned k = 0; k < 4; ++k) {
            // m_recentIndex is the next slot to be written, so this goes from the newest distance
            // to the oldest. A zero is a slot not filled yet, and a distance beyond the history
            // start is skipped.
            uint32_t d = m_recent[(m_recentIndex - 1 - k) & 3];
            if (d == 0 || d > pos - m_runStart || d > kMaxDistance)
                continue;
            uint32_t n = matchLength(pos - d, pos, stop);
            if (n > bestLength) {
                bestLength = n;
                bestDistance = d;
            }
        }
        if (pos + 2 > stop)
            return;
        // A two-byte match close by codes as a short match.
        int64_t pair = m_pair[uint32_t(m_history[pos]) << 8 | m_history[pos + 1]];
        // Tried only when no recent distance matched two bytes. The limit of 256 is the reach of
        // the short match codes.
        if (bestLength < 2 && pair >= int64_t(m_runStart) && pos - size_t(pair) <= 256) {
            bestLength = 2;
            bestDistance = uint32_t(pos - size_t(pair));
        }
        if (pos + 3 > stop)
            return;
        int64_t cand = m_head[hashAt(pos)];
        for (unsigned depth = 0; cand >= int64_t(m_runStart) && depth < m_options.chainDepth; ++depth) {
            size_t d = pos - size_t(cand);
            if (d > kMaxDistance || d == 0)
                break;
            uint32_t n = matchLength(size_t(cand), pos, stop);
            // A farther match has to gain two bytes, a nearer one only one, since long distances
            // take more bits. With 5 bytes at distance 100, 6 bytes at 5000 are passed over and 7
            // are taken.
            if (n > bestLength + 1 || (n > bestLength && d < bestDistance)) {
                bestLength = n;
                bestDistance = uint32_t(d);
                if (n >= kMaxMatch)
                    break;
            }
            int64_t next = m_prev[size_t(cand) & (kWindow - 1)];
            // A link that does not lead further back was overwritten by a newer position;
            // following it could loop.
            if (next >= cand)
                break;
            cand = next;
        }
    }

    static bool lengthCode(uint32_t v, unsigned& code, uint32_t& extra)
    {
        // Searches down for the largest base not above v. The value 21 gives code 13 with base 20
        // and extra 1. Values above 255 fit no code and return false.
        for (int r = 27; r >= 0; --r)
            if (kLengthBase[r] <= v) {
                code = unsigned(r);
                extra = v - kLengthBase[r];
                return extra < (1u << kLengthBits[r]);
            }
        return false;
    }

    // Chooses the cheapest form of a match and advances the history; false
    // when no form can code it.
    bool plan(uint32_t length, uint32_t distance, Item& it)
    {
        // Both values equal to those of the last match need just the one symbol, without extra
        // bits.
        if (length == m_lastLength && distance == m_lastDistance) {
            it.symbol = 256;
            // If the distance is recent but the length is too short for that form, the chain goes
            // on to the short and long forms.
            ++m_stats.lastMatches;
        } else if (int k = recentSlot(distance); k > 0 && planRecent(length, distance, k, it)) {
            ++m_stats.recentMatches;
        } else if (length == 2 && distance <= 256) {
            // Distance 100 is coded as 99: base 64 gives symbol 266 with 35 in 6 extra bits.
            for (int k2 = 7; k2 >= 0; --k2)
                if (kShortBase[k2] <= distance - 1) {
                    it.symbol = uint16_t(261 + k2);
                    it.extraA = distance - 1 - kShortBase[k2];
                    it.extraBitsA = uint8_t(kShortBits[k2]);
                    break;
                }
            ++m_stats.shortMatches;
        } else {
            // Far matches must be longer, and their length is stored reduced by one from 0x2000
            // and by two from 0x40000. Length 10 at distance 12288 is stored as 10 - 1 - 3 = 6,
            // which is symbol 276, with distance symbol 26 and 4095 in 12 extra bits.
            uint32_t adjusted = length - (distance >= 0x2000) - (distance >= 0x40000);
            unsigned code;
            uint32_t extra;
            // The minimum is tested first, so adjusted - 3 cannot wrap below zero.
            if (length < 3u + (distance >= 0x2000) + (distance >= 0x40000) || !lengthCode(adjusted - 3, code, extra))
                return false;
            it.symbol = uint16_t(270 + code);
            it.extraA = extra;
            it.extraBitsA = uint8_t(kLengthBits[code]);
            uint32_t v = distance - 1;
            for (int d = 47; d >= 0; --d)
                if (distanceBase(d) <= v) {
                    it.sub = int16_t(d);
                    it.extraB = v - distanceBase(d);
                    it.extraBitsB = uint8_t(distanceBits(d));
                    break;
                }
            ++m_stats.longMatches;
            if (distance >= 0x40000)
                ++m_stats.farMatches;
        }
        // Every coded match enters the ring, repeats and short matches included. A refused match
        // has returned before this and leaves the state unchanged.
        m_recent[m_recentIndex] = distance;
        m_recentIndex = (m_recentIndex + 1) & 3;
        m_lastLength = length;
        m_lastDistance = distance;
        return true;
    }

    // Returns 1 for the newest distance up to 4 for the oldest, or 0 when it is not in the ring;
    // the result is added to 256 to form the symbol.
    int recentSlot(uint32_t distance) const
    {
        for (int k = 1; k <= 4; ++k)
            if (m_recent[(m_recentIndex - k) & 3] == distance)
                return k;
        return 0;
    }

    bool planRecent(uint32_t length, uint32_t distance, int k, Item& it)
    {
        // Here the reduction already starts at distance 0x101 and the minimum length is 2 rather
        // than 3. Length 5 at distance 0x150 is stored as 5 - 1 - 2 = 2.
        uint32_t adjust = (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        unsigned code;
        uint32_t extra;
        if (length < 2u + adjust || !lengthCode(length - adjust - 2, code, extra))
            return false;
        it.symbol = uint16_t(256 + k);
        it.sub = int16_t(code);
        it.extraB = extra;
        it.extraBitsB = uint8_t(kLengthBits[code]);
        return true;
    }

    // ---- audio planning ----

    void planAudio(const std::vector<uint8_t>& data, size_t start, size_t end, unsigned channels,
                   std::vector<Item>& items, std::vector<uint64_t>& freq)
    {
        // Audio bytes enter the history and the match index as well, so a later LZ block can refer
        // back to them.
        if (start == 0)
            m_history.insert(m_history.end(), data.begin(), data.end());
        size_t base = m_history.size() - data.size();
        // The current channel as the decoder will see it after the table read.
        unsigned channel = m_channelNow >= channels ? 0 : m_channelNow;
        for (size_t i = start; i < end; ++i) {
            uint8_t byte = data[i];
            int p = m_predictor[channel].predict(m_channelDelta);
            // The error is prediction minus byte, modulo 256. Prediction 10 and byte 12 give 254,
            // and 10 - 254 is 12 again modulo 256.
            unsigned delta = unsigned(p - byte) & 0xFF;
            m_predictor[channel].learn(delta, byte, m_channelDelta);
            Item it{};
            it.sub = -1;
            it.symbol = uint16_t(delta);
            it.channel = uint8_t(channel);
            ++freq[channel * kAudioSymbols + delta];
            items.push_back(it);
            insert(base + i);
            if (++channel == channels)
                channel = 0;
        }
        // Kept aside until the block is written, as the change symbol still needs the old channel.
        m_pendingChannel = channel;
        m_stats.audioBytes += end - start;
    }

    // Held by reference, so the options and the statistics must outlive the encoder.
    const Options& m_options;
    Stats& m_stats;
    std::vector<uint8_t> m_history;
    size_t m_runStart = 0;
    std::vector<int64_t> m_head, m_prev;
    std::vector<int64_t> m_pair = std::vector<int64_t>(65536, -1);
    uint32_t m_recent[4] = {};
    uint32_t m_recentIndex = 0, m_lastLength = 0, m_lastDistance = 0;

    bool m_tablesValid = false, m_sentOnce = false, m_audio = false;
    unsigned m_channels = 1, m_channelNow = 0, m_pendingChannel = 0;
    uint64_t m_tableCount = 0;
    // Lengths of the last tables sent, against which delta tables are coded. 1028 is four audio
    // alphabets of 257, the largest table.
    uint8_t m_previous[1028] = {};
    std::vector<uint8_t> m_lengths, m_newLengths;
    Code m_part[4];
    Predictor m_predictor[4];
    int m_channelDelta = 0;
};

// ---- blocks of the archive --------------------------------------------------------

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Must run once all header fields are in place: it fills in the size and then the low 16 bits of a
// CRC over everything after the CRC field, the size included. Data appended later is covered by
// neither.
void finishHeader(std::vector<uint8_t>& h)
{
    h[5] = uint8_t(h.size());
    h[6] = uint8_t(h.size() >> 8);
    uint32_t c = crc32(h.data() + 2, h.size() - 2);
    h[0] = uint8_t(c);
    h[1] = uint8_t(c >> 8);
}

std::vector<uint8_t> archiveHeader(const Options& o)
{
    std::vector<uint8_t> h = {0, 0, 0x73};
    put16(h, (o.volumeSize ? 0x01 : 0) | (o.solid ? 0x08 : 0) | (o.newNumbering ? 0x10 : 0));
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    finishHeader(h);
    return h;
}

// The piece of a member's packed data that goes into one volume, with flags for whether it
// continues from or into another.
struct Part {
    uint32_t offset, size;
    bool before, after;
};

std::vector<uint8_t> fileHeader(const Member& m, const Part& p, uint32_t crc, bool solid)
{
    std::vector<uint8_t> h = {0, 0, 0x74};
    // The two lowest bits mark a member split across volumes. A directory is marked by all three
    // bits of 0xE0.
    uint32_t flags = 0x8000 | (p.before ? 0x01 : 0) | (p.after ? 0x02 : 0) | (m.encrypted ? 0x04 : 0) |
                     (solid ? 0x10 : 0) | (m.directory ? 0xE0 : 0x80);
    put16(h, flags);
    put16(h, 0);
    put32(h, p.size);
    // The packed size above is that of this part alone, but the unpacked size is that of the whole
    // member, repeated in each part. A declaredSize of zero or more replaces the real one.
    put32(h, m.declaredSize >= 0 ? uint32_t(m.declaredSize) : uint32_t(m.data.size()));
    h.push_back(m.hostOs);
    put32(h, crc);
    put32(h, m.dosTime);
    h.push_back(m.unpackVersion);
    h.push_back(m.packing == Packing::Stored || m.directory ? 0x30 : m.method);
    put16(h, uint32_t(m.name.size()));
    put32(h, m.directory && m.hostOs != 3 ? 0x10 : m.attributes);
    h.insert(h.end(), m.name.begin(), m.name.end());
    finishHeader(h);
    return h;
}

std::vector<uint8_t> recoveryBlock()
{
    std::vector<uint8_t> data(512);
    // The contents are a fixed pattern, not data computed from the archive.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> h = {0, 0, 0x78};
    put16(h, 0x8000);
    put16(h, 0);
    put32(h, uint32_t(data.size()));
    h.push_back(1);
    put16(h, 2);
    put32(h, 4);
    const char mark[8] = {'P', 'r', 'o', 't', 'e', 'c', 't', '!'};
    h.insert(h.end(), mark, mark + 8);
    finishHeader(h);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

} // namespace

// Also correct for no data at all, where it returns 0.
uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i)
        c = kCrc.t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::string volumeName(const std::string& base, size_t index)
{
    if (index == 0)
        return base + ".rar";
    // The letter moves on after a hundred volumes: index 1 is r00, index 100 is r99 and index 101
    // is s00.
    size_t n = index - 1;
    char ext[5] = {char('r' + n / 100), char('0' + n / 10 % 10), char('0' + n % 10), 0, 0};
    return base + "." + ext;
}

// Works in two passes: first each member is packed and encrypted as a whole, then the results are
// cut into parts and wrapped in headers, so volume borders do not affect the packing.
Result write(const std::vector<Member>& members, const Options& options)
{
    Result result;
    std::unique_ptr<Encoder> encoder;
    struct Packed {
        std::vector<uint8_t> data;
        uint32_t crc;
        bool solid;
    };
    std::vector<Packed> packed;
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        Packed p;
        // Taken from the plain contents, before packing and encryption.
        p.crc = crc32(m.data.data(), m.data.size());
        p.solid = options.solid && i > 0 && !m.directory;
        if (m.directory) {
            packed.push_back(p);
            continue;
        }
        if (m.packing == Packing::Stored) {
            p.data = m.data;
        } else {
            // A solid member goes on with the encoder of the earlier ones, and stored members or
            // directories in between do not disturb it. Otherwise each member starts afresh.
            if (!encoder || !p.solid)
                encoder = std::make_unique<Encoder>(options, result.stats);
            bool last = true;
            for (size_t j = i + 1; j < members.size(); ++j)
                if (!members[j].directory)
                    last = false;
            p.data = encoder->member(m, last);
        }
        if (m.encrypted) {
            // The cipher works on whole 16-byte blocks, so 17 bytes grow to 32; empty data stays
            // empty. The key starts over for each member.
            p.data.resize((p.data.size() + 15) / 16 * 16, 0);
            Cipher cipher(options.password);
            for (size_t k = 0; k < p.data.size(); k += 16)
                cipher.encrypt(p.data.data() + k);
        }
        packed.push_back(std::move(p));
    }

    // The stub stands in front of the first volume only; later volumes begin directly with the
    // marker.
    std::vector<uint8_t> volume = options.sfxStub;
    const uint8_t marker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    auto startVolume = [&] {
        volume.insert(volume.end(), marker, marker + 7);
        std::vector<uint8_t> ah = archiveHeader(options);
        volume.insert(volume.end(), ah.begin(), ah.end());
    };
    startVolume();
    // The limit counts packed member data only; headers and recovery blocks come on top.
    uint32_t room = options.volumeSize ? options.volumeSize : UINT32_MAX;
    for (size_t i = 0; i < members.size(); ++i) {
        const std::vector<uint8_t>& data = packed[i].data;
        uint32_t offset = 0;
        // The body runs at least once, so directories and empty members still get a header.
        do {
            if (room == 0) {
                result.volumes.push_back(std::move(volume));
                volume.clear();
                startVolume();
                room = options.volumeSize;
            }
            uint32_t size = std::min<uint32_t>(room, uint32_t(data.size()) - offset);
            Part part{offset, size, offset > 0, offset + size < data.size()};
            // A part that continues in the next volume carries the CRC of its own packed bytes,
            // and the last part that of the whole unpacked member. With 250 bytes and room for
            // 100, the parts are 100, 100 and 50, and only the third has the member's CRC.
            uint32_t crc = part.after ? crc32(data.data() + offset, size) : packed[i].crc;
            std::vector<uint8_t> h = fileHeader(members[i], part, crc, packed[i].solid);
            volume.insert(volume.end(), h.begin(), h.end());
            volume.insert(volume.end(), data.begin() + offset, data.begin() + offset + size);
            if (options.recoveryRecord) {
                std::vector<uint8_t> r = recoveryBlock();
                volume.insert(volume.end(), r.begin(), r.end());
            }
            offset += size;
            if (room != UINT32_MAX)
                room -= size;
            if (part.after)
                room = 0;
        } while (offset < data.size());
    }
    // Closes only the last volume, and is not counted against its room.
    if (options.endBlock) {
        std::vector<uint8_t> e = {0, 0, 0x7B};
        put16(e, 0x4000);
        put16(e, 0);
        finishHeader(e);
        volume.insert(volume.end(), e.begin(), e.end());
    }
    result.volumes.push_back(std::move(volume));
    return result;
}

// ---- test content ------------------------------------------------------------------

namespace {
struct Rng {
    uint64_t s;
    // The + 1 keeps seed 0 from giving a zero state, which the shifts in next() could never leave.
    // Equal seeds give equal test data.
    explicit Rng(uint32_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};
} // namespace

std::vector<uint8_t> textData(size_t size, uint32_t seed)
{
    static const char* const words[] = {"archive", "window", "the", "of", "decoder", "table", "quib", "match",
                                        "length", "distance", "solid", "volume", "and", "a", "to", "in", "data",
                                        "Huffman", "literal", "stream", "block", "header", "member", "bytes"};
    Rng r(seed);
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[r.next() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
        uint32_t x = r.next() % 16;
        out.push_back(x == 0 ? '\n' : x == 1 ? ',' : ' ');
        if (x == 2) // a number now and then
            for (uint32_t n = r.next() % 100000; n; n /= 10)
                out.push_back(uint8_t('0' + n % 10));
    }
    // The last word may have run past the requested size.
    out.resize(size);
    return out;
}

std::vector<uint8_t> randomData(size_t size, uint32_t seed)
{
    Rng r(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out)
        b = uint8_t(r.next());
    return out;
}

std::vector<uint8_t> audioData(size_t size, unsigned channels, uint32_t seed)
{
    Rng r(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        // Samples are interleaved: with two channels, byte 7 is channel 1 at time 3. The channel
        // count must not be zero.
        unsigned c = unsigned(i % channels);
        double t = double(i / channels);
        double v = 50 * std::sin(t * (0.01 + 0.013 * c)) + 30 * std::sin(t * 0.071 + c) + int(r.next() % 7) - 3;
        // The wave stays within 83 of its centre, which rises by 20 per channel, so from channel 3
        // on the peaks can pass 255 and wrap.
        out[i] = uint8_t(int(128 + v + 20 * c) & 0xFF);
    }
    return out;
}

} // namespace RarWriter
