// SPDX-License-Identifier: BSD-2-Clause
// Slice start code, slice header and the first macroblock address, read
// through the slice bit window.
#include <gtest/gtest.h>

#include <vector>

#include "picture/mpeg_decoder.h"
#include "slice/slice_decoder.h"
#include "unit/test_records.h"

namespace {

using zrtest::BitWriter;

class SliceStartTest : public ::testing::Test {
protected:
    void Sequence(int width, int height, bool mpeg2, int q_scale_type = 0) {
        const MpegSequenceInfo seq = zrtest::SequenceInfo(width, height);
        const MpegSequenceExtInfo ext = zrtest::SequenceExt(width, height, 1, 1);
        decoder.SetSequence(&seq, mpeg2 ? &ext : nullptr, 0);
        decoder.q_scale_type = q_scale_type;
    }
    // Runs start_of_slice over w's bytes.
    int32_t Start(const BitWriter& w) {
        data = w.bytes();
        data.insert(data.end(), {0, 0, 1, 0xB7});  // what follows the slice
        decoder.picture_data = data.data();
        decoder.picture_length = int32_t(data.size());
        slice.InitialFill(data.data());
        state = SliceState{};
        return slice.start_of_slice(&state);
    }
    CMPEGDecoder decoder;
    CMPEGSliceDec slice{&decoder};
    SliceState state{};
    std::vector<uint8_t> data;
};

TEST_F(SliceStartTest, OnlySliceStartCodesAreAccepted) {
    Sequence(720, 576, true);
    struct Case {
        uint8_t code;
        int32_t result;
    } cases[] = {{0x01, 1}, {0xAF, 1}, {0xB0, -1}, {0xB5, -1}, {0x00, -1}, {0xB7, -1}};
    for (const Case& c : cases) {
        BitWriter w;
        w.StartCode(c.code);
        w.Put(1, 5);  // quantiser_scale_code
        w.Put(0, 1);  // extra_bit_slice
        w.Put(1, 1);  // macroblock_address_increment 1
        EXPECT_EQ(Start(w), c.result) << int(c.code);
        EXPECT_EQ(slice.DecodeSlice(data.data()), c.result == 1 ? 0 : -1);
    }
}

TEST_F(SliceStartTest, QuantiserScaleBySyntaxAndScaleType) {
    struct Case {
        bool mpeg2;
        int q_scale_type;
        uint32_t code;
        int32_t scale;
    } cases[] = {{true, 0, 31, 62}, {true, 1, 31, 112}, {false, 0, 31, 31}, {true, 0, 1, 2},
                 {true, 1, 1, 1},   {false, 1, 1, 1},   {true, 1, 0, 0},    {true, 1, 17, 28}};
    for (const Case& c : cases) {
        Sequence(64, 64, c.mpeg2, c.q_scale_type);
        BitWriter w;
        w.StartCode(0x01);
        w.Put(c.code, 5);
        w.Put(0, 1);
        w.Put(1, 1);
        ASSERT_EQ(Start(w), 1);
        EXPECT_EQ(slice.quantiser_scale, c.scale)
            << c.mpeg2 << " " << c.q_scale_type << " " << c.code;
    }
}

TEST_F(SliceStartTest, VerticalPositionExtensionAboveTwentyEightHundredLines) {
    struct Case {
        int height;
        bool mpeg2;
        bool extension_bits;
    } cases[] = {{2816, true, true}, {2800, true, false}, {2816, false, false}};
    for (const Case& c : cases) {
        Sequence(64, c.height, c.mpeg2);
        BitWriter w;
        w.StartCode(0x03);
        if (c.extension_bits) w.Put(2, 3);  // slice_vertical_position_extension
        w.Put(4, 5);
        w.Put(0, 1);
        w.Put(1, 1);
        ASSERT_EQ(Start(w), 1);
        const int32_t row = c.extension_bits ? 2 * 128 + 3 - 1 : 3 - 1;
        EXPECT_EQ(state.macroblock_address, row * decoder.mb_width) << c.height;
        EXPECT_EQ(slice.quantiser_scale, c.mpeg2 ? 8 : 4);
    }
}

// macroblock_address_increment codes (Table B-1) as first increments.
TEST_F(SliceStartTest, FirstMacroblockAddress) {
    Sequence(720, 576, true);  // mb_width 45
    struct Code {
        uint32_t bits;
        int length;
    };
    struct Case {
        std::vector<Code> codes;
        int32_t address;  // in row 3 (slice_vertical_position 3)
    } cases[] = {
        // clang-format off
        {{{1, 1}}, 90},
        {{{0b0010, 4}}, 94},                      // 5
        {{{0b0011, 4}}, 93},                      // 4
        {{{0b00000011000, 11}}, 90 + 32},         // 33
        {{{0b00000001000, 11}, {1, 1}}, 90 + 33}, // escape + 1 = 34
        {{{0b00000001111, 11}, {0b011, 3}}, 91},  // stuffing, then 2
        {{{0b00000001000, 11}, {0b00000001000, 11}, {0b0000111, 7}}, 90 + 66 + 7},  // 33+33+8
        {{{0b00000011111, 11}}, 90 + 25},         // 26
        {{{0b0000010010, 10}}, 90 + 20},          // 21
        {{{0b0000110, 7}}, 90 + 8},               // 9
        {{{0b00000110, 8}}, 90 + 14},             // 15
        // clang-format on
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.StartCode(0x03);
        w.Put(2, 5);
        w.Put(0, 1);
        for (const Code& code : c.codes) w.Put(code.bits, code.length);
        ASSERT_EQ(Start(w), 1);
        EXPECT_EQ(state.macroblock_address, c.address);
        EXPECT_EQ(state.address_increment, 1);
        EXPECT_EQ(slice.fault_flag, 0);
    }
}

TEST_F(SliceStartTest, InvalidFirstIncrementPrintsTheMessage) {
    Sequence(720, 576, true);
    BitWriter w;
    w.StartCode(0x01);
    w.Put(2, 5);
    w.Put(0, 1);
    w.Put(0, 11);  // eleven zero bits
    w.Put(0xFFFF, 16);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start(w), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_of_slice(): MBAinc unsuccessful\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(slice.fault_flag, 1);
}

TEST_F(SliceStartTest, IntraSliceHeaderAndExtraInformation) {
    Sequence(64, 64, true);
    BitWriter w;
    w.StartCode(0x01);
    w.Put(3, 5);
    w.Put(1, 1);     // intra_slice_flag
    w.Put(1, 1);     // intra_slice
    w.Put(0, 7);     // reserved bits
    w.Put(1, 1);     // extra_bit_slice
    w.Put(0xAA, 8);  // extra_information_slice
    w.Put(1, 1);
    w.Put(0x55, 8);
    w.Put(0, 1);      // extra_bit_slice
    w.Put(0b010, 3);  // increment 3
    w.Put(0xFF, 8);
    ASSERT_EQ(Start(w), 1);
    // 32 start code + 5 + 28 header bits + 3 increment bits.
    EXPECT_EQ(slice.BitPosition(), 32 + 5 + 28 + 3);
    EXPECT_EQ(state.macroblock_address, 2);
}

TEST_F(SliceStartTest, WindowAfterTheStartCode) {
    Sequence(64, 64, true);
    const std::vector<uint8_t> bytes = {0, 0, 1, 1, 0xDE, 0xAD, 0xBE, 0xEF, 0x42};
    decoder.picture_data = bytes.data();
    decoder.picture_length = int32_t(bytes.size());
    slice.InitialFill(bytes.data());
    EXPECT_EQ(slice.bit_window, 0x00000101u);
    slice.SkipStartCode();
    EXPECT_EQ(slice.bit_count, 32);
    EXPECT_EQ(slice.bit_window, 0xDEADBEEFu);
    slice.FlushBits(8);
    slice.FlushBits(24);
    // Past the end the window reads zeros, and never loads a byte beyond it.
    EXPECT_EQ(slice.bit_window, 0x42000000u);
    EXPECT_EQ(slice.next_byte, bytes.data() + bytes.size());
}

TEST_F(SliceStartTest, StartCodeInTheLastBytesReadsZerosBeyond) {
    Sequence(64, 64, true);
    const std::vector<uint8_t> bytes = {0, 0, 1};
    decoder.picture_data = bytes.data();
    decoder.picture_length = 3;
    EXPECT_EQ(slice.DecodeSlice(bytes.data()), -1);  // 00 00 01 00: not a slice
}

}  // namespace
