// Checksums over decoded data: CRC-16/ARC, CRC-16/CCITT, CRC-32 and a null one.
//
// The reflected CRCs (CRC-16/ARC and CRC-32) fold long inputs 64 bytes at a
// time with carry-less multiplication where the processor has it (checked
// at run time), and otherwise go sixteen bytes at a time through sixteen
// derived tables ("slicing by 16"): each step folds the register into the
// next bytes and looks every byte up in its own table. Both give exactly
// the byte-at-a-time definition for every input; Checksum.cpp explains the
// folding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Lk {

class Checksum {
public:
    virtual ~Checksum() = default;
    virtual void reset(uint32_t initialValue) { m_register = initialValue; }
    virtual void update(const void* buffer, size_t count) = 0;
    // The register, inverted within the checksum's width when asked.
    virtual uint32_t value(bool inverted) const = 0;
    // True for the checksum that computes nothing (NullChecksum).
    virtual bool isNull() const { return false; }

protected:
    uint32_t m_register = 0;
};

// CRC-16/ARC (reflected 0xA001). LZH member data and level-2 headers, initial 0.
class Crc16 : public Checksum {
public:
    explicit Crc16(uint32_t initialValue = 0) { m_register = initialValue; }
    void update(const void* buffer, size_t count) override;
    uint32_t value(bool inverted) const override { return (inverted ? ~m_register : m_register) & 0xFFFF; }
    static uint16_t compute(const void* buffer, size_t count, uint16_t initial = 0);
};

// CRC-16/CCITT (0x1021, MSB first). BinHex.
class Crc16Ccitt : public Checksum {
public:
    explicit Crc16Ccitt(uint32_t initialValue = 0) { m_register = initialValue; }
    void update(const void* buffer, size_t count) override;
    uint32_t value(bool inverted) const override { return (inverted ? ~m_register : m_register) & 0xFFFF; }
};

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320). ZIP, gzip, RAR and ARJ reset it
// to 0xFFFFFFFF and compare value(true).
class Crc32 : public Checksum {
public:
    explicit Crc32(uint32_t initialValue = 0xFFFFFFFF) { m_register = initialValue; }
    void update(const void* buffer, size_t count) override;
    uint32_t value(bool inverted) const override { return inverted ? ~m_register : m_register; }

    // One byte step on a raw register, as the ZIP key schedule uses it.
    static uint32_t step(uint32_t reg, uint8_t byte);
    // The register after feeding the bytes (no inversion at either end).
    static uint32_t updateRegister(uint32_t reg, const void* buffer, size_t count);
    // The usual CRC-32 of a block (initial 0xFFFFFFFF, result inverted).
    static uint32_t compute(const void* buffer, size_t count)
    {
        return ~updateRegister(0xFFFFFFFF, buffer, count);
    }
};

class NullChecksum : public Checksum {
public:
    void update(const void*, size_t) override {}
    uint32_t value(bool) const override { return 0; }
    bool isNull() const override { return true; }
};

} // namespace Lk
