// SPDX-License-Identifier: BSD-2-Clause
// Macroblock reconstruction: where each block lands for frame and field DCT,
// frame and field pictures and every chroma format; the sample clamps; the
// position check; intra against non-intra macroblocks.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "picture/mpeg_decoder.h"
#include "slice/dsp.h"
#include "slice/slice_decoder.h"

namespace {

// The placement tests add sample values of their own: non-intra blocks are
// transformed as they are added, so these tests give reconstruction a
// transform that leaves the block's values as they are (then clears the
// block, as the kernels do).
void AddUntransformed(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            const int v = dst[r * line_step + k] + block[8 * r + k];
            dst[r * line_step + k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    memset(block, 0, 64 * sizeof(int16_t));
}

constexpr int kW = 720;  // mb_width 45
constexpr int kH = 592;  // coded height of an interlaced 576-line picture

class ReconstructionTest : public ::testing::Test {
protected:
    void Configure(int chroma_format, int picture_structure, int picture_coding_type = 2) {
        dec_.coded_width = kW;
        dec_.coded_height = kH;
        dec_.mb_width = kW / 16;
        dec_.chroma_format = chroma_format;
        dec_.chroma_width = chroma_format == 3 ? kW : kW / 2;
        dec_.chroma_height = chroma_format == 1 ? kH / 2 : kH;
        dec_.block_count = chroma_format == 1 ? 6 : chroma_format == 2 ? 8 : 12;
        dec_.picture_structure = picture_structure;
        dec_.picture_coding_type = picture_coding_type;
        dec_.second_field = 0;
        size_[0] = int64_t{kW} * kH;
        size_[1] = size_[2] = int64_t{dec_.chroma_width} * dec_.chroma_height;
        for (int c = 0; c < 3; ++c) {
            plane_[c].reset(static_cast<uint8_t*>(aligned_alloc(16, size_t(size_[c]))));
            memset(plane_[c].get(), 0, size_t(size_[c]));
        }
        // The output record of a bottom field addresses the frame's second line.
        const int bottom = picture_structure == 2 ? 1 : 0;
        dec_.current_frame = {plane_[0].get() + bottom * kW,
                              plane_[1].get() + bottom * dec_.chroma_width,
                              plane_[2].get() + bottom * dec_.chroma_width};
        dec_.forward_ref = dec_.backward_ref = FramePlanes{};
        for (int i = 0; i < 12; ++i) memset(slice_.blocks[i], 0, 128);
    }
    void TearDown() override {
        SetCpuFlagsMask(saved_mask_);
        if (saved_idct_) g_idct_dsp = saved_idct_;
    }
    // Non-intra blocks are added as they are, untransformed.
    void AddBlocksUntransformed() {
        saved_idct_ = g_idct_dsp;
        untransformed_ = *g_idct_dsp;
        untransformed_.inverse_dct_add = AddUntransformed;
        g_idct_dsp = &untransformed_;
    }

    int L(int c) const { return c == 0 ? kW : dec_.chroma_width; }
    uint8_t* plane(int c) { return plane_[c].get(); }

    void Reconstruct(int32_t address, int32_t macroblock_type, int32_t dct_type) {
        const int32_t PMV[8] = {}, mvfs[4] = {}, dmv[2] = {};
        slice_.BeginReconstruction();
        slice_.ReconstructMacroblock(address, macroblock_type, 2, PMV, mvfs, dmv, dct_type);
    }

    const IdctDsp* saved_idct_ = nullptr;
    const uint32_t saved_mask_ = CpuFlagsMask();
    IdctDsp untransformed_{};

    struct FreeDeleter {
        void operator()(uint8_t* p) const { free(p); }
    };
    CMPEGDecoder dec_;
    CMPEGSliceDec slice_{&dec_};
    std::unique_ptr<uint8_t, FreeDeleter> plane_[3];
    int64_t size_[3] = {};
};

// Where block `block` of the macroblock at (x, y) lands: its first row at
// plane line first_line (counted from the frame's first line), rows
// line_step lines apart, columns from column.
struct Placement {
    const char* name;
    int chroma_format, picture_structure, dct_type, block;
    int x, y;
    int component, first_line, line_step, column;
};

const Placement kPlacements[] = {
    {"luma 0, frame DCT", 1, 3, 0, 0, 32, 48, 0, 48, 1, 32},
    {"luma 3, frame DCT", 1, 3, 0, 3, 32, 48, 0, 56, 1, 40},
    {"luma 1, field DCT: top-field lines", 1, 3, 1, 1, 32, 48, 0, 48, 2, 40},
    {"luma 2, field DCT: bottom-field lines", 1, 3, 1, 2, 32, 48, 0, 49, 2, 32},
    {"luma 3, field DCT", 1, 3, 1, 3, 32, 48, 0, 49, 2, 40},
    {"4:2:0 Cb with field DCT: frame lines", 1, 3, 1, 4, 32, 48, 1, 24, 1, 16},
    {"4:2:0 Cr", 1, 3, 0, 5, 32, 48, 2, 24, 1, 16},
    {"4:2:2 Cb 6, frame DCT", 2, 3, 0, 6, 32, 48, 1, 56, 1, 16},
    {"4:2:2 Cb 4, field DCT", 2, 3, 1, 4, 32, 48, 1, 48, 2, 16},
    {"4:2:2 Cb 6, field DCT", 2, 3, 1, 6, 32, 48, 1, 49, 2, 16},
    {"4:2:2 Cr 7, field DCT", 2, 3, 1, 7, 32, 48, 2, 49, 2, 16},
    {"4:4:4 Cb 4 top left", 3, 3, 0, 4, 32, 48, 1, 48, 1, 32},
    {"4:4:4 Cb 6 bottom left", 3, 3, 0, 6, 32, 48, 1, 56, 1, 32},
    {"4:4:4 Cb 8 top right", 3, 3, 0, 8, 32, 48, 1, 48, 1, 40},
    {"4:4:4 Cr 11 bottom right", 3, 3, 0, 11, 32, 48, 2, 56, 1, 40},
    {"4:4:4 Cb 10, field DCT", 3, 3, 1, 10, 32, 48, 1, 49, 2, 40},
    {"top field, luma 0 (dct_type ignored)", 1, 1, 1, 0, 32, 16, 0, 32, 2, 32},
    {"top field, luma 2", 1, 1, 0, 2, 32, 16, 0, 48, 2, 32},
    {"bottom field, luma 3", 1, 2, 0, 3, 32, 16, 0, 49, 2, 40},
    {"bottom field, 4:2:0 Cr", 1, 2, 0, 5, 32, 16, 2, 17, 2, 16},
    {"bottom field, 4:2:2 Cb 6", 2, 2, 1, 6, 32, 16, 1, 49, 2, 16},
    {"top field, 4:4:4 Cr 9", 3, 1, 0, 9, 32, 16, 2, 32, 2, 40},
};

// The block lands through the non-intra path of a P picture without a
// reference: no prediction area is formed, so the output (all zero) gets
// exactly the one coded block added.
TEST_F(ReconstructionTest, BlockPlacement) {
    AddBlocksUntransformed();
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        Configure(p.chroma_format, p.picture_structure);
        for (int i = 0; i < 64; ++i) slice_.blocks[p.block][i] = int16_t(i + 1);
        slice_.coded_blocks = 1u << p.block;
        Reconstruct((p.y / 16) * dec_.mb_width + p.x / 16, kMacroblockPattern, p.dct_type);
        std::vector<uint8_t> want(size_t(size_[p.component]), 0);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                want[size_t((p.first_line + r * p.line_step) * L(p.component) + p.column + k)] =
                    uint8_t(8 * r + k + 1);
        for (int c = 0; c < 3; ++c) {
            const uint8_t* got = plane(c);
            if (c == p.component)
                EXPECT_EQ(0, memcmp(want.data(), got, want.size()));
            else
                EXPECT_EQ(size_t(size_[c]), size_t(std::count(got, got + size_[c], uint8_t{0})));
        }
    }
}

// The clamps of the two ways samples are written, with the scalar and the
// vector kernels: a coded block of a non-intra macroblock transformed and
// added to what the output holds, and the transformed intra block stored
// with its bias (both a DC of value; the transform leaves value / 8 in every
// sample, within -512..511).
TEST_F(ReconstructionTest, SampleClamps) {
    struct Clamp {
        int intra;
        int16_t value;
        uint8_t old_sample, want;
    };
    const Clamp kClamps[] = {
        // clang-format off
        {1, -1600, 77, 0},  {1, 1016, 77, 255},  {1, 0, 77, 128},    {1, -1024, 9, 0},
        {1, -1032, 9, 0},   {1, 1024, 9, 255},   {1, -8, 9, 127},    {1, 1008, 9, 254},
        {1, 32767, 0, 255}, {1, -32768, 255, 0},
        {0, -2400, 255, 0}, {0, 2400, 0, 255},   {0, -40, 3, 0},     {0, 56, 250, 255},
        {0, -2048, 255, 0}, {0, 2040, 0, 255},   {0, 32767, 255, 255}, {0, -32768, 0, 0},
        {0, -8, 100, 99},   {0, 8, 254, 255},
        // clang-format on
    };
    for (bool scalar : {true, false}) {
        Configure(1, 3);
        SetCpuFlagsMask(scalar ? 0 : saved_mask_);
        for (const Clamp& k : kClamps) {
            SCOPED_TRACE(testing::Message() << k.value << (k.intra ? " intra" : " added") << " on "
                                            << int{k.old_sample} << (scalar ? " scalar" : ""));
            for (int b = 0; b < 12; ++b) memset(slice_.blocks[b], 0, 128);
            slice_.blocks[0][0] = k.value;
            slice_.coded_blocks = 1;
            for (int line = 0; line < 8; ++line) memset(plane(0) + line * kW, k.old_sample, 8);
            Reconstruct(0, k.intra ? kMacroblockIntra : kMacroblockPattern, 0);
            for (int line = 0; line < 8; ++line)
                for (int i = 0; i < 8; ++i) ASSERT_EQ(k.want, plane(0)[line * kW + i]);
        }
    }
}

TEST_F(ReconstructionTest, PositionCheck) {
    struct Position {
        int picture_structure;
        int32_t x, y;
        int32_t want;
    };
    const Position kPositions[] = {
        // clang-format off
        {3, 0, 0, 1},
        {3, kW - 16, kH - 16, 1},  // a row below the picture still passes
        {3, 0, kH, 0},
        {3, kW, 0, 0},
        {3, -16, 0, 0},
        {3, 0, -16, 0},
        {1, 0, 272, 1},
        {1, 0, 288, 0},
        {2, kW - 16, 272, 1},
        {3, INT32_MAX, INT32_MAX, 0},
        {3, INT32_MIN, 0, 0},
        // clang-format on
    };
    for (const Position& p : kPositions) {
        Configure(1, p.picture_structure);
        EXPECT_EQ(p.want, slice_.IsMacroblockInPicture(p.x, p.y))
            << p.picture_structure << " " << p.x << "," << p.y;
    }
}

// Non-intra macroblocks of a P picture without a reference: no prediction
// area, so exactly the blocks land, at the macroblock's position.
TEST_F(ReconstructionTest, MacroblockAddressGivesPosition) {
    AddBlocksUntransformed();
    struct Address {
        int picture_structure;
        int32_t address;
        int first_line;  // -1: nothing written
        int column;
        int32_t mb_width = kW / 16;  // damaged geometry: wider than the planes
    };
    const Address kAddresses[] = {
        {3, 46, 16, 16},
        {3, 0, 0, 0},
        {3, 45 * 36 + 44, 576, 704},  // last row of the coded height
        {3, 45 * 37, -1, 0},          // a row beyond it
        {1, 45 * 17 + 1, 2 * 272, 16},
        {2, 45 * 18, -1, 0},
        {3, -1, -1, 0},
        {3, INT32_MIN, -1, 0},
        {3, INT32_MAX, -1, 0},
        {3, 46 + 44, 16, 704, 46},  // the last column inside the planes
        {3, 46 + 45, -1, 0, 46},    // the column beyond them
        {3, 47 * 36 + 1, 576, 16, 47},
        {3, 47 * 37 + 1, -1, 0, 47},
        {3, INT32_MAX - 1, -1, 0, INT32_MAX},  // a column far beyond
        {3, INT32_MAX, -1, 0, 15},             // 16 times the row beyond 32 bits
        {2, (1 << 28) - 1, -1, 0, 1 << 28},    // and the column
    };
    for (const Address& a : kAddresses) {
        SCOPED_TRACE(a.address);
        Configure(1, a.picture_structure);
        dec_.mb_width = a.mb_width;
        for (int i = 0; i < 64; ++i) slice_.blocks[0][i] = 5;
        Reconstruct(a.address, kMacroblockPattern, 0);
        const int step = a.picture_structure == 3 ? 1 : 2;
        const int offset = a.picture_structure == 2 ? 1 : 0;
        int64_t changed = 0;
        for (int64_t i = 0; i < size_[0]; ++i) changed += plane(0)[i] != 0;
        if (a.first_line < 0) {
            EXPECT_EQ(0, changed);
            continue;
        }
        EXPECT_EQ(64, changed);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(5, plane(0)[(a.first_line + offset + r * step) * kW + a.column + r]);
    }
}

TEST_F(ReconstructionTest, IntraBlocksAreTransformedAndBiased) {
    for (int cf : {1, 2, 3}) {
        Configure(cf, 3, 1);
        // DC-only blocks: a DC of 8k is k in every sample, plus the bias.
        for (int i = 0; i < dec_.block_count; ++i) slice_.blocks[i][0] = int16_t(8 * (i - 4));
        Reconstruct(46, kMacroblockIntra, 0);
        for (int i = 0; i < dec_.block_count; ++i) {
            const int c = i < 4 ? 0 : 1 + (i & 1);
            const int h = c == 0 ? 8 * (i & 1) : (i & 8);
            const int v = (i >> 1) & 1;
            const int x = (c == 0 || cf == 3 ? 16 : 8) + h;
            const int y = (c == 0 || cf != 1 ? 16 : 8) + 8 * v;
            EXPECT_EQ(128 + i - 4, plane(c)[(y + 7) * L(c) + x + 7]) << "block " << i;
        }
    }
}

// A skipped macroblock (zero blocks) holds exactly its prediction; one in an
// I picture gets no prediction at all.
TEST_F(ReconstructionTest, SkippedMacroblocks) {
    Configure(1, 3, 2);
    std::vector<uint8_t> ref[3];
    for (int c = 0; c < 3; ++c) {
        ref[c].resize(size_t(size_[c]));
        for (size_t i = 0; i < ref[c].size(); ++i) ref[c][i] = uint8_t(i * 7 + c);
    }
    dec_.forward_ref = {ref[0].data(), ref[1].data(), ref[2].data()};
    Reconstruct(46, 0, 0);
    for (int c = 0; c < 3; ++c) {
        const int n = c == 0 ? 16 : 8, x = n, y = n;
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(0, memcmp(&ref[c][size_t((y + j) * L(c) + x)], plane(c) + (y + j) * L(c) + x,
                                size_t(n)));
    }

    Configure(1, 3, 1);
    dec_.forward_ref = {ref[0].data(), ref[1].data(), ref[2].data()};
    memset(plane(0), 33, size_t(size_[0]));
    slice_.coded_blocks = 0;  // as the slice loop leaves it for a skipped macroblock
    Reconstruct(46, 0, 0);
    EXPECT_EQ(size_t(size_[0]), size_t(std::count(plane(0), plane(0) + size_[0], uint8_t{33})));
}

}  // namespace
