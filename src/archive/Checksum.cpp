#include "archive/Checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Lk {
namespace {

template <typename T, T Poly>
struct SlicingTables {
    std::array<std::array<T, 256>, 16> t{};
    constexpr SlicingTables()
    {
        for (unsigned i = 0; i < 256; ++i) {
            T c = static_cast<T>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<T>((c >> 1) ^ Poly) : static_cast<T>(c >> 1);
            t[0][i] = c;
        }
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned s = 1; s < 16; ++s)
                t[s][i] = static_cast<T>((t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF]);
    }
};

constexpr SlicingTables<uint32_t, 0xEDB88320u> kCrc32;
constexpr SlicingTables<uint16_t, 0xA001u> kCrc16;

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian hosts only; the tables are laid out for that order
}

// Reflected CRC of up to 32 bits, slicing by 16. T is the register width.
template <typename T>
uint32_t sliced(const std::array<std::array<T, 256>, 16>& t, uint32_t crc, const uint8_t* p, size_t n)
{
    while (n >= 16) {
        uint32_t a = load32(p) ^ crc;
        uint32_t b = load32(p + 4), c = load32(p + 8), d = load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// ---- carry-less multiply folding ----------------------------------------
//
// On processors with PCLMULQDQ the reflected CRCs fold the input 64 bytes
// at a time in four 128-bit lanes: a lane A followed, D bits later, by a
// block T is replaced by T + (A * x^D mod P), computed as two 64x64-bit
// carry-less products with precomputed constants. Folding keeps the CRC:
// the CRC of the folded stream equals the CRC of the original. What is left
// at the end, one 128-bit value and a tail of under 16 bytes, goes through
// the sliced tables with register 0, so no Barrett reduction is needed and
// the same code serves every width up to 32 bits. The initial register is
// XORed into the first bytes, which is what a reflected CRC does with it.
//
// Reflection: a 16-byte block loaded little-endian has the first bit on
// the wire in bit 0, the highest power. Carry-less products of reflected
// operands come out shifted by one power, so the constants are taken for
// x^(D-1) and x^(D+63) instead of x^D and x^(D+64).

#if defined(__x86_64__)
constexpr bool kClmulBuild = true;

struct FoldConstants {
    uint64_t k[4][2]; // for D = 128, 256, 384, 512: {lo-half factor, hi-half factor}
};

// x^e mod P for a polynomial P of degree `width` (poly holds the bits below x^width).
uint64_t powerMod(unsigned e, uint64_t poly, unsigned width)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r >> width & 1)
            r ^= (uint64_t(1) << width) | poly;
    }
    return r;
}

uint64_t reverse64(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i, v >>= 1)
        r = r << 1 | (v & 1);
    return r;
}

FoldConstants foldConstants(uint64_t poly, unsigned width)
{
    FoldConstants c{};
    for (unsigned i = 0; i < 4; ++i) {
        unsigned d = 128 * (i + 1);
        c.k[i][0] = reverse64(powerMod(d + 63, poly, width)); // multiplies the first 64 bits
        c.k[i][1] = reverse64(powerMod(d - 1, poly, width));  // multiplies the next 64 bits
    }
    return c;
}

bool hasClmul()
{
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

#define QUIB_CLMUL __attribute__((target("pclmul,sse4.1")))

QUIB_CLMUL inline __m128i fold(__m128i a, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

QUIB_CLMUL inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Folds n >= 64 bytes; returns the register after them. `table` finishes.
template <typename T>
QUIB_CLMUL uint32_t folded(const std::array<std::array<T, 256>, 16>& table, const FoldConstants& c, uint32_t crc,
                           const uint8_t* p, size_t n)
{
    const auto constant = [&](int i) {
        return _mm_set_epi64x(static_cast<long long>(c.k[i][1]), static_cast<long long>(c.k[i][0]));
    };
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = constant(3);
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load128(p));
        x1 = _mm_xor_si128(fold(x1, k512), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load128(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constant(2)), fold(x1, constant(1))),
                              _mm_xor_si128(fold(x2, constant(0)), x3));
    const __m128i k128 = constant(0);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k128), load128(p));
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return sliced(table, sliced(table, 0, rest, 16), p, n);
}

const FoldConstants& crc32Fold()
{
    static const FoldConstants c = foldConstants(0x04C11DB7, 32);
    return c;
}
const FoldConstants& crc16Fold()
{
    static const FoldConstants c = foldConstants(0x8005, 16);
    return c;
}
#else
constexpr bool kClmulBuild = false;
#endif

constexpr size_t kFoldMinimum = 128; // below this the tables are as fast

template <typename T>
uint32_t crcOf(const std::array<std::array<T, 256>, 16>& table, [[maybe_unused]] bool crc32, uint32_t crc,
               const uint8_t* p, size_t n)
{
#if defined(__x86_64__)
    if (kClmulBuild && n >= kFoldMinimum && hasClmul())
        return folded(table, crc32 ? crc32Fold() : crc16Fold(), crc, p, n);
#endif
    return sliced(table, crc, p, n);
}

struct CcittTable {
    std::array<uint16_t, 256> t{};
    constexpr CcittTable()
    {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
            t[i] = c;
        }
    }
};
constexpr CcittTable kCcitt;

} // namespace

void Crc16::update(const void* buffer, size_t count)
{
    m_register = crcOf(kCrc16.t, false, m_register & 0xFFFF, static_cast<const uint8_t*>(buffer), count);
}

uint16_t Crc16::compute(const void* buffer, size_t count, uint16_t initial)
{
    return static_cast<uint16_t>(crcOf(kCrc16.t, false, initial, static_cast<const uint8_t*>(buffer), count));
}

void Crc16Ccitt::update(const void* buffer, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint32_t reg = m_register & 0xFFFF;
    while (count--)
        reg = (kCcitt.t[((reg >> 8) ^ *p++) & 0xFF] ^ (reg << 8)) & 0xFFFF;
    m_register = reg;
}

void Crc32::update(const void* buffer, size_t count)
{
    m_register = updateRegister(m_register, buffer, count);
}

uint32_t Crc32::step(uint32_t reg, uint8_t byte) { return kCrc32.t[0][(reg ^ byte) & 0xFF] ^ (reg >> 8); }

uint32_t Crc32::updateRegister(uint32_t reg, const void* buffer, size_t count)
{
    return crcOf(kCrc32.t, true, reg, static_cast<const uint8_t*>(buffer), count);
}

} // namespace Lk
