// RAR 2.0 encryption. See Rar20Crypt.h.
//
// The round function substitutes the four bytes of a word through the
// keyed table; all else is rotations, additions and XORs on 32-bit words.
// Decryption runs the rounds backwards and feeds the keys with the cipher
// text, so encryptor and decryptor stay in step block by block.
#include "formats/rar/Rar20Crypt.h"

#include "archive/Checksum.h"

#include <algorithm>
#include <cstring>

namespace Lk::Rar {
namespace {

constexpr uint32_t kInitialKey[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};

// The standard starting permutation of the substitution table.
constexpr uint8_t kInitialSubstTable[256] = {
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
    160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84,
};

// The standard CRC-32 table entry of a byte.
uint32_t crcTable(uint8_t index) { return Crc32::step(0, index); }

// n must stay between 1 and 31, because a shift by 32 bits is undefined; the callers use 11 and
// 17.
inline uint32_t rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadWord(const uint8_t* p)
{
    // Assembled byte by byte, so the word is little-endian on every host and block needs no
    // alignment. The casts come before the shifts to keep p[3] << 24 out of a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeWord(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

// Shuffles the table first, then stirs the key words with it, so the two stages can't be
// exchanged. An empty password skips both loops and leaves the initial key and table.
Rar20Key::Rar20Key(const std::string& password)
{
    std::memcpy(key, kInitialKey, sizeof key);
    std::memcpy(substTable, kInitialSubstTable, sizeof substTable);
    // The zero fill matters twice: an odd length reads one byte past the password as text[i + 1],
    // and the last block below is padded to 16.
    uint8_t text[256] = {};
    size_t length = std::min<size_t>(password.size(), 255);
    std::memcpy(text, password.data(), length);
    for (unsigned j = 0; j < 256; ++j) {
        for (size_t i = 0; i < length; i += 2) {
            uint8_t x = uint8_t(crcTable(uint8_t(text[i] - j)));
            uint8_t y = uint8_t(crcTable(uint8_t(text[i + 1] + j)));
            // x steps up to y modulo 256 while its swap partner moves two places a step. With x =
            // 250 and y = 3 that makes nine swaps; equal values make none.
            for (unsigned k = 1; x != y; ++k, x = uint8_t(x + 1))
                std::swap(substTable[x], substTable[uint8_t(x + i + k)]);
        }
    }
    // The encrypted text is discarded; what counts is that each call changes the key words through
    // updateKeys.
    for (size_t offset = 0; offset < length; offset += 16)
        encryptBlock(text + offset);
}

uint32_t Rar20Key::subst(uint32_t x) const
{
    return uint32_t(substTable[x & 0xFF]) | uint32_t(substTable[(x >> 8) & 0xFF]) << 8 |
           uint32_t(substTable[(x >> 16) & 0xFF]) << 16 | uint32_t(substTable[x >> 24]) << 24;
}

void Rar20Key::updateKeys(const uint8_t block[16])
{
    // Each key word takes in four bytes, key[0] those at 0, 4, 8 and 12.
    for (unsigned m = 0; m < 16; ++m)
        key[m & 3] ^= crcTable(block[m]);
}

// The rounds run in one order to encrypt and in the other to decrypt; the
// keys then move on by the block's cipher text either way.
template <bool kDecrypt>
void Rar20Key::cryptBlock(uint8_t block[16])
{
    // Decryption overwrites block in place, so the cipher text that updateKeys needs is saved
    // first.
    uint8_t cipher[16];
    if (kDecrypt)
        std::memcpy(cipher, block, 16);
    uint32_t a = loadWord(block) ^ key[0], b = loadWord(block + 4) ^ key[1];
    uint32_t c = loadWord(block + 8) ^ key[2], d = loadWord(block + 12) ^ key[3];
    for (unsigned i = 0; i < 32; ++i) {
        // Encryption takes the keys as 0, 1, 2, 3 and so on, decryption as 3, 2, 1, 0: at i = 0,
        // 31 & 3 is 3.
        const uint32_t k = key[(kDecrypt ? 31 - i : i) & 3];
        uint32_t t = (c + rol(d, 11)) ^ k;
        uint32_t na = a ^ subst(t);
        t = (d ^ rol(c, 17)) + k;
        uint32_t nb = b ^ subst(t);
        a = c;
        b = d;
        c = na;
        d = nb;
    }
    // The halves are stored crosswise, c and d first, which lets the same loop with reversed keys
    // undo the rounds.
    storeWord(block, c ^ key[0]);
    storeWord(block + 4, d ^ key[1]);
    storeWord(block + 8, a ^ key[2]);
    storeWord(block + 12, b ^ key[3]);
    updateKeys(kDecrypt ? cipher : block);
}

void Rar20Key::encryptBlock(uint8_t block[16]) { cryptBlock<false>(block); }

// Blocks must come in stream order, since each one leaves the key for the next.
void Rar20Key::decryptBlock(uint8_t block[16]) { cryptBlock<true>(block); }

Rar20DecryptingInputStream::Rar20DecryptingInputStream(InputStream& inner, const std::string& password)
    : m_inner(inner), m_key(password)
{
    nextBlock();
}

void Rar20DecryptingInputStream::nextBlock()
{
    // Taken before the reads use up the inner stream. With 5 bytes left, a whole block is still
    // decrypted but only 5 bytes are handed out.
    uint32_t available = std::min<uint32_t>(16, m_inner.remaining());
    for (uint8_t& b : m_block)
        b = m_inner.readByte();
    m_key.decryptBlock(m_block);
    m_index = 0;
    m_left = available;
}

uint8_t Rar20DecryptingInputStream::readByte()
{
    if (m_left == 0) {
        // At the end a zero is returned, which looks like data; remaining() tells the two apart.
        if (m_inner.remaining() == 0)
            return 0;
        nextBlock();
    }
    --m_left;
    return m_block[m_index++];
}

uint32_t Rar20DecryptingInputStream::read(void* buffer, uint32_t count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Clamping to remaining() keeps those end-of-data zeros out of the buffer, so a short count
    // marks the end.
    uint32_t n = std::min(count, remaining());
    for (uint32_t i = 0; i < n; ++i)
        out[i] = readByte();
    return n;
}

} // namespace Lk::Rar
