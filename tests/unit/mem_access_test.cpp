// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <vector>

#include "picture/mem_access.h"

namespace {

// The two bytes read as 1010 0101 0000 1111, most significant bit first, so 4 bits give 10 and the
// next 8 straddle the byte boundary as 0101 0000. A second argument of 0 returns the bits without
// moving the position.
TEST(MemAccess, ReadsPeeksAndRefusesPastTheEnd) {
    const uint8_t bytes[] = {0xA5, 0x0F};
    CZrMemAccess bits(bytes, sizeof(bytes));
    EXPECT_EQ(bits.GetBits(4, 1), 10);
    EXPECT_EQ(bits.GetBits(8, 1), 0x50);
    EXPECT_EQ(bits.GetBits(4, 0), 15);
    EXPECT_EQ(bits.Position(), 12);
    // Only 4 bits remain, so asking for 5 yields -1 and leaves the position at 12 rather than
    // consuming a partial value.
    EXPECT_EQ(bits.GetBits(5, 1), -1);
    EXPECT_EQ(bits.Position(), 12);
    EXPECT_EQ(bits.GetBits(0, 1), 0);
    EXPECT_EQ(bits.Position(), 12);
    EXPECT_EQ(bits.GetBits(4, 1), 15);  // the last bits of the block
    EXPECT_EQ(bits.GetBits(1, 1), -1);
    EXPECT_EQ(bits.GetBits(0, 1), 0);  // at the very end: nothing read
    EXPECT_EQ(bits.GetBits(1, 0), -1);
    EXPECT_EQ(bits.Position(), 16);
}

TEST(MemAccess, ThirtyTwoBitReads) {
    const uint8_t code[] = {0x00, 0x00, 0x01, 0xB3};
    CZrMemAccess bits(code, sizeof(code));
    EXPECT_EQ(bits.GetBits(32, 1), 0x1B3);
    EXPECT_EQ(bits.Position(), 32);

    const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x80};
    CZrMemAccess all(ones, sizeof(ones));
    EXPECT_EQ(all.SkipBits(1), 1);
    // Unaligned 32-bit read: 31 ones and the top bit of the fifth byte.
    EXPECT_EQ(all.GetBits(32, 1), -1);
    // A result of -1 is also what a refused read returns, so the position tells them apart: 1
    // skipped bit plus 32 read bits gives 33.
    EXPECT_EQ(all.Position(), 33);
}

// A skip may land up to 7 bits beyond the block: with 24 bits, 31 is accepted and 32 refused. A
// refused skip, negative ones included, leaves the position unchanged.
TEST(MemAccess, SkipBitsBounds) {
    const uint8_t bytes[3] = {};
    struct Case {
        int32_t delta;
        int32_t result;
    } cases[] = {{-1, 0}, {8 * 3 + 7, 1}, {8 * 3 + 8, 0}, {0, 1}};
    for (const Case& c : cases) {
        CZrMemAccess bits(bytes, sizeof(bytes));
        EXPECT_EQ(bits.SkipBits(c.delta), c.result) << c.delta;
        EXPECT_EQ(bits.Position(), c.result ? c.delta : 0) << c.delta;
    }
}

TEST(MemAccess, NullBlockFailsEverything) {
    CZrMemAccess bits(nullptr, 100);
    EXPECT_EQ(bits.GetBits(1, 1), -1);
    // Unlike a zero-bit read at the end of a real block, which gives 0, this one fails.
    EXPECT_EQ(bits.GetBits(0, 1), -1);
    bits.NextStartCode();
    EXPECT_EQ(bits.Position(), 0);
}

// The search first rounds the position up to a byte boundary, then moves bytewise to the prefix 00
// 00 01 and stops on its first byte. Skipping 3 bits therefore ends at 8.
TEST(MemAccess, NextStartCode) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t skip;      // bits before the search
        int64_t position;  // where the search ends
    } cases[] = {
        {{0xFF, 0x00, 0x00, 0x01, 0xB5}, 3, 8},
        {{0x00, 0x00, 0x01}, 0, 0},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0, 24},  // none: 3 bytes before the end
        {{0x12, 0x34, 0x56}, 2, 8},                     // too short: stays aligned
        {{0x12, 0x34, 0x00, 0x00, 0x01}, 0, 16},        // prefix in the last 3 bytes
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0, 16},
    };
    for (const Case& c : cases) {
        CZrMemAccess bits(c.bytes.data(), uint32_t(c.bytes.size()));
        ASSERT_EQ(bits.SkipBits(c.skip), 1);
        bits.NextStartCode();
        EXPECT_EQ(bits.Position(), c.position) << "case with " << c.bytes.size() << " bytes";
    }
}

}  // namespace
