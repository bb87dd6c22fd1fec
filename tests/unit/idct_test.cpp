// SPDX-License-Identifier: BSD-2-Clause
// Known blocks through the inverse DCT, on the scalar, the SSE2 and (where the
// processor has it) the AVX2 kernel.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "slice/idct.h"

namespace {

struct Kernel {
    const char* name;
    InverseDctFn fn;
};

// The kernel by its name: the function's address would make the test's name
// differ from run to run.
void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

std::vector<Kernel> Kernels() {
    std::vector<Kernel> kernels{{"c", InverseDct8x8_c}};
#if defined(__SSE2__)
    kernels.push_back({"sse2", InverseDct8x8_sse2});
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    if (HaveAvx2()) kernels.push_back({"avx2", InverseDct8x8_avx2});
#endif
    return kernels;
}

struct alignas(16) Block {
    int16_t v[64] = {};
};

struct Coefficient {
    int index;
    int16_t value;
};

using Rows = std::array<std::array<int16_t, 8>, 8>;

Rows SameRows(std::array<int16_t, 8> row) { return Rows{row, row, row, row, row, row, row, row}; }

Rows Constant(int16_t value) {
    std::array<int16_t, 8> row;
    row.fill(value);
    return SameRows(row);
}

// Rows 0-2 and 5-7 hold `outer`, rows 3 and 4 `inner`: a DC of 4 modulo 8
// sits exactly on a rounding boundary, which the row and column roundings
// break differently in the middle rows.
Rows SplitRows(int16_t outer, int16_t inner) {
    Rows rows = Constant(outer);
    rows[3].fill(inner);
    rows[4].fill(inner);
    return rows;
}

struct Case {
    const char* name;
    std::vector<Coefficient> coefficients;
    Rows expected;
};

std::vector<Case> Cases() {
    return {
        {"zero", {}, Constant(0)},
        {"dc_8", {{0, 8}}, Constant(1)},
        {"dc_1024", {{0, 1024}}, Constant(128)},
        {"dc_12", {{0, 12}}, SplitRows(2, 1)},
        {"dc_4", {{0, 4}}, SplitRows(1, 0)},
        {"horizontal_1", {{1, 100}}, SameRows({17, 15, 10, 3, -3, -10, -15, -17})},
        {"mixed",
         {{0, 200}, {1, -35}, {8, 20}, {18, 7}, {63, 1}},
         Rows{{{24, 24, 24, 26, 28, 31, 34, 36},
               {22, 23, 24, 26, 28, 31, 33, 35},
               {20, 21, 24, 26, 29, 30, 32, 32},
               {18, 20, 23, 26, 28, 30, 30, 30},
               {17, 18, 22, 24, 27, 28, 29, 29},
               {16, 18, 20, 23, 25, 27, 28, 29},
               {17, 17, 18, 20, 23, 25, 28, 29},
               {17, 17, 17, 19, 21, 24, 27, 29}}}},
    };
}

class InverseDctTest : public testing::TestWithParam<Kernel> {};

TEST_P(InverseDctTest, KnownBlocks) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Block block;
        for (const Coefficient& k : c.coefficients) block.v[k.index] = k.value;
        GetParam().fn(block.v);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                EXPECT_EQ(block.v[8 * r + col], c.expected[r][col])
                    << "row " << r << " col " << col;
    }
}

// Four extreme coefficients saturate the column pass; the first row is known
// and every output stays within -512..511.
TEST_P(InverseDctTest, SaturatingBlock) {
    Block block;
    for (int i : {0, 1, 8, 9}) block.v[i] = 2047;
    GetParam().fn(block.v);
    const int16_t first_row[8] = {511, 511, 511, 511, 442, 131, -107, -236};
    for (int col = 0; col < 8; ++col) EXPECT_EQ(block.v[col], first_row[col]) << "col " << col;
    for (int16_t v : block.v) {
        EXPECT_LE(v, 511);
        EXPECT_GE(v, -512);
    }
}

// Adding 1024 to the DC adds exactly 128 to every output while nothing
// saturates: intra reconstruction relies on it for its bias of 128.
TEST_P(InverseDctTest, DcOffsetShiftsEveryOutput) {
    uint32_t state = 12345;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int trial = 0; trial < 200; ++trial) {
        Block base;
        for (int i = 0; i < 64; ++i) base.v[i] = static_cast<int16_t>(next(121) - 60);
        Block raised = base;
        raised.v[0] = static_cast<int16_t>(raised.v[0] + 1024);
        GetParam().fn(base.v);
        GetParam().fn(raised.v);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(raised.v[i], base.v[i] + 128) << "trial " << trial << " at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, InverseDctTest, testing::ValuesIn(Kernels()),
                         [](const testing::TestParamInfo<Kernel>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
