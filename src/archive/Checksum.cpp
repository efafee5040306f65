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
    m_register = sliced(kCrc16.t, m_register & 0xFFFF, static_cast<const uint8_t*>(buffer), count);
}

uint16_t Crc16::compute(const void* buffer, size_t count, uint16_t initial)
{
    return static_cast<uint16_t>(sliced(kCrc16.t, initial, static_cast<const uint8_t*>(buffer), count));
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

#if defined(__x86_64__)
namespace {

// CRC-32 by carry-less multiplication (the folding method of Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"), in the
// bit-reflected domain: four 128-bit lanes are folded 64 bytes ahead, then
// into one lane, then reduced to 32 bits with Barrett's method. Whole
// 16-byte blocks only; the caller does the rest with the tables.
#define QUIB_CLMUL __attribute__((target("pclmul,sse4.1")))

QUIB_CLMUL inline __m128i load128(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x times the two constants of k (low and high halves apart), plus next.
QUIB_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

QUIB_CLMUL uint32_t foldedCrc32(uint32_t reg, const uint8_t* p, size_t blocks16)
{
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4); // x^(512+64), x^(512)   mod P, reflected
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0); // x^(128+64), x^(128)
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);           // x^64
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641); // mu, P
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    if (blocks16 >= 4) {
        __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
        p += 64;
        blocks16 -= 4;
        for (; blocks16 >= 4; blocks16 -= 4, p += 64) {
            x0 = fold(x0, fold4, load128(p));
            x1 = fold(x1, fold4, load128(p + 16));
            x2 = fold(x2, fold4, load128(p + 32));
            x3 = fold(x3, fold4, load128(p + 48));
        }
        x0 = fold(x0, fold1, x1);
        x0 = fold(x0, fold1, x2);
        x0 = fold(x0, fold1, x3);
    } else {
        p += 16;
        blocks16 -= 1;
    }
    for (; blocks16 != 0; --blocks16, p += 16)
        x0 = fold(x0, fold1, load128(p));

    // 128 bits to 64, then 64 to 32 (Barrett).
    __m128i t = _mm_clmulepi64_si128(x0, fold1, 0x10);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), fold64, 0x00), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

bool hasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

} // namespace
#endif

uint32_t Crc32::updateRegister(uint32_t reg, const void* buffer, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
#if defined(__x86_64__)
    if (count >= 64 && hasCarrylessMultiply()) {
        size_t blocks = count / 16;
        reg = foldedCrc32(reg, p, blocks);
        p += blocks * 16;
        count -= blocks * 16;
    }
#endif
    return sliced(kCrc32.t, reg, p, count);
}

} // namespace Lk
