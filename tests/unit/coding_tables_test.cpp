// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "picture/records.h"
#include "slice/clip_tables.h"
#include "slice/coding_tables.h"

namespace {

TEST(CodingTables, ScanOrdersArePermutations) {
    for (int s = 0; s < 2; ++s) {
        bool seen[64] = {};
        for (int i = 0; i < 64; ++i) {
            ASSERT_LT(ScanTables[s][i], 64);
            EXPECT_FALSE(seen[ScanTables[s][i]]);
            seen[ScanTables[s][i]] = true;
        }
        EXPECT_EQ(ScanTables[s][63], 63);
    }
    const uint8_t zigzag_start[] = {0, 1, 8, 16, 9, 2, 3, 10};
    const uint8_t alternate_start[] = {0, 8, 16, 24, 1, 9, 2, 10};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ScanTables[0][i], zigzag_start[i]);
        EXPECT_EQ(ScanTables[1][i], alternate_start[i]);
    }
    EXPECT_EQ(ScanTables[0][62], 62);
    EXPECT_EQ(ScanTables[1][61], 47);
    EXPECT_EQ(ScanTables[1][62], 55);
}

TEST(CodingTables, QuantiserScaleAndComponents) {
    EXPECT_EQ(NonLinearQuantiserScale[0], 0);
    EXPECT_EQ(NonLinearQuantiserScale[8], 8);
    EXPECT_EQ(NonLinearQuantiserScale[9], 10);
    EXPECT_EQ(NonLinearQuantiserScale[17], 28);
    EXPECT_EQ(NonLinearQuantiserScale[25], 64);
    EXPECT_EQ(NonLinearQuantiserScale[31], 112);
    const int32_t components[12] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 1, 2};
    for (int b = 0; b < 12; ++b) EXPECT_EQ(BlockComponent[b], components[b]);
}

TEST(CodingTables, DefaultIntraMatrix) {
    uint8_t m[64];
    SetDefaultIntraMatrix(m);
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[7], 34);
    EXPECT_EQ(m[8], 16);
    EXPECT_EQ(m[63], 83);
}

TEST(ClipTablesTest, SaturatedInverseQuantisation) {
    const int16_t* intra = ClipTables + kClipIntra;
    const int16_t* non_intra = ClipTables + kClipNonIntra;
    struct Case {
        const int16_t* table;
        int index;
        int16_t value;
    } cases[] = {
        {intra, 32751, 2046},
        {intra, 32752, 2047},
        {intra, 65535, 2047},
        {intra, 65536 + 32767, -2047},
        {intra, 65536 + 32768, -2048},
        {intra, 65536 + 65535, -2048},
        {non_intra, 65535, 2047},
        {non_intra, 65536 + 65535, -2047},
        {intra, 0, 0},
        {intra, 65536, 0},
        {non_intra, 0, 0},
        {non_intra, 65536, 0},
        {non_intra, 96, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.table[c.index], c.value) << c.index;
}

}  // namespace
