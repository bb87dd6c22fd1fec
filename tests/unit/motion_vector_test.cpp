// SPDX-License-Identifier: BSD-2-Clause
// Motion vectors: motion_code codes, predictor arithmetic with wrap-around,
// field vectors in frame pictures, MPEG-1 full-sample vectors, the
// motion_vectors(s) syntax and dual-prime derivation.
#include <gtest/gtest.h>

#include <string>

#include "unit/slice_harness.h"

namespace {

using zrtest::BitLength;
using zrtest::SliceHarness;

class MotionVectorTest : public ::testing::Test {
protected:
    void SetUp() override { h.Sequence(64, 64); }
    SliceHarness h;
};

// Table B-10 of ISO/IEC 13818-2, without the sign bit, by |motion_code|.
const char* const kMotionCodes[17] = {
    "1",          "01",         "001",        "0001",       "000011",     "0000101",
    "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100",
};

std::string MotionCode(int value) {
    std::string code = kMotionCodes[value < 0 ? -value : value];
    if (value != 0) code += value < 0 ? "1" : "0";
    return code;
}

TEST_F(MotionVectorTest, EveryMotionCodeDecodes) {
    for (int value = -16; value <= 16; ++value) {
        for (const char* tail : {"0000000000", "1111111111"}) {
            const std::string code = MotionCode(value);
            h.Load(code + tail);
            EXPECT_EQ(h.slice.DecodeMotionCode(), value) << code;
            EXPECT_EQ(h.slice.fault_flag, 0) << code;
            EXPECT_EQ(h.slice.BitPosition(), BitLength(code)) << code;
        }
    }
}

TEST_F(MotionVectorTest, InvalidMotionCodes) {
    // A leading 0 followed by nine bits below 000001100.
    for (const char* bits : {"0000001011", "0000000001", "0000000000"}) {
        h.Load(std::string(bits) + "1111");
        EXPECT_EQ(h.slice.DecodeMotionCode(), 0) << bits;
        EXPECT_EQ(h.slice.fault_flag, 1) << bits;
        EXPECT_EQ(h.slice.BitPosition(), 1) << bits;
    }
}

std::string Residual(int value, int bits) {
    std::string s;
    for (int i = bits - 1; i >= 0; --i) s += (value >> i & 1) ? '1' : '0';
    return s;
}

// One component through DecodeMotionVector; the other gets motion_code 0.
TEST_F(MotionVectorTest, PredictorArithmetic) {
    struct Case {
        int t, r_size, predictor, motion_code, residual, field_in_frame, full_pel;
        int32_t stored;
    } cases[] = {
        {0, 0, 15, 1, 0, 0, 0, -16},   // 16 wraps to -16
        {0, 0, -16, -1, 0, 0, 0, 15},  // -17 wraps to 15
        {1, 0, 15, 1, 0, 0, 0, -16},
        {0, 0, 30, -1, 0, 0, 0, 29},    // out of range, other side: no wrap
        {0, 0, 40, 0, 0, 0, 0, 40},     // motion_code 0: no wrap test
        {0, 3, 120, 2, 7, 0, 0, -120},  // 120 + 8 + 7 + 1 = 136 wraps by 256
        {0, 3, -120, -2, 7, 0, 0, 120},
        {0, 8, -4000, -16, 255, 0, 0, 96},  // -8096 wraps by 8192
        {0, 8, 4095, 1, 0, 0, 0, -4096},
        {1, 5, 100, 3, 17, 0, 0, 182},  // 100 + 64 + 17 + 1, no wrap
        // f_code 0 (r_size -1) acts as f_code 1: no residual bits.
        {0, -1, 15, 1, 0, 0, 0, -16},
        // Field vectors in frame pictures: halved before, doubled after.
        {1, 0, 6, 1, 0, 1, 0, 8},
        {1, 0, 5, 0, 0, 1, 0, 4},
        {1, 0, 30, 1, 0, 1, 0, -32},  // 15 + 1 wraps to -16, stored -32
        {0, 0, 6, 1, 0, 1, 0, 7},     // horizontal: unaffected
        // MPEG-1 full-sample vectors: in full samples, stored doubled.
        {0, 0, 4, 1, 0, 0, 1, 6},
        {1, 0, 30, 1, 0, 0, 1, -32},
        {0, 2, -9, -1, 3, 0, 1, -18},  // -9 >> 1 = -5; -5 - 3 - 1 = -9; x2
    };
    for (const Case& c : cases) {
        const int r = c.r_size < 0 ? 0 : c.r_size;
        std::string mine = MotionCode(c.motion_code);
        if (c.motion_code != 0) mine += Residual(c.residual, r);
        const std::string bits = c.t == 0 ? mine + "1" : "1" + mine;
        h.Load(bits + "0000");
        int32_t vector[2] = {0, 0};
        vector[c.t] = c.predictor;
        int32_t dmvector[2] = {7, 7};
        h.slice.DecodeMotionVector(vector, dmvector, c.r_size, c.r_size, 0, c.field_in_frame,
                                   c.full_pel);
        const std::string what = bits + " predictor " + std::to_string(c.predictor);
        EXPECT_EQ(vector[c.t], c.stored) << what;
        EXPECT_EQ(vector[1 - c.t], 0) << what;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(bits)) << what;
        EXPECT_EQ(dmvector[0], 7) << what;  // dmv 0: dmvector untouched
    }
}

// Bit order motion_code[0], motion_residual[0], dmvector[0], motion_code[1],
// motion_residual[1], dmvector[1]; dmvector 0, 10 (+1), 11 (-1).
TEST_F(MotionVectorTest, DualPrimeDifferentials) {
    struct Case {
        const char* bits;
        int32_t vector[2], dmvector[2];
    } cases[] = {
        {"010 0  1 0", {1, 0}, {0, 0}},
        {"0011 10  1 11", {-2, 0}, {1, -1}},
        {"1 11  010 10", {0, 1}, {-1, 1}},
    };
    for (const Case& c : cases) {
        h.Load(std::string(c.bits) + "0000");
        int32_t vector[2] = {0, 0}, dmvector[2] = {5, 5};
        h.slice.DecodeMotionVector(vector, dmvector, 0, 0, 1, 0, 0);
        EXPECT_EQ(vector[0], c.vector[0]) << c.bits;
        EXPECT_EQ(vector[1], c.vector[1]) << c.bits;
        EXPECT_EQ(dmvector[0], c.dmvector[0]) << c.bits;
        EXPECT_EQ(dmvector[1], c.dmvector[1]) << c.bits;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(c.bits)) << c.bits;
    }
}

TEST_F(MotionVectorTest, MotionVectorsSyntax) {
    struct Case {
        int s, count, format, dmv;
        const char* bits;
        int32_t pmv[8], select[4];
    } cases[] = {
        // One field vector: one select bit for both entries, PMV[1][s] copied.
        {0, 1, 0, 0, "1 010 010", {1, 1, 9, 9, 1, 1, 9, 9}, {1, -1, 1, -1}},
        {1, 1, 0, 0, "0 010 1", {9, 9, 1, 0, 9, 9, 1, 0}, {-1, 0, -1, 0}},
        // One frame vector: no select bit.
        {0, 1, 1, 0, "0011 1", {-2, 0, 9, 9, -2, 0, 9, 9}, {-1, -1, -1, -1}},
        // Dual prime: no select bit, dmvector follows each component.
        {0, 1, 0, 1, "010 0 1 10", {1, 0, 9, 9, 1, 0, 9, 9}, {-1, -1, -1, -1}},
        // Two vectors, each after its own select bit.
        {1, 2, 0, 0, "1 010 1  0 1 0011", {9, 9, 1, 0, 9, 9, 0, -2}, {-1, 1, -1, 0}},
    };
    for (const Case& c : cases) {
        h.Load(std::string(c.bits) + "0000");
        int32_t pmv[8] = {9, 9, 0, 0, 9, 9, 0, 0};
        if (c.s == 0) pmv[0] = pmv[1] = pmv[4] = pmv[5] = 0;
        if (c.s == 1) pmv[0] = pmv[1] = pmv[4] = pmv[5] = 9;
        if (c.s == 0) pmv[2] = pmv[3] = pmv[6] = pmv[7] = 9;
        int32_t select[4] = {-1, -1, -1, -1};
        int32_t dmvector[2] = {0, 0};
        // field_in_frame 0 (a field picture), f_code 1: plain arithmetic
        h.slice.DecodeMotionVectors(c.s, pmv, dmvector, select, c.count, c.format, 0, 0, c.dmv, 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(pmv[i], c.pmv[i]) << c.bits << " PMV " << i;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(select[i], c.select[i]) << c.bits << " select " << i;
        EXPECT_EQ(h.slice.BitPosition(), BitLength(c.bits)) << c.bits;
        if (c.dmv) {
            EXPECT_EQ(dmvector[1], 1) << c.bits;
        }
    }
}

TEST_F(MotionVectorTest, DualPrimeDerivation) {
    struct Case {
        int structure, top_field_first;
        int32_t mvx, mvy, dm[2];
        int32_t v0[2], v1[2];
    } cases[] = {
        // clang-format off
        {3, 1, 3, -3, {0, 0}, {2, -3}, {5, -4}},
        {3, 0, 3, -3, {0, 0}, {5, -6}, {2, -1}},
        {3, 1, -5, 4, {1, -1}, {-2, 0}, {-7, 6}},   // h(-5) = -3, h3(-5) = -8
        {3, 2, 3, -3, {0, 0}, {2, -3}, {5, -4}},    // any nonzero: top first
        {2, 0, -1, 1, {1, -1}, {0, 1}, {77, 77}},   // bottom field: one vector
        {1, 0, 4, -5, {0, 1}, {2, -3}, {77, 77}},   // top field
        {1, 1, 1, -1, {-1, 0}, {0, -2}, {77, 77}},
        // clang-format on
    };
    for (const Case& c : cases) {
        h.decoder.picture_structure = c.structure;
        h.decoder.picture_coding_ext_info.top_field_first = uint8_t(c.top_field_first);
        int32_t out[4] = {77, 77, 77, 77};
        h.slice.DeriveDualPrimeVectors(out, c.mvx, c.mvy, c.dm);
        const std::string what = std::to_string(c.structure) + "/" +
                                 std::to_string(c.top_field_first) + " " + std::to_string(c.mvx) +
                                 "," + std::to_string(c.mvy);
        EXPECT_EQ(out[0], c.v0[0]) << what;
        EXPECT_EQ(out[1], c.v0[1]) << what;
        EXPECT_EQ(out[2], c.v1[0]) << what;
        EXPECT_EQ(out[3], c.v1[1]) << what;
    }
}

}  // namespace
