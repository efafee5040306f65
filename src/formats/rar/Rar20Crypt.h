// The RAR 2.0 encryption of member data: a 32-round Feistel cipher on
// 16-byte blocks with a password-keyed substitution table.
//
// Rar20DecryptingInputStream sits between a member's (spanning) input and
// the decoder and hands out plain bytes. It decrypts one block ahead, so a
// readByte is an index step; the cipher itself works on whole words.
#pragma once

#include "archive/Streams.h"

#include <cstdint>
#include <string>

namespace Lk::Rar {

// The cipher state: four key words and the substitution table.
struct Rar20Key {
    uint32_t key[4];
    uint8_t substTable[256];

    // Key setup from a password of up to 255 bytes.
    explicit Rar20Key(const std::string& password);
    void encryptBlock(uint8_t block[16]);
    void decryptBlock(uint8_t block[16]);

private:
    template <bool kDecrypt>
    void cryptBlock(uint8_t block[16]);
    void updateKeys(const uint8_t block[16]);
    uint32_t subst(uint32_t x) const;
};

class Rar20DecryptingInputStream : public InputStream {
public:
    // Reads and decrypts the first block of inner at once.
    Rar20DecryptingInputStream(InputStream& inner, const std::string& password);

    uint8_t readByte() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t readUntilAny(void*, uint32_t, const uint8_t*, uint32_t) override { return 0; }
    uint32_t readUntil(void*, uint32_t, uint8_t) override { return 0; }
    uint16_t readU16() override { return 0; }
    uint32_t readU32() override { return 0; }
    uint32_t skip(uint32_t) override { return 0; }
    uint32_t seek(int64_t, int) override { return remaining(); }
    uint32_t position() const override { return m_inner.position(); }
    uint32_t size() const override { return m_inner.size(); }
    // The bytes still to come: the inner stream's plus those left in the
    // current block (the block read ahead must not fall out of a budget).
    uint32_t remaining() const override { return m_inner.remaining() + m_left; }

private:
    void nextBlock();

    InputStream& m_inner;
    Rar20Key m_key;
    uint8_t m_block[16] = {};
    uint32_t m_index = 0;
    uint32_t m_left = 0;
};

} // namespace Lk::Rar
