// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "slice/coding_tables.h"
#include "unit/test_records.h"

namespace {

using zrtest::BitWriter;

// Writes picture headers bit by bit, has a CZrMpegKernelDecoder parse them, and checks both its
// public records and the working state behind mpeg_decoder. The fixture gives each test a fresh
// decoder with a 64x64 sequence set before the first parse; a test that needs another sequence
// calls SetSequence again. State carries over between pictures, so some tests parse twice and look
// through an earlier reference at what was kept, cleared or reset.
class PictureHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
        const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 64, 1, 1);
        decoder.SetSequence(&seq, &ext, 0);
    }
    void Parse(const BitWriter& w) {
        ASSERT_EQ(decoder.ParsePictureHeader(w.bytes().data(), uint32_t(w.bytes().size())), 1);
    }
    // Writes the 64 bytes base to base + 63 in stream order, so a value tells its scan position;
    // base 100 ends at 163, and a base above 192 would no longer fit eight bits.
    static void Matrix(BitWriter* w, int base) {
        for (int i = 0; i < 64; ++i) w->Put(uint32_t(base + i), 8);
    }
    CZrMpegKernelDecoder decoder;
};

TEST_F(PictureHeaderTest, CodingExtensionFieldsReachTheDecoder) {
    BitWriter w;
    zrtest::PictureHeader(&w, 3, 7);
    zrtest::CodingExt e;
    // Four different codes, so that a swapped index shows: entry 0 goes to f_code[0][0] and entry
    // 3, the value 4, to f_code[1][1].
    e.f_code[0] = 1;
    e.f_code[1] = 2;
    e.f_code[2] = 3;
    e.f_code[3] = 4;
    e.intra_dc_precision = 2;
    e.picture_structure = 2;
    e.top_field_first = 1;
    e.q_scale_type = 1;
    e.alternate_scan = 1;
    e.progressive_frame = 0;
    zrtest::PictureCodingExtension(&w, e);
    w.StartCode(0x01);
    Parse(w);
    const CMPEGDecoder& d = *decoder.mpeg_decoder;
    EXPECT_EQ(d.picture_coding_type, 3);
    EXPECT_EQ(d.picture_header_info.backward_f_code, 7);
    EXPECT_EQ(d.f_code[0][0], 1);
    EXPECT_EQ(d.f_code[1][1], 4);
    EXPECT_EQ(d.intra_dc_precision, 2);
    EXPECT_EQ(d.picture_structure, 2);
    EXPECT_EQ(d.q_scale_type, 1);
    EXPECT_EQ(d.alternate_scan, 1);
    EXPECT_EQ(d.progressive_frame, 0);
    EXPECT_EQ(d.picture_coding_ext_info.top_field_first, 1);

    // An I picture keeps the vector fields of the B picture before it.
    BitWriter i;
    // A header of type 1 has no f_code bits, so the 7s checked below can only be left from the
    // first parse.
    zrtest::PictureHeader(&i, 1);
    zrtest::PictureCodingExtension(&i, zrtest::CodingExt());
    Parse(i);
    EXPECT_EQ(d.picture_header_info.forward_f_code, 7);
    EXPECT_EQ(d.picture_header_info.backward_f_code, 7);
}

TEST_F(PictureHeaderTest, QuantMatrixExtensionRightAfterTheCodingExtension) {
    BitWriter w;
    zrtest::PictureHeader(&w, 1);
    zrtest::PictureCodingExtension(&w, zrtest::CodingExt());
    w.StartCode(0xB5);
    w.Put(3, 4);
    w.Put(1, 1);
    Matrix(&w, 1);  // intra: 1, 2, 3 ... in zigzag order
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);
    Matrix(&w, 100);  // chroma non-intra
    w.StartCode(0x01);
    Parse(w);
    const MpegQuantMatrixExtInfo& q = decoder.mpeg_decoder->quant_matrix_ext_info;
    EXPECT_EQ(q.load_intra_quantiser_matrix, 1);
    EXPECT_EQ(q.load_non_intra_quantiser_matrix, 0);
    EXPECT_EQ(q.load_chroma_non_intra_quantiser_matrix, 1);
    // Zigzag placement: value 1 at 0, 2 at 1, 3 at 8, 4 at 16.
    EXPECT_EQ(q.intra_quantiser_matrix[0], 1);
    EXPECT_EQ(q.intra_quantiser_matrix[1], 2);
    EXPECT_EQ(q.intra_quantiser_matrix[8], 3);
    EXPECT_EQ(q.intra_quantiser_matrix[16], 4);
    // The chroma intra matrix was not sent, yet it follows the loaded intra matrix; the non-intra
    // one stays at its default of 16.
    EXPECT_EQ(q.chroma_intra_quantiser_matrix[8], 3);
    EXPECT_EQ(q.non_intra_quantiser_matrix[0], 16);
    EXPECT_EQ(q.chroma_non_intra_quantiser_matrix[ScanTables[0][63]], 163);

    // The next picture without an extension keeps the matrices, clears the flags.
    BitWriter next;
    zrtest::PictureHeader(&next, 1);
    zrtest::PictureCodingExtension(&next, zrtest::CodingExt());
    next.StartCode(0x01);
    Parse(next);
    EXPECT_EQ(q.load_intra_quantiser_matrix, 0);
    EXPECT_EQ(q.intra_quantiser_matrix[8], 3);

    // SetSequence restores the defaults.
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 64, 1, 1);
    decoder.SetSequence(&seq, &ext, 0);
    // Parses the same bytes again: they carry no matrix, so a 3 still at index 8 would mean that
    // the loaded one outlived SetSequence.
    Parse(next);
    EXPECT_EQ(q.intra_quantiser_matrix[8], 16);
    EXPECT_EQ(q.chroma_non_intra_quantiser_matrix[0], 16);
}

// A matrix extension counts only when it directly follows the coding extension; with user data in
// between the parse still succeeds but leaves the matrices alone.
TEST_F(PictureHeaderTest, QuantMatrixExtensionAfterUserDataIsNotSeen) {
    BitWriter w;
    zrtest::PictureHeader(&w, 1);
    zrtest::PictureCodingExtension(&w, zrtest::CodingExt());
    w.StartCode(0xB2);  // user data
    w.Put(0x55AA, 16);
    w.StartCode(0xB5);
    w.Put(3, 4);
    w.Put(1, 1);
    Matrix(&w, 1);
    w.Put(0, 3);
    Parse(w);
    const MpegQuantMatrixExtInfo& q = decoder.mpeg_decoder->quant_matrix_ext_info;
    EXPECT_EQ(q.load_intra_quantiser_matrix, 0);
    EXPECT_EQ(q.intra_quantiser_matrix[1], 16);  // default matrix
}

TEST_F(PictureHeaderTest, TruncatedPictureStoresAllOnes) {
    const uint8_t start_code_only[] = {0, 0, 1, 0};
    // Four bytes hold the start code and nothing else. Missing fields do not fail the call: they
    // are stored as all ones over the full width of the member, so the ten-bit temporal_reference
    // reads 65535, not 1023.
    ASSERT_EQ(decoder.ParsePictureHeader(start_code_only, 4), 1);
    EXPECT_EQ(decoder.picture_header_info.picture_coding_type, 255);
    EXPECT_EQ(decoder.picture_header_info.temporal_reference, 65535);
    EXPECT_EQ(decoder.picture_coding_ext_info.picture_structure, 255);
    EXPECT_EQ(decoder.picture_coding_ext_info.top_field_first, 255);
    // The load flag is the exception: it stays 0, so no matrix is taken from data that is not
    // there.
    EXPECT_EQ(decoder.quant_matrix_ext_info.load_intra_quantiser_matrix, 0);
    EXPECT_EQ(decoder.mpeg_decoder->picture_coding_type, 0);  // reserved value
    EXPECT_EQ(decoder.mpeg_decoder->picture_structure, 0);
}

TEST_F(PictureHeaderTest, NullAddressChangesNothing) {
    decoder.picture_header_info.temporal_reference = 77;
    // The size is not zero, so the null address alone makes the call return 0, and the marker 77
    // must survive it.
    EXPECT_EQ(decoder.ParsePictureHeader(nullptr, 100), 0);
    EXPECT_EQ(decoder.picture_header_info.temporal_reference, 77);
}

TEST_F(PictureHeaderTest, Mpeg1ReadsOnlyThePictureHeader) {
    const MpegSequenceInfo seq = zrtest::SequenceInfo(352, 240);
    decoder.SetSequence(&seq, nullptr, 0);
    // Planted so that a parse of the extension bytes below would show by overwriting it.
    decoder.picture_coding_ext_info.intra_dc_precision = 3;
    BitWriter w;
    zrtest::PictureHeader(&w, 2, 5);
    // extra_information_picture bytes before the closing bit
    w.AlignZero();
    zrtest::PictureCodingExtension(&w, zrtest::CodingExt());
    Parse(w);
    EXPECT_EQ(decoder.picture_header_info.forward_f_code, 5);
    EXPECT_EQ(decoder.picture_coding_ext_info.intra_dc_precision, 3);  // untouched
    EXPECT_EQ(decoder.mpeg_decoder->intra_dc_precision, 0);
}

TEST(PictureHeaderExtraInformation, SkipsExtraBytes) {
    CZrMpegKernelDecoder decoder;
    const MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 64, 1, 1);
    decoder.SetSequence(&seq, &ext, 0);
    BitWriter w;
    w.StartCode(0x00);
    w.Put(0, 10);
    w.Put(1, 3);
    w.Put(0, 16);
    // Each extra byte comes behind a 1 bit, and the 0 bit after the loop ends the list: 3 * 9 + 1
    // = 28 bits to step over before the extension.
    for (int i = 0; i < 3; ++i) {
        w.Put(1, 1);
        w.Put(0xAB, 8);
    }
    w.Put(0, 1);
    zrtest::CodingExt e;
    e.intra_dc_precision = 1;
    zrtest::PictureCodingExtension(&w, e);
    ASSERT_EQ(decoder.ParsePictureHeader(w.bytes().data(), uint32_t(w.bytes().size())), 1);
    EXPECT_EQ(decoder.mpeg_decoder->intra_dc_precision, 1);
}

}  // namespace
