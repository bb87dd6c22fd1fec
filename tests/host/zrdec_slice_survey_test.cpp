// SPDX-License-Identifier: BSD-2-Clause
// The host's look at a picture's slices before decoding: the macroblock rows
// they start in (with slice_vertical_position_extension above 2800 lines,
// field and interlaced frame pictures, MPEG-1 slices that run over rows,
// rows the profile lets slices leave out) and slice headers that cannot be
// right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/decode/slice_survey.h"
#include "support/bitstream_writer.h"

namespace {

// One slice as the test writes it.
struct SliceSpec {
    int row;                  // macroblock row, from 0
    int quantiser = 8;        // quantiser_scale_code
    bool intra_flag = false;  // MPEG-2 intra_slice_flag (then intra_slice, reserved bits)
    int extra_bytes = 0;      // extra_information_slice bytes
    bool macroblock = true;   // false: zeros follow the header
};

std::vector<uint8_t> Picture(const zrdec::PictureShape& shape,
                             const std::vector<SliceSpec>& slices) {
    zrtest::BitWriter w;
    w.StartCode(0x00);
    w.Put(0x12345, 20);  // stands in for the picture header
    for (const SliceSpec& s : slices) {
        const bool extension = shape.mpeg2 && shape.height > 2800;
        w.StartCode(static_cast<uint8_t>(extension ? (s.row & 127) + 1 : s.row + 1));
        if (extension) w.Put(static_cast<uint32_t>(s.row >> 7), 3);
        w.Put(static_cast<uint32_t>(s.quantiser), 5);
        if (s.intra_flag)
            w.Put(0x180, 9);  // intra_slice_flag 1, intra_slice 1, reserved_bits 0000000
        for (int i = 0; i < s.extra_bytes; ++i)
            w.Put(0x1A5, 9);  // extra_bit_slice 1, 8 bits of extra information
        w.Put(0, 1);          // extra_bit_slice 0
        if (s.macroblock)
            w.Put(0xB6, 8);  // macroblock_address_increment 1, then anything
        else
            w.Put(0, 16);
    }
    w.AlignZero();
    return w.Bytes();
}

std::vector<SliceSpec> AllRows(int rows) {
    std::vector<SliceSpec> slices;
    for (int row = 0; row < rows; ++row) slices.push_back({row});
    return slices;
}

TEST(ZrdecSliceSurvey, MacroblockRowsOfEachPictureKind) {
    const struct {
        int height;
        bool mpeg2, progressive;
        int structure;
        int rows;
    } kCases[] = {
        {576, true, true, 3, 36}, {100, true, true, 3, 7},
        {100, true, false, 3, 8},  // interlaced frame: an even number of rows
        {100, true, false, 1, 4}, {100, true, false, 2, 4},
        {100, false, true, 3, 7}, {2900, true, true, 3, 182},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(zrdec::MacroblockRows(c.height, c.mpeg2, c.progressive, c.structure), c.rows);
    }
}

// profile_and_level_indication: the High and 4:2:2 profiles, at any of
// their levels, let slices leave rows out; the others, the escaped codes of
// other profiles and reserved codes do not.
TEST(ZrdecSliceSurvey, ProfilesWhoseSlicesMayLeaveRowsOut) {
    const struct {
        uint8_t indication;
        bool cover;
    } kCases[] = {
        {0x14, false}, {0x16, false}, {0x18, false},  // High at High, High 1440, Main
        {0x82, false}, {0x85, false},                 // 4:2:2 at High, Main
        {0x24, true},  {0x36, true},  {0x44, true},  {0x48, true},
        {0x4A, true},  {0x58, true},  // Spatial, SNR, Main, Simple
        {0x8A, true},  {0x8E, true},  {0x80, true},  {0x81, true},
        {0x00, true},  {0x68, true},  {0x78, true},  // reserved
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.indication));
        EXPECT_EQ(zrdec::SlicesCoverPicture(c.indication), c.cover);
    }
}

TEST(ZrdecSliceSurvey, FindsMissingRowsAndBadSliceHeaders) {
    const zrdec::PictureShape mpeg2{576, true, true, 3};
    const zrdec::PictureShape field{576, true, false, 1};
    const zrdec::PictureShape tall{2900, true, true, 3};
    const zrdec::PictureShape mpeg1{240, false, true, 3};
    // The 4:2:2 and High profiles let slices leave rows out: not damage.
    const zrdec::PictureShape gaps{576, true, true, 3, false};
    const zrdec::PictureShape mpeg1_gaps{240, false, true, 3, false};  // no profile in MPEG-1
    auto without = [](std::vector<SliceSpec> s, size_t i) {
        s.erase(s.begin() + static_cast<long>(i));
        return s;
    };
    auto changed = [](std::vector<SliceSpec> s, size_t i, SliceSpec to) {
        s[i] = to;
        return s;
    };
    std::vector<SliceSpec> two_per_row = AllRows(36);
    for (int row = 0; row < 36; ++row) two_per_row.push_back({row});
    const struct {
        const char* name;
        zrdec::PictureShape shape;
        std::vector<SliceSpec> slices;
        int missing, first_missing, bad;
        const char* what;  // in Describe, or null
        int uncoded = 0;   // rows left without a slice where that is allowed
    } kCases[] = {
        {"whole", mpeg2, AllRows(36), 0, -1, 0, nullptr},
        {"two slices a row", mpeg2, two_per_row, 0, -1, 0, nullptr},
        {"intra slice and extra information", mpeg2, changed(AllRows(36), 5, {5, 8, true, 2}), 0,
         -1, 0, nullptr},
        {"row 0 lost", mpeg2, without(AllRows(36), 0), 1, 0, 0, "macroblock row 0 of 36"},
        {"last row lost", mpeg2, without(AllRows(36), 35), 1, 35, 0, "macroblock row 35"},
        {"rows 10 to 35 lost", mpeg2, AllRows(10), 26, 10, 0, "26 macroblock rows (the first 10)"},
        {"quantiser_scale_code 0", mpeg2, changed(AllRows(36), 7, {7, 0}), 0, -1, 1,
         "quantiser_scale_code 0"},
        {"zeros after the header", mpeg2, changed(AllRows(36), 7, {7, 8, false, 0, false}), 0, -1,
         1, "no macroblock follows its header"},
        {"row below the picture", mpeg2, changed(AllRows(36), 35, {40}), 1, 35, 1,
         "below the picture"},
        {"field picture", field, AllRows(18), 0, -1, 0, nullptr},
        {"field picture, a row lost", field, without(AllRows(18), 17), 1, 17, 0, "of 18"},
        // Rows 128 and over are told by slice_vertical_position_extension.
        {"over 2800 lines", tall, AllRows(182), 0, -1, 0, nullptr},
        {"over 2800 lines, row 130 lost", tall, without(AllRows(182), 130), 1, 130, 0,
         "macroblock row 130 of 182"},
        // One MPEG-1 slice may cover the picture; rows above the first are lost.
        {"MPEG-1, one slice", mpeg1, {{0}}, 0, -1, 0, nullptr},
        {"MPEG-1, starting at row 3", mpeg1, {{3}, {9}}, 3, 0, 0, "3 macroblock rows"},
        {"MPEG-1, extra information", mpeg1, {{0, 8, false, 3}}, 0, -1, 0, nullptr},
        {"no slice at all", mpeg1, {}, 15, 0, 0, "15 macroblock rows (the first 0) of 15"},
        {"rows without a slice, allowed", gaps, without(without(AllRows(36), 35), 0), 0, -1, 0,
         nullptr, 2},
        {"rows allowed out, a bad slice", gaps, changed(AllRows(10), 7, {7, 0}), 0, -1, 1,
         "quantiser_scale_code 0", 26},
        {"MPEG-1 ignores the shape's profile", mpeg1_gaps, {{3}}, 3, 0, 0, "3 macroblock rows"},
    };
    zrdec::SliceSurveyor surveyor;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Picture(c.shape, c.slices);
        const zrdec::SliceSurvey& s = surveyor.Survey(bytes.data(), bytes.size(), c.shape);
        EXPECT_EQ(s.slices, static_cast<int>(c.slices.size()));
        EXPECT_EQ(s.missing_rows, c.missing);
        EXPECT_EQ(s.first_missing, c.first_missing);
        EXPECT_EQ(s.bad_slices, c.bad);
        EXPECT_EQ(s.uncoded_rows, c.uncoded);
        EXPECT_EQ(s.damaged(), c.what != nullptr);
        if (c.what) {
            EXPECT_NE(s.Describe(0).find(c.what), std::string::npos) << s.Describe(0);
        }
    }
}

// A picture cut inside a slice header, at every byte: never read past the
// end, and a slice whose header is not all there is bad.
TEST(ZrdecSliceSurvey, CutPicturesStayInsideTheirBytes) {
    const zrdec::PictureShape tall{2900, true, true, 3};
    const std::vector<uint8_t> whole = Picture(tall, {{130, 8, true, 3}});
    zrdec::SliceSurveyor surveyor;
    // From the first byte of the slice header (its start code is bytes 7
    // to 10).
    for (size_t n = 12; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const zrdec::SliceSurvey& s = surveyor.Survey(cut.data(), cut.size(), tall);
        EXPECT_EQ(s.bad_slices, 1);
    }
    EXPECT_EQ(surveyor.Survey(whole.data(), whole.size(), tall).bad_slices, 0);
}

}  // namespace
