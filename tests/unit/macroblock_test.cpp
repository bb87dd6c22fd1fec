// SPDX-License-Identifier: BSD-2-Clause
// Macroblock layer: macroblock_type and coded_block_pattern codes, macroblock
// modes, the macroblock loop with skipped macroblocks and its end, and the
// predictor resets.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "unit/slice_harness.h"

namespace {

using zrtest::BitLength;
using zrtest::SliceHarness;

constexpr int32_t kI = kMacroblockIntra, kP = kMacroblockPattern, kB = kMacroblockMotionBackward,
                  kF = kMacroblockMotionForward, kQ = kMacroblockQuant;

class MacroblockTest : public ::testing::Test {
protected:
    void SetUp() override { h.Sequence(64, 64); }
    // Runs the macroblock loop from address 0 with the first macroblock coded.
    void RunLoop(const std::string& bits) {
        h.Load(bits);
        state = SliceState{};
        state.address_increment = 1;
        h.slice.DecodeMacroblocks(&state);
    }
    SliceHarness h;
    SliceState state{};
};

TEST_F(MacroblockTest, MacroblockTypeCodes) {
    struct Case {
        int picture_type;
        const char* code;
        int32_t type;
        int fault;
        int consumed;  // bits, -1: the code's length
    } cases[] = {
        {1, "1", kI, 0, -1},
        {1, "01", kI | kQ, 0, -1},
        {1, "00", kI | kQ, 1, 2},  // invalid, still two bits read
        {2, "1", kF | kP, 0, -1},
        {2, "01", kP, 0, -1},
        {2, "001", kF, 0, -1},
        {2, "00011", kI, 0, -1},
        {2, "00010", kF | kP | kQ, 0, -1},
        {2, "00001", kP | kQ, 0, -1},
        {2, "000001", kI | kQ, 0, -1},
        {2, "000000", 0, 1, 0},
        {3, "10", kF | kB, 0, -1},
        {3, "11", kF | kB | kP, 0, -1},
        {3, "010", kB, 0, -1},
        {3, "011", kB | kP, 0, -1},
        {3, "0010", kF, 0, -1},
        {3, "0011", kF | kP, 0, -1},
        {3, "00011", kI, 0, -1},
        {3, "00010", kF | kB | kP | kQ, 0, -1},
        {3, "000011", kF | kP | kQ, 0, -1},
        {3, "000010", kB | kP | kQ, 0, -1},
        {3, "000001", kI | kQ, 0, -1},
        {3, "000000", 0, 1, 0},
        {4, "1", kI, 0, -1},
        {4, "0", kI, 1, 1},
        {0, "1", 0, 0, 0},  // no picture type: nothing is read
    };
    for (const Case& c : cases) {
        h.decoder.picture_coding_type = c.picture_type;
        h.Load(std::string(c.code) + "1111111111");
        EXPECT_EQ(h.slice.GetMacroblockType(), c.type) << c.picture_type << " " << c.code;
        EXPECT_EQ(h.slice.fault_flag, c.fault) << c.picture_type << " " << c.code;
        EXPECT_EQ(h.slice.BitPosition(), c.consumed < 0 ? BitLength(c.code) : c.consumed)
            << c.picture_type << " " << c.code;
    }
}

// Table B-9 as listed in ISO/IEC 13818-2: every code, and every value once.
TEST_F(MacroblockTest, CodedBlockPatternCodes) {
    struct Case {
        const char* code;
        int32_t cbp;
    } cases[] = {
        {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},
        {"1010", 32},      {"10011", 12},     {"10010", 48},     {"10001", 20},
        {"10000", 40},     {"01111", 28},     {"01110", 44},     {"01101", 52},
        {"01100", 56},     {"01011", 1},      {"01010", 61},     {"01001", 2},
        {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
        {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},
        {"0010100", 33},   {"0010011", 6},    {"0010010", 10},   {"0010001", 18},
        {"0010000", 34},   {"00011111", 7},   {"00011110", 11},  {"00011101", 19},
        {"00011100", 35},  {"00011011", 13},  {"00011010", 49},  {"00011001", 21},
        {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
        {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},
        {"00010000", 43},  {"00001111", 25},  {"00001110", 37},  {"00001101", 26},
        {"00001100", 38},  {"00001011", 29},  {"00001010", 45},  {"00001001", 53},
        {"00001000", 57},  {"00000111", 30},  {"00000110", 46},  {"00000101", 54},
        {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
        {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
    };
    std::set<int32_t> seen;
    for (const Case& c : cases) {
        for (const char* tail : {"000000000", "111111111"}) {
            h.Load(std::string(c.code) + tail);
            EXPECT_EQ(h.slice.GetCodedBlockPattern(), c.cbp) << c.code;
            EXPECT_EQ(h.slice.fault_flag, 0) << c.code;
            EXPECT_EQ(h.slice.BitPosition(), BitLength(c.code)) << c.code;
        }
        seen.insert(c.cbp);
    }
    EXPECT_EQ(seen.size(), 64u);
    h.Load("000000000111");
    EXPECT_EQ(h.slice.GetCodedBlockPattern(), 0);
    EXPECT_EQ(h.slice.fault_flag, 1);
    EXPECT_EQ(h.slice.BitPosition(), 0);
}

TEST_F(MacroblockTest, MacroblockModes) {
    struct Case {
        int structure, frame_pred_frame_dct, concealment, picture_type;
        const char* bits;  // macroblock_type, motion_type, dct_type
        int32_t motion_type, count, format, dmv, field_in_frame, dct_type;
    } cases[] = {
        // Frame pictures: field, frame and dual-prime prediction.
        {3, 0, 0, 2, "1 01 1", 1, 2, 0, 0, 1, 1},
        {3, 0, 0, 2, "1 10 0", 2, 1, 1, 0, 0, 0},
        {3, 0, 0, 2, "1 11 1", 3, 1, 0, 1, 1, 1},
        {3, 0, 0, 2, "001 10", 2, 1, 1, 0, 0, 0},  // no pattern: no dct_type
        {3, 1, 0, 2, "1", 2, 1, 1, 0, 0, 0},       // neither read
        {3, 0, 0, 2, "01 1", 0, 1, 0, 0, 1, 1},    // no motion: motion_type 0
        // Field pictures: field, 16x8 and dual-prime; never a dct_type.
        {1, 0, 0, 2, "1 01", 1, 1, 0, 0, 0, 0},
        {2, 0, 0, 2, "1 10", 2, 2, 0, 0, 0, 0},
        {1, 0, 0, 2, "1 11", 3, 1, 0, 1, 0, 0},
        {2, 0, 0, 3, "11 10", 2, 2, 0, 0, 0, 0},
        // Intra with concealment vectors: implied motion_type.
        {3, 0, 1, 1, "1 1", 2, 1, 1, 0, 0, 1},
        {3, 1, 1, 1, "1", 2, 1, 1, 0, 0, 0},
        {1, 0, 1, 1, "1", 1, 1, 0, 0, 0, 0},
        {3, 0, 0, 1, "1 0", 0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        h.decoder.picture_structure = c.structure;
        h.decoder.frame_pred_frame_dct = c.frame_pred_frame_dct;
        h.decoder.concealment_motion_vectors = c.concealment;
        h.decoder.picture_coding_type = c.picture_type;
        h.Load(std::string(c.bits) + "000000");
        state = SliceState{};
        state.dct_type = 7;
        const MacroblockModes m = h.slice.DecodeMacroblockModes(&state);
        const std::string what = c.bits + std::string(" structure ") + std::to_string(c.structure);
        EXPECT_EQ(state.motion_type, c.motion_type) << what;
        EXPECT_EQ(m.motion_vector_count, c.count) << what;
        EXPECT_EQ(m.mv_format, c.format) << what;
        EXPECT_EQ(m.dmv, c.dmv) << what;
        EXPECT_EQ(m.field_in_frame, c.field_in_frame) << what;
        EXPECT_EQ(state.dct_type, c.dct_type) << what;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(c.bits)) << what;
        EXPECT_EQ(h.slice.fault_flag, 0) << what;
    }
}

// Two coded macroblocks around two skipped ones: in a P picture the skipped
// macroblocks reset the forward predictors, in a B picture they keep them
// (and the prediction directions) for the next coded macroblock.
TEST_F(MacroblockTest, SkippedMacroblocksBetweenCodedOnes) {
    struct Case {
        int picture_type;
        const char* bits;
        int32_t pmv_h, type;
    } cases[] = {
        // forward-only type, vector (+1, 0); increment 3 (010); forward-only, (0, 0)
        {2, "001 010 1  010  001 1 1", 0, kF},
        {3, "0010 010 1  010  0010 1 1", 1, kF},
        // B: forward + backward, then skipped ones repeat both directions
        {3, "10 010 1 011 1  010  10 1 1 1 1", 1, kF | kB},
    };
    for (const Case& c : cases) {
        h.decoder.picture_coding_type = c.picture_type;
        RunLoop(c.bits);
        EXPECT_EQ(h.slice.fault_flag, 0) << c.bits;
        EXPECT_EQ(state.macroblock_address, 4) << c.bits;  // 0 coded, 1-2 skipped, 3 coded
        EXPECT_EQ(h.slice.BitPosition(), BitLength(c.bits)) << c.bits;
        EXPECT_EQ(state.PMV[0], c.pmv_h) << c.bits;
        EXPECT_EQ(state.PMV[4], c.pmv_h) << c.bits;  // one vector: PMV[1][0] follows
        EXPECT_EQ(state.macroblock_type, c.type) << c.bits;
    }
}

TEST_F(MacroblockTest, InvalidCodeEndsTheSliceBeforeReconstruction) {
    const char* cases[] = {
        "001 1 1  1  000000",             // macroblock_type 0000 00
        "001 1 1  00000000000",           // 11 zero bits, then a one: invalid increment
        "011 000000000 11",               // pattern-only type, coded_block_pattern 0000 0000 0
        "001 1 1  1  001 0 000001011 1",  // invalid motion_code
    };
    for (const char* bits : cases) {
        RunLoop(std::string(bits) + "1");
        EXPECT_EQ(h.slice.fault_flag, 1) << bits;
        // The macroblock with the invalid code is not counted.
        const int32_t expected = std::string(bits).rfind("011 ", 0) == 0 ? 0 : 1;
        EXPECT_EQ(state.macroblock_address, expected) << bits;
    }
}

// A run of escapes far past the picture ends the slice at the first address
// that no macroblock of the picture has, instead of generating skipped
// macroblocks up to it.
TEST_F(MacroblockTest, LoopEndsPastTheLastMacroblockOfThePicture) {
    std::string escapes;
    for (int i = 0; i < 1000; ++i) escapes += "00000001000";
    struct Case {
        int structure;
        int32_t end;  // 4 columns by the rows of the coded height (80, or 40 per field)
    } cases[] = {{3, 20}, {1, 8}, {2, 8}};
    for (const Case& c : cases) {
        h.decoder.picture_coding_type = 3;
        h.decoder.picture_structure = c.structure;
        h.decoder.frame_pred_frame_dct = c.structure == 3 ? 1 : 0;
        RunLoop("0010 " + std::string(c.structure == 3 ? "" : "01 0 ") + "1 1 " + escapes +
                " 1 0010 1 1");
        EXPECT_EQ(h.slice.fault_flag, 0);
        EXPECT_EQ(state.macroblock_address, c.end) << c.structure;
    }
    // A picture without macroblocks (width 0) decodes none.
    h.decoder.mb_width = 0;
    h.decoder.picture_structure = 3;
    RunLoop("0010 1 1");
    EXPECT_EQ(state.macroblock_address, 0);
    EXPECT_EQ(h.slice.BitPosition(), 0);
}

TEST_F(MacroblockTest, SkippedMacroblockState) {
    struct Case {
        int picture_type, structure;
        int32_t pmv_forward, motion_type, select;
    } cases[] = {
        {2, 3, 0, 2, -1}, {2, 1, 0, 1, 0}, {2, 2, 0, 1, 1}, {3, 3, 5, 2, -1}, {3, 2, 5, 1, 1},
    };
    for (const Case& c : cases) {
        h.decoder.picture_coding_type = c.picture_type;
        h.decoder.picture_structure = c.structure;
        state = SliceState{};
        for (int i = 0; i < 8; ++i) state.PMV[i] = 5;
        for (int i = 0; i < 4; ++i) state.motion_vertical_field_select[i] = -1;
        for (int i = 0; i < 3; ++i) state.dc_dct_pred[i] = 9;
        state.macroblock_type = kI | kF | kB | kP;
        state.motion_type = 3;
        for (int i = 0; i < 6; ++i) h.slice.blocks[i][i] = 1;
        h.slice.dirty_blocks = 0x3F;  // written here, outside the decoder
        h.slice.DecodeSkippedMacroblock(&state);
        const std::string what = std::to_string(c.picture_type) + "/" + std::to_string(c.structure);
        EXPECT_EQ(state.macroblock_type, kF | kB | kP) << what;
        EXPECT_EQ(state.motion_type, c.motion_type) << what;
        for (int i : {0, 1, 4, 5}) EXPECT_EQ(state.PMV[i], c.pmv_forward) << what;
        for (int i : {2, 3, 6, 7}) EXPECT_EQ(state.PMV[i], 5) << what;  // backward kept
        EXPECT_EQ(state.motion_vertical_field_select[0], c.select) << what;
        EXPECT_EQ(state.motion_vertical_field_select[1], c.select) << what;
        EXPECT_EQ(state.motion_vertical_field_select[2], -1) << what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(state.dc_dct_pred[i], 0) << what;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(h.slice.blocks[i][i], 0) << what;
    }
}

// Coded macroblocks without coefficient blocks: quantiser update, the
// P-picture zero-vector case and the MPEG-1 vectors.
TEST_F(MacroblockTest, CodedMacroblockWithoutBlocks) {
    struct Case {
        bool mpeg2;
        int picture_type, structure, full_pel, f_code;
        const char* bits;
        int32_t quantiser_scale, motion_type, select;
        int32_t pmv[8];
    } cases[] = {
        // P, pattern + quant, quantiser_scale_code 7, coded_block_pattern 0:
        // forward predictors zeroed, backward kept; a zero-vector frame prediction.
        {true, 2, 3, 0, 1, "00001 00111 000000001", 14, 2, -1, {0, 0, 9, 9, 0, 0, 9, 9}},
        // The same in a bottom field: predicted from the bottom field.
        {true, 2, 2, 0, 1, "00001 00111 000000001", 14, 1, 1, {0, 0, 9, 9, 0, 0, 9, 9}},
        // MPEG-1 P, full-sample forward vector +1 from 9 >> 1: stored doubled,
        // the second vector untouched.
        {false, 2, 3, 1, 1, "001 010 1", 5, 2, -1, {10, 8, 9, 9, 9, 9, 9, 9}},
        // MPEG-1 B, backward vector, backward_f_code 2: 9 + 0 + residual 1 + 1.
        {false, 3, 3, 0, 2, "010 010 1 1", 5, 2, -1, {9, 9, 11, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        h.Sequence(64, 64, c.mpeg2);
        h.decoder.picture_coding_type = c.picture_type;
        h.decoder.picture_structure = c.structure;
        h.decoder.full_pel_forward_vector = c.full_pel;
        h.decoder.forward_f_code = h.decoder.backward_f_code = c.f_code;
        h.Load(c.bits);
        h.slice.quantiser_scale = 5;
        state = SliceState{};
        for (int i = 0; i < 8; ++i) state.PMV[i] = 9;
        for (int i = 0; i < 4; ++i) state.motion_vertical_field_select[i] = -1;
        for (int i = 0; i < 3; ++i) state.dc_dct_pred[i] = 3;
        EXPECT_EQ(h.slice.DecodeMacroblock(&state), 1) << c.bits;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(c.bits)) << c.bits;
        EXPECT_EQ(h.slice.quantiser_scale, c.quantiser_scale) << c.bits;
        EXPECT_EQ(state.motion_type, c.motion_type) << c.bits;
        EXPECT_EQ(state.motion_vertical_field_select[0], c.select) << c.bits;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(state.PMV[i], c.pmv[i]) << c.bits << " " << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(state.dc_dct_pred[i], 0) << c.bits;
    }
}

// Which blocks are decoded: bit (block_count - 1 - i) of the pattern. Each
// coded non-intra block here is a single coefficient +1 and end_of_block
// ("10" "10"); uncoded blocks stay zero (they are cleared even when they held
// something before).
TEST_F(MacroblockTest, CodedBlockPatternSelectsBlocks) {
    struct Case {
        int chroma_format;
        const char* pattern;  // coded_block_pattern_420 and extension bits
        uint32_t coded;       // blocks expected non-zero, block 0 in bit 0
    } cases[] = {
        {1, "01011", 1u << 5},                        // cbp 1: block 5 (Cr)
        {1, "01001", 1u << 4},                        // cbp 2: block 4 (Cb)
        {1, "111", 0xFu},                             // cbp 60: the luma blocks
        {2, "01011 10", (1u << 5) | (1u << 6)},       // cbp 6: blocks 5 and 6
        {3, "01011 000001", (1u << 5) | (1u << 11)},  // 65: blocks 5 and 11
    };
    for (const Case& c : cases) {
        h.Sequence(64, 64, true, c.chroma_format);
        h.decoder.picture_coding_type = 2;
        const int count = h.decoder.block_count;
        std::string bits = std::string("01 ") + c.pattern;  // pattern-only P macroblock
        for (int i = 0; i < count; ++i)
            if (c.coded >> i & 1) bits += " 10 10";
        h.Load(bits);
        for (int i = 0; i < 12; ++i) h.slice.blocks[i][63] = 1;
        h.slice.dirty_blocks = 0xFFF;  // written here, outside the decoder
        h.slice.quantiser_scale = 62;  // large enough to survive the transform
        state = SliceState{};
        ASSERT_EQ(h.slice.DecodeMacroblock(&state), 1) << c.pattern;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(bits)) << c.pattern;
        for (int i = 0; i < count; ++i) {
            bool nonzero = false;
            for (int k = 0; k < 64; ++k) nonzero |= h.slice.blocks[i][k] != 0;
            EXPECT_EQ(nonzero, (c.coded >> i & 1) != 0) << c.pattern << " block " << i;
        }
    }
}

// An intra macroblock with concealment vectors: the vector updates the
// predictors, one marker bit follows, all blocks are coded, and the
// predictors are not reset afterwards. Blocks: DC size 0 and end_of_block.
TEST_F(MacroblockTest, IntraMacroblockWithConcealmentVectors) {
    h.decoder.picture_coding_type = 1;
    h.decoder.concealment_motion_vectors = 1;
    const std::string bits = "1  010 1  1  100 10 100 10 100 10 100 10 00 10 00 10";
    h.Load(bits);
    state = SliceState{};
    ASSERT_EQ(h.slice.DecodeMacroblock(&state), 1);
    EXPECT_EQ(h.slice.BitPosition(), BitLength(bits));
    EXPECT_EQ(state.motion_type, 2);
    EXPECT_EQ(state.PMV[0], 1);
    EXPECT_EQ(state.PMV[4], 1);
    // Without concealment vectors an intra macroblock resets the vectors.
    h.decoder.concealment_motion_vectors = 0;
    h.Load("1  100 10 100 10 100 10 100 10 00 10 00 10");
    ASSERT_EQ(h.slice.DecodeMacroblock(&state), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state.PMV[i], 0);
}

}  // namespace
