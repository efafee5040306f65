#include "archive/Checksum.h"

#include <array>
#include <cstring>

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

uint32_t Crc32::updateRegister(uint32_t reg, const void* buffer, size_t count)
{
    return sliced(kCrc32.t, reg, static_cast<const uint8_t*>(buffer), count);
}

} // namespace Lk
