// SPDX-License-Identifier: BSD-2-Clause
// Coefficient blocks are cleared only where an earlier macroblock may have
// written them: whatever a macroblock leaves in a block (also one cut short by
// a fault) must not reach a later macroblock, and reconstruction adds only the
// blocks a macroblock codes.
#include <gtest/gtest.h>

#include <string>

#include "unit/slice_harness.h"

namespace {

using zrtest::SliceHarness;

bool AllZero(const int16_t* block) {
    for (int k = 0; k < 64; ++k)
        if (block[k]) return false;
    return true;
}

// P picture, 64x64, 4:2:0: each case decodes a first macroblock (which may end
// in a fault), then a second one from fresh bits, and checks the blocks the
// second leaves and the blocks it reports as coded.
TEST(BlockReuseTest, NothingLeaksIntoTheNextMacroblock) {
    struct Case {
        const char* name;
        const char* first;   // bits of the first macroblock
        int first_result;    // DecodeMacroblock's result
        const char* second;  // bits of the second; nullptr: a skipped macroblock
        uint32_t coded;      // blocks the second codes (bit i: block i)
    } cases[] = {
        // Block 0 takes a coefficient, then an invalid code (twelve zeros).
        {"fault in block 0, then block 3", "01 1010 10 000000000000", 0, "01 1101 10 10", 1u << 3},
        {"fault in block 0, then skipped", "01 1010 10 000000000000", 0, nullptr, 0},
        // Blocks 0 to 5 coded and complete.
        {"all coded, then block 5", "01 001100 10 10 10 10 10 10 10 10 10 10 10 10", 1,
         "01 01011 10 10", 1u << 5},
        {"all coded, then skipped", "01 001100 10 10 10 10 10 10 10 10 10 10 10 10", 1, nullptr, 0},
        // An intra macroblock fills every block.
        {"intra, then block 0", "00011 100 10 100 10 100 10 100 10 00 10 00 10", 1, "01 1010 10 10",
         1u << 0},
    };
    for (const Case& c : cases) {
        SliceHarness h;
        h.Sequence(64, 64);
        h.decoder.picture_coding_type = 2;
        h.slice.quantiser_scale = 62;
        SliceState state{};
        h.Load(c.first);
        ASSERT_EQ(h.slice.DecodeMacroblock(&state), c.first_result) << c.name;
        bool written = false;
        for (int i = 0; i < 6; ++i) written |= !AllZero(h.slice.blocks[i]);
        ASSERT_TRUE(written) << c.name;

        if (c.second) {
            h.Load(c.second);
            state = SliceState{};
            ASSERT_EQ(h.slice.DecodeMacroblock(&state), 1) << c.name;
        } else {
            h.slice.DecodeSkippedMacroblock(&state);
        }
        EXPECT_EQ(h.slice.coded_blocks, c.coded) << c.name;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(AllZero(h.slice.blocks[i]), !((c.coded >> i) & 1))
                << c.name << ", block " << i;
    }
}

}  // namespace
