// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "picture/mpeg_decoder.h"
#include "unit/test_records.h"

namespace {

struct GeometryCase {
    const char* name;
    int width, height;
    int mpeg2;  // 0: no extension record
    int chroma_format, progressive;
    int mb_width, mb_height, coded_width, coded_height;
    int chroma_width, chroma_height, block_count, stored_chroma_format;
};

const GeometryCase kCases[] = {
    {"576i", 720, 576, 1, 1, 0, 45, 36, 720, 592, 360, 296, 6, 1},
    {"480i", 720, 480, 1, 1, 0, 45, 30, 720, 496, 360, 248, 6, 1},
    {"1080i", 1920, 1080, 1, 1, 0, 120, 68, 1920, 1136, 960, 568, 6, 1},
    {"1080p", 1920, 1080, 1, 1, 1, 120, 68, 1920, 1136, 960, 568, 6, 1},
    {"1080i 4:2:2", 1920, 1080, 1, 2, 0, 120, 68, 1920, 1136, 960, 1136, 8, 2},
    {"1088p", 1920, 1088, 1, 1, 1, 120, 68, 1920, 1104, 960, 552, 6, 1},
    {"720p", 1280, 720, 1, 1, 1, 80, 45, 1280, 736, 640, 368, 6, 1},
    {"MPEG-1 SIF", 352, 240, 0, 1, 0, 22, 15, 352, 256, 176, 128, 6, 1},
    {"MPEG-1 1080", 1920, 1080, 0, 1, 0, 120, 68, 1920, 1136, 960, 568, 6, 1},
    {"1090i", 1920, 1090, 1, 1, 0, 120, 70, 1920, 1136, 960, 568, 6, 1},
    {"4:4:4", 64, 48, 1, 3, 1, 4, 3, 64, 64, 64, 64, 12, 3},
    {"reserved chroma", 64, 48, 1, 0, 1, 4, 3, 64, 64, 32, 64, 0, 0},
    {"12x12", 12, 12, 1, 1, 1, 1, 1, 16, 32, 8, 16, 6, 1},
    {"very wide", 16368, 16, 1, 1, 1, 1023, 1, 16368, 32, 8184, 16, 6, 1},
    {"size extension", 4096 + 8, 4096 * 2 + 16, 1, 1, 1, 257, 513, 4112, 8224, 2056, 4112, 6, 1},
};

TEST(Geometry, DerivedSizes) {
    CMPEGDecoder d;
    for (const GeometryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const MpegSequenceInfo seq = zrtest::SequenceInfo(c.width, c.height);
        const MpegSequenceExtInfo ext =
            zrtest::SequenceExt(c.width, c.height, c.chroma_format, c.progressive);
        d.SetSequence(&seq, c.mpeg2 ? &ext : nullptr, 0);
        EXPECT_EQ(d.horizontal_size, c.width);
        EXPECT_EQ(d.vertical_size, c.height);
        EXPECT_EQ(d.mb_width, c.mb_width);
        EXPECT_EQ(d.mb_height, c.mb_height);
        EXPECT_EQ(d.coded_width, c.coded_width);
        EXPECT_EQ(d.coded_height, c.coded_height);
        EXPECT_EQ(d.ComputeCodedHeight(), c.coded_height);
        EXPECT_EQ(d.chroma_width, c.chroma_width);
        EXPECT_EQ(d.chroma_height, c.chroma_height);
        EXPECT_EQ(d.block_count, c.block_count);
        EXPECT_EQ(d.chroma_format, c.stored_chroma_format);
        EXPECT_EQ(d.is_mpeg2, c.mpeg2);
    }
}

TEST(Geometry, UpperBitsOfTheSizeFieldsAreIgnored) {
    CMPEGDecoder d;
    MpegSequenceInfo seq = zrtest::SequenceInfo(720, 576);
    seq.horizontal_size_value |= 0xF000;
    seq.vertical_size_value |= 0x5000;
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(720, 576, 1, 0);
    d.SetSequence(&seq, &ext, 0);
    EXPECT_EQ(d.horizontal_size, 720);
    EXPECT_EQ(d.vertical_size, 576);
}

// Planes whose byte size does not fit a signed 32-bit value make the sequence
// unusable: every size is 0 and nothing is decoded.
TEST(Geometry, PlanesBeyondThirtyTwoBitsAreRefused) {
    struct Case {
        int hx, vx, chroma_format;
        bool usable;
    } cases[] = {
        {255, 255, 1, false},  // 2^20 x 2^20
        {15, 7, 3, false},     // 65535 x 32767 4:4:4, luma alone is 2^31
        {3, 3, 1, true},       // 16383 x 16383 fits
    };
    CMPEGDecoder d;
    for (const Case& c : cases) {
        MpegSequenceInfo seq = zrtest::SequenceInfo(0xFFF, 0xFFF);
        MpegSequenceExtInfo ext = zrtest::SequenceExt(0, 0, c.chroma_format, 1);
        ext.horizontal_size_extension = uint8_t(c.hx);
        ext.vertical_size_extension = uint8_t(c.vx);
        d.SetSequence(&seq, &ext, 0);
        const int64_t luma = int64_t(d.coded_width) * d.coded_height;
        EXPECT_LE(luma, INT32_MAX);
        if (c.usable) {
            EXPECT_EQ(d.horizontal_size, (c.hx << 12) | 0xFFF);
            EXPECT_GT(d.mb_width, 0);
        } else {
            EXPECT_EQ(d.horizontal_size, 0);
            EXPECT_EQ(d.vertical_size, 0);
            EXPECT_EQ(d.mb_width, 0);
            EXPECT_EQ(d.coded_width, 0);
            EXPECT_EQ(d.coded_height, 0);
            EXPECT_EQ(d.chroma_width * d.chroma_height, 0);
        }
    }
}

TEST(PictureParameters, MappingAndMpeg1Defaults) {
    CMPEGDecoder d;
    const MpegSequenceInfo seq = zrtest::SequenceInfo(720, 576);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(720, 576, 1, 0);
    d.SetSequence(&seq, &ext, 0);
    d.picture_header_info.picture_coding_type = 5;
    d.picture_coding_ext_info.picture_structure = 0;
    d.picture_coding_ext_info.concealment_motion_vectors = 7;
    d.picture_coding_ext_info.frame_pred_frame_dct = 0;
    d.picture_coding_ext_info.q_scale_type = 1;
    d.picture_coding_ext_info.f_code[1][0] = 9;
    d.SetPictureParameters();
    EXPECT_EQ(d.picture_coding_type, 0);
    EXPECT_EQ(d.picture_structure, 0);
    EXPECT_EQ(d.concealment_motion_vectors, 1);
    EXPECT_EQ(d.frame_pred_frame_dct, 0);
    EXPECT_EQ(d.q_scale_type, 1);
    EXPECT_EQ(d.f_code[1][0], 9);

    // The same records under an MPEG-1 sequence give the fixed MPEG-1 values.
    d.SetSequence(&seq, nullptr, 0);
    d.picture_header_info.picture_coding_type = 4;
    d.SetPictureParameters();
    EXPECT_EQ(d.picture_coding_type, 4);
    EXPECT_EQ(d.picture_structure, 3);
    EXPECT_EQ(d.concealment_motion_vectors, 0);
    EXPECT_EQ(d.frame_pred_frame_dct, 1);
    EXPECT_EQ(d.q_scale_type, 0);
    EXPECT_EQ(d.progressive_frame, 1);
    EXPECT_EQ(d.f_code[1][0], 0);
}

TEST(PictureParameters, PreparePictureWidensMatricesAndTakesMpeg1Vectors) {
    CMPEGDecoder d;
    const MpegSequenceInfo seq = zrtest::SequenceInfo(352, 240);
    d.SetSequence(&seq, nullptr, 0);
    for (int i = 0; i < 64; ++i) {
        d.quant_matrix_ext_info.intra_quantiser_matrix[i] = uint8_t(i + 1);
        d.quant_matrix_ext_info.chroma_non_intra_quantiser_matrix[i] = uint8_t(255 - i);
    }
    d.picture_header_info.forward_f_code = 7;
    d.picture_header_info.full_pel_backward_vector = 1;
    d.PreparePicture();
    EXPECT_EQ(d.intra_matrix[0], 1);
    EXPECT_EQ(d.intra_matrix[63], 64);
    EXPECT_EQ(d.chroma_non_intra_matrix[0], 255);
    EXPECT_EQ(d.non_intra_matrix[5], 16);
    EXPECT_EQ(d.forward_f_code, 7);
    EXPECT_EQ(d.full_pel_backward_vector, 1);
}

}  // namespace
