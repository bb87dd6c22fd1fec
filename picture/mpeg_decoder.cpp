// SPDX-License-Identifier: BSD-2-Clause
#include "picture/mpeg_decoder.h"

#include <string.h>

#include "common/mpeg_codes.h"

namespace {
// The coded height of 1080-line pictures, progressive or not, MPEG-1 too:
// 71 macroblock rows, three below the 68 the picture codes where the rule
// below gives one (1104 lines). The plane sizes a host allocates are part of
// the binary contract (GetPlaneSizes), which fixes 1136 for 1080 lines.
constexpr int32_t kCodedHeight1080 = 1136;

void WidenMatrix(uint16_t* wide, const uint8_t* bytes) {
    for (int i = 0; i < 64; ++i) wide[i] = bytes[i];
}
}  // namespace

CMPEGDecoder::CMPEGDecoder() {
    InitSequenceInfo(&sequence_info);
    InitSequenceExtInfo(&sequence_ext_info);
    memset(&picture_header_info, 0, sizeof(picture_header_info));
    memset(&picture_coding_ext_info, 0, sizeof(picture_coding_ext_info));
    InitQuantMatrixExtInfo(&quant_matrix_ext_info);
    memset(intra_matrix, 0, sizeof(intra_matrix));
    memset(non_intra_matrix, 0, sizeof(non_intra_matrix));
    memset(chroma_intra_matrix, 0, sizeof(chroma_intra_matrix));
    memset(chroma_non_intra_matrix, 0, sizeof(chroma_non_intra_matrix));
    CreateWorkers();
}

CMPEGDecoder::~CMPEGDecoder() { DestroyWorkers(); }

void CMPEGDecoder::SetSequence(const MpegSequenceInfo* seq, const MpegSequenceExtInfo* ext,
                               int32_t /*frame_store_flag*/) {
    memcpy(&sequence_info, seq, sizeof(sequence_info));
    if (ext) {
        memcpy(&sequence_ext_info, ext, sizeof(sequence_ext_info));
        is_mpeg2 = 1;
    } else {
        is_mpeg2 = 0;
    }
    DeriveGeometry();
}

int32_t CMPEGDecoder::ComputeCodedHeight() const {
    const int32_t vx = is_mpeg2 ? sequence_ext_info.vertical_size_extension : 0;
    const int32_t vsize = (vx << 12) | (sequence_info.vertical_size_value & 0xFFF);
    if (vsize == 1080) return kCodedHeight1080;
    const bool progressive = !is_mpeg2 || sequence_ext_info.progressive_sequence == 1;
    const int32_t rows = progressive ? (vsize + 15) / 16 : 2 * ((vsize + 31) / 32);
    return 16 * (rows + 1);
}

void CMPEGDecoder::DeriveGeometry() {
    const int32_t hx = is_mpeg2 ? sequence_ext_info.horizontal_size_extension : 0;
    const int32_t vx = is_mpeg2 ? sequence_ext_info.vertical_size_extension : 0;
    horizontal_size = (hx << 12) | (sequence_info.horizontal_size_value & 0xFFF);
    vertical_size = (vx << 12) | (sequence_info.vertical_size_value & 0xFFF);
    progressive_sequence = (!is_mpeg2 || sequence_ext_info.progressive_sequence == 1) ? 1 : 0;
    mb_width = (horizontal_size + 15) / 16;
    mb_height = progressive_sequence ? (vertical_size + 15) / 16 : 2 * ((vertical_size + 31) / 32);
    coded_width = 16 * mb_width;
    coded_height = ComputeCodedHeight();

    const int32_t cf = sequence_ext_info.chroma_format;
    if (!is_mpeg2 || cf == kChroma420) {
        chroma_format = kChroma420;
        chroma_width = coded_width / 2;
        chroma_height = coded_height / 2;
        block_count = 6;
    } else if (cf == kChroma422) {
        chroma_format = kChroma422;
        chroma_width = coded_width / 2;
        chroma_height = coded_height;
        block_count = 8;
    } else if (cf == kChroma444) {
        chroma_format = kChroma444;
        chroma_width = coded_width;
        chroma_height = coded_height;
        block_count = 12;
    } else {
        chroma_format = 0;
        chroma_width = coded_width / 2;
        chroma_height = coded_height;
        block_count = 0;
    }

    // The size extensions are used whole, so sizes reach 2^20 and the plane
    // sizes 2^40. A sequence whose planes do not fit a signed 32-bit size is
    // unusable: every size becomes 0, so the plane-size query reports 0 and
    // no slice is decoded.
    const int64_t luma = int64_t(coded_width) * coded_height;
    const int64_t chroma = int64_t(chroma_width) * chroma_height;
    if (luma > INT32_MAX || chroma > INT32_MAX) {
        horizontal_size = vertical_size = 0;
        mb_width = mb_height = 0;
        coded_width = coded_height = 0;
        chroma_width = chroma_height = 0;
    }

    WidenMatrix(intra_matrix, sequence_info.intra_quantiser_matrix);
    WidenMatrix(chroma_intra_matrix, sequence_info.intra_quantiser_matrix);
    WidenMatrix(non_intra_matrix, sequence_info.non_intra_quantiser_matrix);
    WidenMatrix(chroma_non_intra_matrix, sequence_info.non_intra_quantiser_matrix);
}

void CMPEGDecoder::SetPictureParameters() {
    const MpegPictureHeaderInfo& ph = picture_header_info;
    const MpegPictureCodingExtInfo& pce = picture_coding_ext_info;
    const int32_t type = ph.picture_coding_type;
    picture_coding_type = (type >= kPictureI && type <= kPictureD) ? type : 0;
    if (is_mpeg2) {
        intra_dc_precision = pce.intra_dc_precision;
        const int32_t ps = pce.picture_structure;
        picture_structure = (ps >= kTopField && ps <= kFramePicture) ? ps : 0;
        q_scale_type = pce.q_scale_type;
        concealment_motion_vectors = pce.concealment_motion_vectors ? 1 : 0;
        frame_pred_frame_dct = pce.frame_pred_frame_dct ? 1 : 0;
        intra_vlc_format = pce.intra_vlc_format;
        alternate_scan = pce.alternate_scan;
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t) f_code[s][t] = pce.f_code[s][t];
        progressive_frame = pce.progressive_frame ? 1 : 0;
    } else {
        intra_dc_precision = 0;
        picture_structure = kFramePicture;
        q_scale_type = 0;
        concealment_motion_vectors = 0;
        frame_pred_frame_dct = 1;
        intra_vlc_format = 0;
        alternate_scan = 0;
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t) f_code[s][t] = 0;
        progressive_frame = 1;
    }
}

void CMPEGDecoder::PreparePicture() {
    const MpegQuantMatrixExtInfo& q = quant_matrix_ext_info;
    WidenMatrix(intra_matrix, q.intra_quantiser_matrix);
    WidenMatrix(non_intra_matrix, q.non_intra_quantiser_matrix);
    WidenMatrix(chroma_intra_matrix, q.chroma_intra_quantiser_matrix);
    WidenMatrix(chroma_non_intra_matrix, q.chroma_non_intra_quantiser_matrix);
    if (!is_mpeg2) {
        full_pel_forward_vector = picture_header_info.full_pel_forward_vector;
        forward_f_code = picture_header_info.forward_f_code;
        full_pel_backward_vector = picture_header_info.full_pel_backward_vector;
        backward_f_code = picture_header_info.backward_f_code;
    }
}
