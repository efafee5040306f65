// A filter stream that removes PKWARE traditional ("ZipCrypto") encryption.
//
// Three 32-bit keys are stirred by every plain byte; each cipher byte is
// XORed with a byte derived from the third key. The 12-byte encryption
// header in front of the member data is read and checked at construction:
// its last byte (or last two bytes) must repeat the top of the check value,
// which is the member's CRC-32 or, for a member with a data descriptor, the
// local header word whose high half is the modification time.
#pragma once

#include "archive/Streams.h"

#include <cstdint>
#include <string>

namespace Lk {

class ZipDecryptingInputStream : public InputStream {
public:
    static constexpr uint32_t kHeaderSize = 12;

    // Throws 0x5007 when the password fails the header check.
    ZipDecryptingInputStream(InputStream& inner, const std::string& password, uint32_t checkValue);

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t readUntilAny(void*, uint32_t, const uint8_t*, uint32_t) override { return 0; }
    uint32_t readUntil(void*, uint32_t, uint8_t) override { return 0; }
    uint8_t readByte() override;
    uint16_t readU16() override;
    uint32_t readU32() override;
    uint32_t skip(uint32_t count) override;
    uint32_t seek(int64_t offset, int origin) override { return m_inner.seek(offset, origin); }
    uint32_t position() const override { return m_inner.position(); }
    uint32_t size() const override { return m_inner.size(); }
    uint32_t remaining() const override { return m_inner.remaining(); }

private:
    inline uint8_t decryptByte(uint8_t c);
    void updateKeys(uint8_t plain);

    InputStream& m_inner;
    uint32_t m_key0 = 0x12345678, m_key1 = 0x23456789, m_key2 = 0x34567890;
};

} // namespace Lk
