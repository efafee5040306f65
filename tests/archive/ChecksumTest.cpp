#include "archive/Checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Lk;

namespace {
const char kCheck[] = "123456789";

// The byte-at-a-time definitions, to hold the sliced versions against.
uint32_t referenceCrc32(const std::vector<uint8_t>& data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
uint16_t referenceCrc16(const std::vector<uint8_t>& data)
{
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}
} // namespace

TEST(Checksum, CheckValuesOfTheStandardText)
{
    Crc16 arc(0);
    arc.update(kCheck, 9);
    EXPECT_EQ(arc.value(false), 0xBB3Du);

    Crc32 crc(0xFFFFFFFF);
    crc.update(kCheck, 9);
    EXPECT_EQ(crc.value(true), 0xCBF43926u);
    EXPECT_EQ(crc.value(false), ~0xCBF43926u);

    Crc16Ccitt ccitt(0);
    ccitt.update(kCheck, 9);
    EXPECT_EQ(ccitt.value(false), 0x31C3u);
    EXPECT_EQ(ccitt.value(true), 0xCE3Cu); // inverted within 16 bits
}

TEST(Checksum, SlicedCrcsEqualTheBytewiseDefinitionAtEveryLengthAndSplit)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t len = 0; len <= data.size(); len += 7) {
        std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<long>(len));
        for (size_t split : {size_t(0), len / 3, len}) {
            Crc32 c32;
            c32.update(part.data(), split);
            c32.update(part.data() + split, len - split);
            ASSERT_EQ(c32.value(true), referenceCrc32(part)) << len << "/" << split;
            Crc16 c16;
            c16.update(part.data(), split);
            c16.update(part.data() + split, len - split);
            ASSERT_EQ(c16.value(false), referenceCrc16(part)) << len << "/" << split;
        }
    }
}

TEST(Checksum, ResetAndNullChecksum)
{
    Crc32 crc;
    crc.update("abc", 3);
    crc.reset(0xFFFFFFFF);
    crc.update(kCheck, 9);
    EXPECT_EQ(crc.value(true), 0xCBF43926u);
    NullChecksum none;
    none.update(kCheck, 9);
    EXPECT_EQ(none.value(true), 0u);
    EXPECT_EQ(Crc32::compute(kCheck, 9), 0xCBF43926u);
}
