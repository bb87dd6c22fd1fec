// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "unit/test_records.h"

namespace {

// A frame store of the decoder's reported sizes.
struct FrameStore {
    // The sizes are read once, here, so SetSequence has to come first. After a sequence of another
    // size a new store is needed; SubstitutePlanesGrowAndAreReused builds one after each change.
    explicit FrameStore(IZrKernelDecoder* decoder) {
        int32_t sizes[3];
        decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
        for (int p = 0; p < 3; ++p) {
            // The extra byte keeps the request above zero when a reported size is 0. It lies
            // outside the picture and the fill below leaves it out.
            planes[p] = static_cast<uint8_t*>(zr::AlignedMalloc(size_t(sizes[p]) + 1, 64));
            memset(planes[p], 0x55, size_t(sizes[p]));
        }
        // The record only borrows the planes, so a decoder given it may write through it no longer
        // than this store lives.
        record = FramePlanes{planes[0], planes[1], planes[2]};
    }
    ~FrameStore() {
        for (uint8_t* p : planes) zr::AlignedFree(p);
    }
    uint8_t* planes[3];
    FramePlanes record;
};

// Builds just a picture header and its coding extension, with no slices. DecodePicture then
// updates its references, field pairing and current frame, but there are no macroblocks to write.
// Type 1 is I, 2 is P and 3 is B; structure 1 is a top field, 2 a bottom field and 3 a frame.
std::vector<uint8_t> Picture(int type, int picture_structure = 3) {
    zrtest::BitWriter w;
    zrtest::PictureHeader(&w, type);
    zrtest::CodingExt e;
    e.picture_structure = picture_structure;
    zrtest::PictureCodingExtension(&w, e);
    return w.bytes();
}

// The caller owns the one reference and ends with Release. Both records are locals that die on
// return, so the decoder has to keep its own copy of whatever it needs from them.
CZrMpegKernelDecoder* Mpeg2Decoder(int width, int height, int chroma_format = 1) {
    auto* d = new CZrMpegKernelDecoder;
    const MpegSequenceInfo seq = zrtest::SequenceInfo(width, height);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(width, height, chroma_format, 0);
    d->SetSequence(&seq, &ext, 0);
    return d;
}

TEST(KernelDecoder, QueriesAfterConstructionAndMpeg1Sequence) {
    // A local decoder is destroyed at the end of its scope, so it must not be given a Release as
    // the heap ones from Mpeg2Decoder are.
    CZrMpegKernelDecoder d;
    EXPECT_EQ(d.GetChromaFormat(), 3);
    EXPECT_EQ(d.GetFieldOrder(), 1);
    EXPECT_EQ(d.IsWiderThan720(), 0);
    EXPECT_EQ(d.GetWidth(), 0);
    EXPECT_EQ(d.GetHeight(), 0);
    // Starting from -1 shows that zeros were really written, and the OR below is 0 only if all
    // three sizes are.
    int32_t sizes[3] = {-1, -1, -1};
    d.GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    EXPECT_EQ(sizes[0] | sizes[1] | sizes[2], 0);

    const MpegSequenceInfo seq = zrtest::SequenceInfo(352, 240);
    // The null extension is what marks the sequence as MPEG-1. Both queries then change their
    // answer, format from 3 to 2 and field order from 1 to 2.
    d.SetSequence(&seq, nullptr, 0);
    EXPECT_EQ(d.GetChromaFormat(), 2);
    EXPECT_EQ(d.GetFieldOrder(), 2);
    d.GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    // 240 lines are already 15 whole macroblock rows, yet 256 are expected: the height goes up to
    // a multiple of 32, which makes 16 rows. Chroma halves both padded dimensions, giving 176 x
    // 128.
    EXPECT_EQ(sizes[0], 352 * 256);
    EXPECT_EQ(sizes[1], 176 * 128);
    EXPECT_EQ(sizes[2], 176 * 128);
}

TEST(KernelDecoder, ChromaFormatAndWidthQueries) {
    // The returned format is a code of its own, not the stream's value: 1, 2 and 3 become 3, 1 and
    // 0, and the invalid 0 becomes -1. Widths 720 and 721 sit on either side of the limit, so 720
    // itself does not count as wider.
    struct Case {
        int width, chroma_format, expected_format, wider;
    } cases[] = {{720, 1, 3, 0}, {721, 2, 1, 1}, {64, 3, 0, 0}, {64, 0, -1, 0}};
    for (const Case& c : cases) {
        CZrMpegKernelDecoder* d = Mpeg2Decoder(c.width, 64, c.chroma_format);
        EXPECT_EQ(d->GetChromaFormat(), c.expected_format) << c.chroma_format;
        EXPECT_EQ(d->IsWiderThan720(), c.wider) << c.width;
        EXPECT_EQ(d->GetWidth(), c.width);
        d->Release();
    }
}

TEST(KernelDecoder, FieldOrderOfTheLastPicture) {
    CZrMpegKernelDecoder* d = Mpeg2Decoder(64, 64);
    // For an interlaced frame the result is the inverse of top_field_first. A single field gives 0
    // whatever that flag says, as the third and fourth cases show with 0 and 1, and a progressive
    // frame gives 2 even with the flag set.
    struct Case {
        int structure, top_field_first, progressive_frame, expected;
    } cases[] = {{3, 1, 0, 0}, {3, 0, 0, 1}, {1, 0, 0, 0}, {2, 1, 0, 0}, {3, 1, 1, 2}};
    for (const Case& c : cases) {
        zrtest::BitWriter w;
        zrtest::PictureHeader(&w, 1);
        zrtest::CodingExt e;
        e.picture_structure = c.structure;
        e.top_field_first = c.top_field_first;
        e.progressive_frame = c.progressive_frame;
        zrtest::PictureCodingExtension(&w, e);
        // Parsing the header alone is enough to update the field order; no output planes are
        // involved.
        ASSERT_EQ(d->ParsePictureHeader(w.bytes().data(), uint32_t(w.bytes().size())), 1);
        EXPECT_EQ(d->GetFieldOrder(), c.expected);
    }
    d->Release();
}

TEST(KernelDecoder, SequenceMatricesAndLoadFlags) {
    CZrMpegKernelDecoder d;
    MpegSequenceInfo seq = zrtest::SequenceInfo(64, 64);
    const MpegSequenceExtInfo ext = zrtest::SequenceExt(64, 64, 1, 0);
    // 99 and 77 occur in neither default matrix, so each value read back tells whether the record
    // or the default was used.
    memset(seq.intra_quantiser_matrix, 99, 64);
    memset(seq.non_intra_quantiser_matrix, 77, 64);
    seq.load_intra_quantiser_matrix = 2;  // only 1 loads
    seq.load_non_intra_quantiser_matrix = 1;
    d.SetSequence(&seq, &ext, 0);
    // The record's 99s are ignored, and 8 and 83 are the first and last entries of the default
    // intra matrix.
    EXPECT_EQ(d.quant_matrix_ext_info.intra_quantiser_matrix[0], 8);
    EXPECT_EQ(d.quant_matrix_ext_info.intra_quantiser_matrix[63], 83);
    EXPECT_EQ(d.quant_matrix_ext_info.non_intra_quantiser_matrix[10], 77);
    // The sequence record has no chroma matrices, so the loaded luma matrix has to reach the
    // chroma one as well.
    EXPECT_EQ(d.quant_matrix_ext_info.chroma_non_intra_quantiser_matrix[10], 77);

    // An MPEG-1 record after an MPEG-2 one leaves the old extension in place.
    const MpegSequenceInfo mpeg1 = zrtest::SequenceInfo(32, 32);
    d.SetSequence(&mpeg1, nullptr, 0);
    EXPECT_EQ(d.sequence_ext_info.extension_start_code, 0x1B5u);
    // As the old extension record stays behind, this flag, and not the record's start code, tells
    // which kind of sequence is active.
    EXPECT_EQ(d.mpeg_decoder->is_mpeg2, 0);
    // The 77s from the earlier sequence must not survive: a sequence that loads no matrix goes
    // back to the flat default of 16.
    EXPECT_EQ(d.quant_matrix_ext_info.non_intra_quantiser_matrix[10], 16);
}

TEST(KernelDecoder, ReferenceChoiceByPictureType) {
    CZrMpegKernelDecoder* d = Mpeg2Decoder(48, 32);
    FrameStore out(d), fwd(d), bwd(d);
    // A live view into the decoder, so each check below sees the state left by the latest
    // DecodePicture. It must not be used after Release.
    const CMPEGDecoder& m = *d->mpeg_decoder;

    std::vector<uint8_t> i = Picture(1);
    ASSERT_EQ(d->DecodePicture(i.data(), uint32_t(i.size()), &out.record, &fwd.record, &bwd.record),
              1);
    EXPECT_EQ(m.forward_ref.y, nullptr);
    EXPECT_EQ(m.backward_ref.y, nullptr);
    EXPECT_EQ(m.current_frame.y, out.planes[0]);

    std::vector<uint8_t> p = Picture(2);
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, &fwd.record, &bwd.record),
              1);
    EXPECT_EQ(m.forward_ref.cr, fwd.planes[2]);
    EXPECT_EQ(m.backward_ref.y, nullptr);

    // Without records: black substitutes, two separate sets for B.
    std::vector<uint8_t> b = Picture(3);
    // A null record pointer asks for a substitute, unlike the record with a null luma address
    // further down, which gets none.
    ASSERT_EQ(d->DecodePicture(b.data(), uint32_t(b.size()), &out.record, nullptr, nullptr), 1);
    ASSERT_NE(m.forward_ref.y, nullptr);
    ASSERT_NE(m.backward_ref.y, nullptr);
    EXPECT_NE(m.forward_ref.y, m.backward_ref.y);
    int32_t sizes[3];
    d->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
    // The loops run over the full reported sizes, so the substitutes must be filled through the
    // padding too. 16 and 128 are black in video-range luma and neutral chroma.
    for (const FramePlanes* ref : {&m.forward_ref, &m.backward_ref}) {
        for (int k = 0; k < sizes[0]; ++k) ASSERT_EQ(ref->y[k], 16);
        for (int k = 0; k < sizes[1]; ++k) ASSERT_EQ(ref->cb[k], 128);
        for (int k = 0; k < sizes[2]; ++k) ASSERT_EQ(ref->cr[k], 128);
    }

    // A record whose luma address is null makes the reference absent.
    FramePlanes no_luma{nullptr, fwd.planes[1], fwd.planes[2]};
    // The chroma addresses passed here are valid, yet cb must come out null too: the reference is
    // dropped whole, never in part.
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, &no_luma, nullptr), 1);
    EXPECT_EQ(m.forward_ref.y, nullptr);
    EXPECT_EQ(m.forward_ref.cb, nullptr);
    d->Release();
}

TEST(KernelDecoder, SubstitutePlanesGrowAndAreReused) {
    CZrMpegKernelDecoder* d = Mpeg2Decoder(64, 64);
    FrameStore out(d);
    std::vector<uint8_t> p = Picture(2);
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &out.record, nullptr, nullptr), 1);
    const uint32_t small_capacity = d->forward_buffers.capacities[0];

    MpegSequenceInfo seq = zrtest::SequenceInfo(128, 128);
    MpegSequenceExtInfo ext = zrtest::SequenceExt(128, 128, 1, 0);
    d->SetSequence(&seq, &ext, 0);
    // The first store holds planes for 64 x 64 only, too small for a 128 x 128 picture.
    FrameStore big(d);
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &big.record, nullptr, nullptr), 1);
    EXPECT_GT(d->forward_buffers.capacities[0], small_capacity);
    uint8_t* const grown = d->forward_buffers.planes[0];

    seq = zrtest::SequenceInfo(32, 32);
    ext = zrtest::SequenceExt(32, 32, 1, 0);
    d->SetSequence(&seq, &ext, 0);
    FrameStore small(d);
    ASSERT_EQ(d->DecodePicture(p.data(), uint32_t(p.size()), &small.record, nullptr, nullptr), 1);
    // An unchanged address shows that the smaller picture used the larger buffer without a new
    // allocation.
    EXPECT_EQ(d->forward_buffers.planes[0], grown);
    d->Release();
}

// A field is the second of a pair only right after a first field of the
// opposite parity (and B only with B): a lost field must not shift the roles
// of every later field.
TEST(KernelDecoder, SecondFieldPairsWithTheOppositeFirstField) {
    struct Step {
        int type, structure;
        int second_field;  // expected for this picture
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In "a lost second field" the second top field cannot close the pair opened by the first, so
    // it opens a new one and the next bottom field gets 1. In "a lost first field" the pair is
    // already complete when another bottom field arrives, so that field counts as a first one.
    const Case cases[] = {
        {"top then bottom", {{1, 1, 0}, {2, 2, 1}, {2, 1, 0}, {2, 2, 1}}},
        {"bottom first", {{1, 2, 0}, {2, 1, 1}, {2, 2, 0}, {2, 1, 1}}},
        {"a lost second field", {{1, 1, 0}, {2, 1, 0}, {2, 2, 1}, {2, 1, 0}, {2, 2, 1}}},
        {"a lost first field", {{1, 1, 0}, {2, 2, 1}, {2, 2, 0}, {2, 1, 1}}},
        {"a frame ends an open pair", {{1, 1, 0}, {2, 3, 0}, {2, 2, 0}, {2, 1, 1}}},
        {"B pairs only with B", {{2, 1, 0}, {3, 2, 0}, {3, 1, 1}, {3, 2, 0}, {2, 1, 0}}},
        {"an I first field takes a P second", {{1, 2, 0}, {2, 1, 1}, {3, 2, 0}, {3, 1, 1}}},
    };
    for (const Case& c : cases) {
        // A new decoder for each case keeps an open pair from leaking into the next one.
        CZrMpegKernelDecoder* d = Mpeg2Decoder(64, 64);
        FrameStore out(d);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            const std::vector<uint8_t> pic = Picture(st.type, st.structure);
            ASSERT_EQ(
                d->DecodePicture(pic.data(), uint32_t(pic.size()), &out.record, nullptr, nullptr),
                1);
            EXPECT_EQ(d->mpeg_decoder->second_field, st.second_field)
                << c.name << ", picture " << i;
        }
        d->Release();
    }
}

TEST(KernelDecoder, NullPictureLeavesThePairOpen) {
    CZrMpegKernelDecoder* d = Mpeg2Decoder(64, 64);
    FrameStore out(d), other(d);
    const std::vector<uint8_t> top = Picture(1, 1), bottom = Picture(2, 2);
    ASSERT_EQ(d->DecodePicture(top.data(), uint32_t(top.size()), &out.record, nullptr, nullptr), 1);
    // The length is non-zero, so the null address alone must cause the failure. The separate
    // output store shows that the refused call did not replace the current frame.
    EXPECT_EQ(d->DecodePicture(nullptr, 10, &other.record, nullptr, nullptr), 0);
    EXPECT_EQ(d->mpeg_decoder->current_frame.y, out.planes[0]);
    ASSERT_EQ(
        d->DecodePicture(bottom.data(), uint32_t(bottom.size()), &out.record, nullptr, nullptr), 1);
    EXPECT_EQ(d->mpeg_decoder->second_field, 1);
    d->Release();
}

TEST(KernelDecoder, NullOutputRecordFails) {
    CZrMpegKernelDecoder* d = Mpeg2Decoder(64, 64);
    std::vector<uint8_t> i = Picture(1);
    // Sequence and picture are both valid, leaving the null output record as the only reason to
    // fail.
    EXPECT_EQ(d->DecodePicture(i.data(), uint32_t(i.size()), nullptr, nullptr, nullptr), 0);
    d->Release();
}

TEST(KernelDecoder, NoSequenceDecodesNothing) {
    CZrMpegKernelDecoder d;
    // Slices present, but no geometry: nothing may be written.
    zrtest::BitWriter w;
    zrtest::PictureHeader(&w, 2);
    zrtest::PictureCodingExtension(&w, zrtest::CodingExt());
    w.StartCode(0x01);
    // Set bits after the slice start code give a decoder that wrongly went ahead some data to
    // consume.
    w.Put(0xFFFFFFFF, 32);
    // (Planes of the reported size 0 would do; a few bytes show that none is
    // written. Null plane addresses are refused before any decoding.)
    std::vector<uint8_t> bytes[3] = {std::vector<uint8_t>(64, 0x55), std::vector<uint8_t>(64, 0x55),
                                     std::vector<uint8_t>(64, 0x55)};
    FramePlanes planes{bytes[0].data(), bytes[1].data(), bytes[2].data()};
    // Missing geometry is not reported as an error: the call returns 1. This P picture has no
    // references either, yet no substitute planes may be allocated for it.
    EXPECT_EQ(
        d.DecodePicture(w.bytes().data(), uint32_t(w.bytes().size()), &planes, nullptr, nullptr),
        1);
    EXPECT_EQ(d.forward_buffers.planes[0], nullptr);
    for (const std::vector<uint8_t>& plane : bytes)
        EXPECT_EQ(plane, std::vector<uint8_t>(64, 0x55));
}

}  // namespace
