// PKWARE traditional decryption as a stream filter; see the header.
#include "archive/ZipDecryptingInputStream.h"

#include "archive/Checksum.h"
#include "archive/Error.h"

#include <algorithm>

namespace Lk {

// The keys depend on the password and on each plain byte so far, so bytes must be decrypted once
// each, in stream order. Construction mixes in the password, then decrypts the header, leaving the
// inner stream and the keys at the first data byte.
ZipDecryptingInputStream::ZipDecryptingInputStream(InputStream& inner, const std::string& password,
                                                   uint32_t checkValue)
    : m_inner(inner)
{
    for (char c : password)
        updateKeys(static_cast<uint8_t>(c));
    uint8_t header[kHeaderSize];
    read(header, kHeaderSize);
    uint16_t lastTwo = static_cast<uint16_t>(header[10] | header[11] << 8);
    // A matching last byte is enough: for 0xA1B2C3D4, header[11] must be 0xA1, whatever header[10]
    // holds.
    if (lastTwo != (checkValue >> 16) && header[11] != (checkValue >> 24))
        fail(Msg::WrongPassword);
}

// Order matters: each key takes in the one just updated.
void ZipDecryptingInputStream::updateKeys(uint8_t plain)
{
    m_key0 = Crc32::step(m_key0, plain);
    m_key1 = (m_key1 + (m_key0 & 0xFF)) * 134775813u + 1;
    m_key2 = Crc32::step(m_key2, static_cast<uint8_t>(m_key1 >> 24));
}

inline uint8_t ZipDecryptingInputStream::decryptByte(uint8_t c)
{
    // t stays below 0x10000, so the product fits in 32 bits.
    uint32_t t = (m_key2 | 2) & 0xFFFF;
    uint8_t plain = static_cast<uint8_t>(c ^ ((t * (t ^ 1)) >> 8));
    updateKeys(plain);
    return plain;
}

uint32_t ZipDecryptingInputStream::read(void* buffer, uint32_t count)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t n = m_inner.read(p, count);
    for (uint32_t i = 0; i < n; ++i)
        p[i] = decryptByte(p[i]);
    return n;
}

uint8_t ZipDecryptingInputStream::readByte()
{
    // At the end the keys stay unchanged.
    if (m_inner.remaining() == 0)
        return 0;
    return decryptByte(m_inner.readByte());
}

uint16_t ZipDecryptingInputStream::readU16()
{
    // Checked first, so a lone last byte is not consumed.
    if (m_inner.remaining() < 2)
        return 0;
    uint8_t lo = readByte();
    return static_cast<uint16_t>(lo | readByte() << 8);
}

uint32_t ZipDecryptingInputStream::readU32()
{
    if (m_inner.remaining() < 4)
        return 0;
    uint32_t lo = readU16();
    return lo | static_cast<uint32_t>(readU16()) << 16;
}

uint32_t ZipDecryptingInputStream::skip(uint32_t count)
{
    // Skipped bytes are still decrypted, because later ones depend on them.
    uint8_t scratch[256];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = read(scratch, std::min<uint32_t>(count - done, sizeof scratch));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace Lk
