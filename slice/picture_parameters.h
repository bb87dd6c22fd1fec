// SPDX-License-Identifier: BSD-2-Clause
// PictureParameters: what the slice layer reads of the picture being
// decoded: its bytes, geometry, coding parameters, working quantiser
// matrices and planes. The picture level (CMPEGDecoder) derives them from
// the host's records and the picture header before it hands out the
// picture's slices; the slice decoders only read them.
#ifndef ZR_SLICE_PICTURE_PARAMETERS_H
#define ZR_SLICE_PICTURE_PARAMETERS_H

#include <stdint.h>

#include "common/mpeg_codes.h"
#include "picture/records.h"
#include "zrzizare/kernel_codec.h"  // FramePlanes

struct PictureParameters {
    // --- The picture's bytes: slices are decoded within them ----------------
    const uint8_t* picture_data = nullptr;
    int32_t picture_length = 0;

    int32_t is_mpeg2 = 1;
    // 1 when the field picture completes the frame the previous field opened.
    int32_t second_field = 0;

    // --- Geometry ------------------------------------------------------------
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t progressive_sequence = 0;
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t coded_width = 0;
    int32_t coded_height = 0;
    int32_t chroma_format = kChroma420;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    int32_t block_count = 0;

    // --- Picture coding parameters -------------------------------------------
    int32_t intra_dc_precision = 0;
    int32_t picture_structure = kFramePicture;
    int32_t q_scale_type = 0;
    int32_t picture_coding_type = kPictureI;
    int32_t concealment_motion_vectors = 0;
    int32_t frame_pred_frame_dct = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t f_code[2][2] = {};
    int32_t progressive_frame = 0;
    alignas(16) uint16_t intra_matrix[64];
    alignas(16) uint16_t non_intra_matrix[64];
    alignas(16) uint16_t chroma_intra_matrix[64];
    alignas(16) uint16_t chroma_non_intra_matrix[64];
    // MPEG-1 motion parameters.
    int32_t full_pel_forward_vector = 0;
    int32_t forward_f_code = 0;
    int32_t full_pel_backward_vector = 0;
    int32_t backward_f_code = 0;

    // The picture coding extension as parsed (MPEG-2): dual-prime vectors
    // read its top_field_first.
    MpegPictureCodingExtInfo picture_coding_ext_info = {};

    // --- Planes of the current picture ---------------------------------------
    FramePlanes backward_ref = {};
    FramePlanes forward_ref = {};
    FramePlanes current_frame = {};
};

#endif  // ZR_SLICE_PICTURE_PARAMETERS_H
