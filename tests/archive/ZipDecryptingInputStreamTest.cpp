// Traditional ZIP decryption against an encryptor written from the same key
// schedule: the header check's two forms, and the data after it.
#include "archive/ZipDecryptingInputStream.h"

#include "archive/Checksum.h"
#include "archive/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lk;

namespace {

std::vector<uint8_t> encrypt(const std::string& password, std::vector<uint8_t> plain)
{
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    auto update = [&](uint8_t b) {
        k0 = Crc32::step(k0, b);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Crc32::step(k2, static_cast<uint8_t>(k1 >> 24));
    };
    for (char c : password)
        update(static_cast<uint8_t>(c));
    for (uint8_t& b : plain) {
        uint32_t t = (k2 | 2) & 0xFFFF;
        uint8_t p = b;
        b = static_cast<uint8_t>(b ^ ((t * (t ^ 1)) >> 8));
        update(p);
    }
    return plain;
}

// A 12-byte header ending in the two given bytes, then "payload".
std::vector<uint8_t> member(const std::string& password, uint8_t second, uint8_t last)
{
    std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, second, last};
    for (char c : std::string("payload"))
        plain.push_back(static_cast<uint8_t>(c));
    return encrypt(password, plain);
}

uint32_t open(const std::vector<uint8_t>& data, const std::string& password, uint32_t check, std::string* text)
{
    try {
        MemoryInputStream inner(data.data(), static_cast<uint32_t>(data.size()));
        ZipDecryptingInputStream in(inner, password, check);
        if (text != nullptr) {
            text->resize(4);
            EXPECT_EQ(in.readByte(), 'p');
            EXPECT_EQ(in.readU16(), 'a' | 'y' << 8);
            EXPECT_EQ(in.read(text->data(), 4), 4u);
            EXPECT_EQ(in.readByte(), 0u); // at the end
        }
    } catch (const Exception::RuntimeError& error) {
        return error.code();
    }
    return 0;
}

} // namespace

TEST(ZipDecryptingInputStream, HeaderCheck)
{
    const uint32_t check = 0xA1B2C3D4;
    std::string text;
    // The last two bytes repeat the high half of the check value.
    EXPECT_EQ(open(member("secret", 0xB2, 0xA1), "secret", check, &text), 0u);
    EXPECT_EQ(text, "load");
    // Only the last byte matches the top byte: still accepted.
    EXPECT_EQ(open(member("secret", 0x00, 0xA1), "secret", check, nullptr), 0u);
    // Neither: the password is wrong.
    EXPECT_EQ(open(member("secret", 0xB2, 0xA0), "secret", check, nullptr), 0x5007u);
}

TEST(ZipDecryptingInputStream, WrongPasswordsAreMostlyCaught)
{
    const std::vector<uint8_t> data = member("right", 0xB2, 0xA1);
    int accepted = 0;
    for (int i = 0; i < 1000; ++i)
        accepted += open(data, "wrong" + std::to_string(i), 0xA1B2C3D4, nullptr) == 0;
    EXPECT_LT(accepted, 20); // about 1 in 256 passes the one-byte check
}
