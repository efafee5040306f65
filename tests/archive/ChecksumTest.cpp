/*
 * Holds the checksum classes to published check values and to slow bit-by-bit references written
 * here. Random data goes through each class in one call and in pieces, and both ways must agree
 * with the reference, so the register has to survive between updates. The random generators have
 * fixed seeds, so a failure repeats with the same bytes. value(true) returns the inverted register
 * and value(false) the register as it stands; CRC-32 is compared inverted and CRC-16 plain.
 */
#include "archive/Checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Lk;

namespace {
// The array also holds a terminating zero, so callers pass 9 and not sizeof, which is 10.
const char kCheck[] = "123456789";

// The byte-at-a-time definitions, to hold the sliced versions against.
uint32_t referenceCrc32(const std::vector<uint8_t>& data)
{
    // CRC-32 starts with all ones and is inverted at the end. Bits leave at the low end, so the
    // polynomial is in its reflected form.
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
    // Unlike CRC-32 this starts at 0 and is not inverted, so the result is the register itself and
    // can start a further calculation.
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

// Lengths run from 0 to 294 in steps of 7. The splits at 0 and at len make one of the two updates
// empty, which must leave the register unchanged.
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
    // Drops what "abc" left in the register; the check value below comes out only if nothing of it
    // remains.
    crc.reset(0xFFFFFFFF);
    crc.update(kCheck, 9);
    EXPECT_EQ(crc.value(true), 0xCBF43926u);
    NullChecksum none;
    none.update(kCheck, 9);
    EXPECT_EQ(none.value(true), 0u);
    EXPECT_EQ(Crc32::compute(kCheck, 9), 0xCBF43926u);
}

TEST(Checksum, FoldedCrcsEqualTheDefinitionOnLongInputs)
{
    // Lengths around the folding steps (64-byte lanes, 16-byte blocks, the
    // tail), odd starting addresses and registers carried between calls.
    std::mt19937 rng(11);
    std::vector<uint8_t> data(70000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t len : {127u, 128u, 129u, 143u, 191u, 192u, 255u, 1000u, 4096u + 13u, 65536u, 69999u}) {
        for (size_t start : {size_t(0), size_t(1), size_t(7)}) {
            std::vector<uint8_t> part(data.begin() + static_cast<long>(start),
                                      data.begin() + static_cast<long>(start + len - start));
            const uint32_t want32 = referenceCrc32(part);
            const uint16_t want16 = referenceCrc16(part);
            ASSERT_EQ(Crc32::compute(part.data(), part.size()), want32) << len << "+" << start;
            ASSERT_EQ(Crc16::compute(part.data(), part.size()), want16) << len << "+" << start;
            size_t split = rng() % part.size();
            Crc32 c32;
            Crc16 c16;
            for (size_t at : {size_t(0), split}) {
                size_t end = at == 0 ? split : part.size();
                c32.update(part.data() + at, end - at);
                c16.update(part.data() + at, end - at);
            }
            ASSERT_EQ(c32.value(true), want32) << len << "/" << split;
            ASSERT_EQ(c16.value(false), want16) << len << "/" << split;
        }
    }
    // A nonzero start register of CRC-16 and the raw CRC-32 register.
    std::vector<uint8_t> block(data.begin(), data.begin() + 5000);
    // The CRC of the first 3000 bytes is the start register for the other 2000. This works without
    // any correction because CRC-16 has no final inversion.
    uint16_t viaParts = Crc16::compute(block.data() + 3000, 2000, Crc16::compute(block.data(), 3000));
    EXPECT_EQ(viaParts, referenceCrc16(block));
    // Works on the bare register with no inversion at either end, so an arbitrary start value can
    // be compared directly with the same number of single steps.
    uint32_t reg = Crc32::updateRegister(0x12345678, block.data(), block.size());
    uint32_t slow = 0x12345678;
    for (uint8_t b : block)
        slow = Crc32::step(slow, b);
    EXPECT_EQ(reg, slow);
}
